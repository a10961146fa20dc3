#!/usr/bin/env bash
# Builds the product exe a second time, from a copy of the sources at another path into
# another build folder, and compares it byte for byte with the one in build/windows.
# Whoever wants to know that a published exe was made from a given commit does the same
# with that commit's sources (README, "Publishing a release").
#
# Usage: bash tools/check_reproducible.sh [EXE]   (default build/windows/src/OrvaneKellSetup.exe)
set -euo pipefail
cd "$(dirname "$0")/.."
reference=$(realpath "${1:-build/windows/src/OrvaneKellSetup.exe}")
jobs=${SETUP_JOBS:-$(nproc)}
[[ -f $reference ]] || { echo "$reference missing: build the windows preset first" >&2; exit 1; }

# Another depth and other names, so that any path left in the binary shows.
copy=build/reproducible/elsewhere/OrvaneKellSetup-source
rm -rf build/reproducible
mkdir -p "$copy"
git ls-files -z --cached --others --exclude-standard |
  while IFS= read -r -d '' file; do [[ -e $file ]] && printf '%s\0' "$file"; done |
  tar --null -T - -cf - | tar -xf - -C "$copy"

(cd "$copy" && cmake --preset windows >/dev/null && cmake --build --preset windows -j "$jobs" --target OrvaneKellSetup)
second=$copy/build/windows/src/OrvaneKellSetup.exe
if cmp -s "$reference" "$second"; then
  echo "reproducible: $(sha256sum "$reference" | cut -d' ' -f1)  $(stat -c %s "$reference") bytes, same from $copy"
  rm -rf build/reproducible
else
  echo "NOT reproducible: $reference and $second differ (first differing bytes below)" >&2
  cmp -l "$reference" "$second" | head -20 >&2 || true
  exit 1
fi
