#!/bin/sh
# Fails, naming the files, when a C or C++ file of the tree is not as
# .clang-format has it. Fix with: clang-format -i FILE
set -eu
cd "$1"
files=$(git ls-files '*.c' '*.cpp' '*.h' '*.hpp' 2>/dev/null || find sim libarm7 tests bench examples -name '*.[ch]' -o -name '*.[ch]pp')
bad=""
for f in $files; do
  [ -f "$f" ] || continue
  clang-format --dry-run -Werror "$f" >/dev/null 2>&1 || bad="$bad $f"
done
if [ -n "$bad" ]; then
  echo "not formatted (clang-format -i FILE):$bad" >&2
  exit 1
fi
