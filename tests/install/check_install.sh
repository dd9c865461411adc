#!/bin/sh
# make install into a scratch prefix, then use what it installed as a user
# would: a CMake project with GoogleTest over Board, and Debian's python3
# importing the module, whose pytest plugin loads by its entry point.
#   check_install.sh BUILD_DIR WORK_DIR IMAGE PYTHON SOURCE_DIR
set -eu
build=$1 work=$2 image=$3 python=$4 src=$5
rm -rf "$work"
mkdir -p "$work"
cmake --install "$build" --prefix "$work/prefix" >/dev/null
cmake -S "$src/consumer" -B "$work/consumer" -DCMAKE_PREFIX_PATH="$work/prefix" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$work/consumer" -j 4 >/dev/null
"$work/consumer/board_user_test" "$image"
site=$(ls -d "$work"/prefix/lib/python3*/dist-packages)
cd "$work"
PYTHONPATH="$site" LPC2103_IMAGE="$image" "$python" -m pytest -p no:cacheprovider -q "$src/test_installed_plugin.py"
echo "installed: $(ls "$work/prefix/bin") and $(ls "$site")"
