#!/usr/bin/env bash
# Installs what the build needs on a Debian 12 machine, if it is missing:
# with apt-get when run as root, otherwise it says exactly what to install.
set -euo pipefail

packages=(build-essential cmake make git pkg-config gcc-arm-none-eabi binutils-arm-none-eabi
          libunicorn-dev libgtest-dev libelf-dev zlib1g-dev libcli11-dev nlohmann-json3-dev libyaml-cpp-dev
          sigrok-cli gdb-multiarch lpc21isp clang clang-format libclang-rt-14-dev
          pybind11-dev python3-dev python3-pytest python3-pytest-xdist)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q --no-install-recommends "${missing[@]}"
else
  # A fresh machine has no package lists yet and may have no sudo: the
  # line works as given to a root shell (su -c '...') or after sudo.
  echo "These Debian packages are needed and missing: ${missing[*]}" >&2
  echo "Install them as root (e.g. sudo bash scripts/install-deps.sh), or by hand:" >&2
  echo "  apt-get update && apt-get install --no-install-recommends ${missing[*]}" >&2
  exit 1
fi
