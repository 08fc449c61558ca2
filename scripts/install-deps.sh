#!/usr/bin/env bash
# Installs the Debian packages the build needs, only those that are missing.
# Runs apt-get update once, and only when something has to be installed.
set -euo pipefail

# Extra packages may be named on the command line (the fuzz build adds clang,
# `make LUA=luajit` adds libluajit-5.1-dev).
packages=(
  build-essential cmake ninja-build pkg-config
  liblua5.1-0-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  # Scene files of the command-line host: a maintained TOML reader that
  # gives the line and column of every mistake.
  libtomlplusplus-dev
  lua-check  # luacheck: a test checks examples/ with share/tessark/luacheckrc
  nlohmann-json3-dev  # tessark dap: the debugger protocol's JSON, read and written by a maintained library
  "$@"
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

sudo=""
if [ "$(id -u)" -ne 0 ]; then
  sudo="sudo"
fi

echo "installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
