#!/usr/bin/env bash
# Sets up everything and runs every test suite: a normal build, then an
# AddressSanitizer + UndefinedBehaviorSanitizer build.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"

scripts/setup.sh

jobs="$(nproc)"

echo "== Build and test =="
scripts/build.sh "$root/build"
ctest --test-dir "$root/build" --output-on-failure -j"$jobs"

echo "== Build and test with AddressSanitizer and UndefinedBehaviorSanitizer =="
scripts/build.sh "$root/build-asan" -DCMAKE_BUILD_TYPE=Debug -DKELTO_SANITIZE=address,undefined
ASAN_OPTIONS=detect_leaks=1 ctest --test-dir "$root/build-asan" --output-on-failure -j"$jobs"
