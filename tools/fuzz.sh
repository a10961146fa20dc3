#!/usr/bin/env bash
# Builds the libFuzzer targets (fuzz preset) and runs each for SECONDS (default 60),
# starting from the committed seeds. Findings land in build/fuzz/findings.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "${SETUP_JOBS:-$(nproc)}" --target crypto_fuzz url_fuzz json_records_fuzz zip_reader_fuzz \
  file_list_fuzz

work=build/fuzz/runs
mkdir -p "$work" build/fuzz/findings
run() {
  local name=$1 binary=$2; shift 2
  rm -rf "${work:?}/$name" && mkdir -p "$work/$name"
  "$binary" -max_total_time="$seconds" -artifact_prefix=build/fuzz/findings/"$name"- "$work/$name" "$@" \
    >"$work/$name.log" 2>&1 || { tail -40 "$work/$name.log"; echo "$name: finding, see build/fuzz/findings" >&2; return 1; }
  echo "$name: $(grep -E '^Done' "$work/$name.log")"
}
run crypto_fuzz build/fuzz/tests/crypto/crypto_fuzz tests/crypto/crypto_fuzz_corpus
run url_fuzz build/fuzz/tests/url/url_fuzz
run json_records_fuzz build/fuzz/tests/pipeline/json_records_fuzz -dict=tests/pipeline/release_records_fuzz.dict
run zip_reader_fuzz build/fuzz/tests/archive/zip_reader_fuzz tests/archive/zip_reader_fuzz_corpus \
  -dict=tests/archive/zip_reader_fuzz.dict
run file_list_fuzz build/fuzz/tests/file_update/file_list_fuzz tests/file_update/file_list_fuzz_corpus
