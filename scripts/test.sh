#!/usr/bin/env bash
# The whole test suite: installs what is missing (as root; otherwise it
# says what to install), builds everything and runs every test. Needs only
# bash and Debian's required packages; make comes with the install step.
# Arguments go to make (e.g. SANITIZE=1).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
exec make --no-print-directory test "$@"
