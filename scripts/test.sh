#!/usr/bin/env bash
# Sets up everything and runs every test suite: a normal build, an
# AddressSanitizer + UndefinedBehaviorSanitizer build with a short randomized
# fault campaign, the engine and the fault suite under ThreadSanitizer, the
# fuzz targets, and the Windows programs under Wine. Under CI=true (.ci/run
# sets it) a test whose tool is missing fails instead of skipping itself.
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

campaign_seconds="${KELTO_CAMPAIGN_SECONDS:-90}"
echo "== Randomized fault campaign under AddressSanitizer: ${campaign_seconds} s with a fresh seed =="
ASAN_OPTIONS=detect_leaks=1 "$root/build-asan/tests/campaign/kelto_fault_campaign" --duration "$campaign_seconds"

echo "== Engine, HTTP client, fault and download list tests with ThreadSanitizer =="
KELTO_TARGETS="kelto_downloader_tests kelto_net_tests kelto_fault_tests kelto_tasklist_tests" \
  scripts/build.sh "$root/build-tsan" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELTO_SANITIZE=thread
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
  ctest --test-dir "$root/build-tsan" --output-on-failure -j"$jobs" -E _NOT_BUILT

echo "== Fuzz targets, a bounded time each =="
scripts/fuzz.sh "${KELTO_FUZZ_SECONDS:-60}"

echo "== Windows programs: cross-build, then tests under Wine =="
scripts/windows/test.sh "$root/build-windows"
