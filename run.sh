#!/usr/bin/env bash
# Installs what is missing, builds, and starts the emulator with the given arguments.
set -euo pipefail
cd "$(dirname "$0")"
source tools/setup.sh
tarvik_setup
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build --target tarvik >&2  # keeps standard output for the emulator
exec build/tarvik "$@"
