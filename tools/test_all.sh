#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine and passes every test: the portable code natively
# under sanitizers, the Windows code under Wine, and the real exe end to end.
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/install_deps.sh

jobs=${SETUP_JOBS:-$(nproc)}
step() { printf '\n=== %s\n' "$*"; }

step "format (.clang-format over src, tests and tools)"
git ls-files -z 'src/*.cpp' 'src/*.h' 'tests/*.cpp' 'tests/*.h' 'tools/*.cpp' 'tools/*.h' | xargs -0 clang-format --dry-run -Werror
echo "clean"

step "floors (every #include goes down cmake/floors.txt)"
/usr/bin/python3 tools/check_floors.py

step "host build (ASan + UBSan)"
cmake --preset host >/dev/null
cmake --build --preset host -j "$jobs"
ctest --preset host -j "$jobs"

step "fuzz smoke (10 s a parser)"
bash tools/fuzz.sh 10

step "windows build"
cmake --preset windows >/dev/null
cmake --build --preset windows -j "$jobs"

step "product exe size (at most 1 MiB, stripped)"
/usr/bin/python3 tools/check_exe_size.py

step "reproducible exe (the product built again at another path, compared byte for byte)"
bash tools/check_reproducible.sh

step "Windows tests under Wine"
# Wine brings up its desktop process for anything that creates a window (COM's
# apartment window included); without a display every start waits for it to give up.
xvfb_pid=
cleanup() {
  tools/wine_prefix.sh stop
  [[ -z $xvfb_pid ]] || kill "$xvfb_pid" 2>/dev/null || true
}
trap cleanup EXIT
if [[ -z ${DISPLAY:-} ]]; then
  display=:$((90 + RANDOM % 100))
  Xvfb "$display" -screen 0 1280x800x24 -nolisten tcp </dev/null >/dev/null 2>&1 &
  xvfb_pid=$!
  export DISPLAY=$display
fi
tools/wine_prefix.sh start
ctest --preset windows -j "$jobs"

step "end-to-end tests"
/usr/bin/python3 -m pytest -q -p no:cacheprovider tests/e2e tests/publish tests/build tools/release_host
