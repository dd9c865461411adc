#!/usr/bin/env bash
# The demonstration: installs what is missing (as root; otherwise it says
# what to install), builds the simulator and assertPin, and runs it in the
# simulator until interrupted. Needs only bash and Debian's required
# packages; make comes with the install step. Arguments go to make
# (e.g. RUN_ARGS='--time 2s').
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
exec make --no-print-directory run "$@"
