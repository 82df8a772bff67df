#!/usr/bin/env bash
# Downloader benchmark: kelto-get against aria2c, axel, curl and wget on files
# served by a private nginx on loopback, and by kelto_bench_server where the
# server misbehaves (uneven, flaky, stall, cap). Prints one table and the
# machine's limits measured in the same run. Not part of CI.
#
# Usage: bench/run.sh [options of bench/downloaders.py]
#   bench/run.sh                       every scenario, every program, 3 runs
#   bench/run.sh --scenarios fast,tls  some scenarios only
#                (fast fast-sha256 tls throttled many uneven flaky stall cap honest mirrors pool
#                 huge slowdisk limit; slowdisk needs root: a throttled loop device)
#   bench/run.sh --programs kelto-get,aria2c --runs 1
#   bench/run.sh --compare OTHER/kelto-get     another build beside this one
# Environment: KELTO_GET=path of kelto-get (default: the one built in build-bench/),
#              BENCH_DIR=work folder (default: /var/tmp/kelto-bench, removed at the end).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"

# Tools the benchmark runs, installed only when missing.
need=()
for pair in aria2c:aria2 axel:axel /usr/bin/time:time wget:wget curl:curl nginx:nginx openssl:openssl md5sum:coreutils sha256sum:coreutils python3:python3; do
  command -v "${pair%%:*}" >/dev/null 2>&1 || need+=("${pair#*:}")
done
if [ ${#need[@]} -gt 0 ]; then
  sudo=""
  if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
  echo "Installing: ${need[*]}"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends "${need[@]}"
fi

build="$root/build-bench"
# kelto_digest_speed times the verification's hashing on its own, against
# md5sum and sha256sum; kelto_limit_bench changes the engine's speed limit
# while it downloads.
KELTO_TARGETS="kelto-get kelto_digest_speed kelto_bench_server kelto_limit_bench" \
  "$root/scripts/build.sh" "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
kelto_get="${KELTO_GET:-$build/src/cli/kelto-get}"

exec python3 "$root/bench/downloaders.py" --kelto-get "$kelto_get" --digest-speed "$build/bench/kelto_digest_speed" \
  --bench-server "$build/bench/kelto_bench_server" --limit-bench "$build/bench/kelto_limit_bench" "$@"
