#!/usr/bin/env bash
# Installs what is missing, builds the normal tree (build/) and the sanitizer tree
# (build-san/), and runs every test in both. --fast skips the sanitizer tree.
set -euo pipefail
cd "$(dirname "$0")"
source tools/setup.sh
tarvik_setup

fast=0
for arg in "$@"; do
	case "$arg" in
	--fast) fast=1 ;;
	*) echo "usage: ./test.sh [--fast]" >&2; exit 2 ;;
	esac
done

jobs=$(nproc)
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0"
export LSAN_OPTIONS="suppressions=$PWD/tools/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"

# Benchmarks are built in the normal tree only: figures from a sanitizer build mean nothing,
# and leaving them out keeps the sanitizer tree's disk use down.
build_and_test() {
	local dir=$1 type=$2 sanitize=$3
	echo "== $dir ($type, sanitizers $sanitize)"
	cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE="$type" -DTARVIK_SANITIZE="$sanitize" >/dev/null
	cmake --build "$dir" -j "$jobs"
	if [ "$sanitize" = OFF ]; then
		cmake --build "$dir" -j "$jobs" --target bench
	fi
	(cd "$dir" && ctest --output-on-failure -j "$jobs")
}

build_and_test build RelWithDebInfo OFF
if [ "$fast" = 0 ]; then
	build_and_test build-san Debug ON
fi
