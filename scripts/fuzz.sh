#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang (AddressSanitizer and
# UndefinedBehaviorSanitizer) in build-fuzz/ and runs each one for a bounded
# time from its committed seed corpus. Fails when a target crashes, leaks or
# breaks one of its checks.
#
# Usage: scripts/fuzz.sh [SECONDS_PER_TARGET] [TARGET...]
#   SECONDS_PER_TARGET defaults to $KELTO_FUZZ_SECONDS or 60.
# New inputs found during a run go to build-fuzz/corpus/<target>/, never into
# the committed seeds; a crashing input is left in build-fuzz/artifacts/.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${1:-${KELTO_FUZZ_SECONDS:-60}}"
shift || true
build="$root/build-fuzz"

cxx="$(command -v clang++ || command -v clang++-14 || true)"
cc="$(command -v clang || command -v clang-14 || true)"
if [ -z "$cxx" ] || [ -z "$cc" ]; then
  echo "clang is missing: scripts/setup.sh installs it" >&2
  exit 1
fi

cmake -S "$root/fuzz" -B "$build" -G Ninja -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" >/dev/null
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for source in "$root"/fuzz/fuzz_*.cpp; do
    name="$(basename "$source" .cpp)"
    targets+=("$name")
  done
fi
build_args=()
for t in "${targets[@]}"; do build_args+=(--target "$t"); done
cmake --build "$build" -j"$(nproc)" "${build_args[@]}"

mkdir -p "$build/artifacts"
# One target per core at a time; each libFuzzer run uses one thread.
parallel="${KELTO_FUZZ_JOBS:-$(nproc)}"
run_target() {
  local t="$1"
  local seeds="$root/fuzz/corpus/$t"
  local work="$build/corpus/$t"
  mkdir -p "$work"
  # The first folder receives new inputs; the seeds are only read.
  local rc=0
  (cd "$build" && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    "./$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=16384 \
    -artifact_prefix="$build/artifacts/$t-" -print_final_stats=1 \
    "$work" "$seeds" >"$build/$t.log" 2>&1) || rc=$?
  echo "$rc" >"$build/$t.rc"
}
echo "== ${#targets[@]} fuzz targets, ${seconds} s each, ${parallel} at a time =="
for t in "${targets[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$parallel" ]; do wait -n || true; done
  rm -f "$build/$t.rc"
  run_target "$t" &
done
wait

failed=()
for t in "${targets[@]}"; do
  if [ "$(cat "$build/$t.rc" 2>/dev/null || echo 1)" != 0 ]; then
    failed+=("$t")
    echo "== $t failed =="
    tail -n 60 "$build/$t.log"
  else
    echo "$t: $(grep -E '^stat::number_of_executed_units' "$build/$t.log" | awk '{print $2}') inputs run"
  fi
done

passed=$(( ${#targets[@]} - ${#failed[@]} ))
if [ ${#failed[@]} -gt 0 ]; then
  echo "Fuzz targets that failed: ${failed[*]} (inputs in $build/artifacts/)" >&2
  echo "fuzz: $passed passed, ${#failed[@]} failed"
  exit 1
fi
echo "fuzz: $passed passed, 0 failed"
