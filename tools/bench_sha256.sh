#!/usr/bin/env bash
# SHA-256 throughput of our code against `openssl dgst -sha256`, on the same page-cached
# file in the same run: ROUNDS alternating runs of each, best of each, and ours ÷ openssl.
# Both sides are timed the same way, as whole processes. Not a test: figures depend on
# the machine and its load.
#
#   tools/bench_sha256.sh [--windows]
#
# --windows also cross-builds the bench program as the Windows exe is built and runs it
# under Wine (tools/wine_run.sh), reporting the throughput it measures inside Wine.
# Environment: SHA256_BENCH_MIB (file size, default 512), SHA256_BENCH_ROUNDS (default 3).
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
size_mib=${SHA256_BENCH_MIB:-512}
rounds=${SHA256_BENCH_ROUNDS:-3}
windows=false
if [[ ${1:-} == --windows ]]; then
  windows=true
elif [[ $# -gt 0 ]]; then
  echo "usage: $0 [--windows]" >&2
  exit 2
fi

work=$(mktemp -d /tmp/bench_sha256.XXXXXX)
trap 'rm -rf "$work"' EXIT
sources=("$repo/src/crypto/sha256.cpp" "$repo/tests/crypto/sha256_bench.cpp")

# The flags of a CMake Release build, without sanitizers.
g++ -std=c++23 -O3 -DNDEBUG -I"$repo/src" "${sources[@]}" -o "$work/sha256_bench"

data=$work/data
head -c $((size_mib << 20)) /dev/urandom >"$data"
cat "$data" >/dev/null
bytes=$(stat -c %s "$data")

ours=$("$work/sha256_bench" "$data")
theirs=$(openssl dgst -sha256 -r "$data")
if [[ ${ours%% *} != "${theirs%% *}" ]]; then
  echo "digests differ: ours ${ours%% *}, openssl ${theirs%% *}" >&2
  exit 1
fi
echo "file: $size_mib MiB, engine: $(cut -d' ' -f2 <<<"$ours")"

elapsed_ns() {
  local start end
  start=$(date +%s%N)
  "$@" >/dev/null
  end=$(date +%s%N)
  echo $((end - start))
}

best_ours=
best_openssl=
for ((round = 1; round <= rounds; ++round)); do
  ns_ours=$(elapsed_ns "$work/sha256_bench" "$data")
  ns_openssl=$(elapsed_ns openssl dgst -sha256 "$data")
  printf 'round %d: ours %8.1f MB/s   openssl %8.1f MB/s\n' "$round" \
    "$(bc -l <<<"$bytes * 1000 / $ns_ours")" "$(bc -l <<<"$bytes * 1000 / $ns_openssl")"
  if [[ -z $best_ours || $ns_ours -lt $best_ours ]]; then best_ours=$ns_ours; fi
  if [[ -z $best_openssl || $ns_openssl -lt $best_openssl ]]; then best_openssl=$ns_openssl; fi
done
printf 'best:    ours %8.1f MB/s   openssl %8.1f MB/s   ours/openssl %.2f\n' \
  "$(bc -l <<<"$bytes * 1000 / $best_ours")" "$(bc -l <<<"$bytes * 1000 / $best_openssl")" \
  "$(bc -l <<<"$best_openssl / $best_ours")"

if $windows; then
  x86_64-w64-mingw32-g++-posix -std=c++23 -O3 -DNDEBUG -static -I"$repo/src" "${sources[@]}" \
    -o "$work/sha256_bench.exe"
  for ((round = 1; round <= rounds; ++round)); do
    line=$("$repo/tools/wine_run.sh" "$work/sha256_bench.exe" "$data" | tr -d '\r')
    if [[ ${line%% *} != "${ours%% *}" ]]; then
      echo "the Windows build's digest differs: ${line%% *}" >&2
      exit 1
    fi
    echo "windows exe under wine, round $round: ${line#* }"
  done
fi
