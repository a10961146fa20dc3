#!/usr/bin/python3
"""Writes the screenshots of docs/screenshots: runs the window's end-to-end tests
(tests/e2e/test_window.py, which take a screenshot of every screen at 96 and 144 DPI and
check its pixels, and the screen reader's test of a run that waits for another setup in
tests/e2e/test_accessibility.py) into a scratch folder and copies the chosen ones over.

Usage (as root: the tests' release host takes port 443; the windows preset built, DISPLAY
set to the 1280x800 Xvfb screen and tools/wine_prefix.sh started):
    /usr/bin/python3 tools/take_screenshots.py
"""
import os
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

REPO = Path(__file__).resolve().parents[1]
OUT = REPO / "docs" / "screenshots"
# The welcome and progress screens at both DPIs; the other screens at 96 DPI.
CHOSEN = [f"{screen}-{dpi}dpi.png" for screen in ("welcome", "progress") for dpi in (96, 144)] + [
    f"{screen}-96dpi.png"
    for screen in ("welcome-tr", "moving-bar-1", "confirmation", "done", "error-retryable", "error-final", "waiting",
                   "waiting-tr")
]


def main() -> int:
    if not os.environ.get("DISPLAY"):
        sys.exit("DISPLAY is not set: start Xvfb (1280x800) and tools/wine_prefix.sh first")
    with tempfile.TemporaryDirectory(prefix="screens-") as scratch:
        env = dict(os.environ, SETUP_E2E_SCREENS=scratch)
        # One end-to-end run at a time on the machine: they all take port 443.
        result = subprocess.run(["flock", "/tmp/okell-e2e.lock", "/usr/bin/python3", "-m", "pytest", "-q", "-p",
                                 "no:cacheprovider", str(REPO / "tests" / "e2e" / "test_window.py"),
                                 str(REPO / "tests" / "e2e" / "test_accessibility.py") + "::"
                                 "test_a_window_run_that_finds_its_root_held_says_so_and_offers_to_try_again"],
                                env=env, cwd=REPO)
        if result.returncode != 0:
            sys.exit("the window tests failed: no screenshots copied")
        OUT.mkdir(parents=True, exist_ok=True)
        for name in CHOSEN:
            target = OUT / name.replace("moving-bar-1", "checking")
            shutil.copyfile(Path(scratch) / name, target)
            print(target.relative_to(REPO))
    return 0


if __name__ == "__main__":
    sys.exit(main())
