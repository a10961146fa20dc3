#!/usr/bin/python3
"""Benchmark: the setup window under Wine at 144 DPI.

(a) The time to the first complete frame: the paint log's at_ms of the first paint (since
    the Windows process was created) and the wall time from launching `wine` to that paint
    (Wine's own start included), over several runs, beside a bare Win32 program started the
    same way that paints one solid rectangle of the same size (tests/ui/bare_window_win.cpp);
    and the processor time both processes had spent by then (cpu_ms, all their threads; Wine
    counts it in steps of 10 ms), which tells work from waiting.
(b) The time of one repaint of the progress screen with the moving bar (the check stage,
    held a while by a release host that answers the manifest late): the paint log's us over
    every timer repaint, median and 95th percentile.
Goals: first frame <= 200 ms, repaint <= 4 ms; printed as figure / goal.

Usage (as root: the release host takes port 443; the windows preset built; DISPLAY set to
an X server, e.g. Xvfb, with tools/wine_prefix.sh started):
    /usr/bin/python3 tools/bench_window.py [--runs N] [--hold SECONDS] [--dpi DPI] [--json FILE]
It holds /tmp/okell-e2e.lock for the whole benchmark, as the end-to-end tests are run under
(the release host takes port 443, and another run of Wine programs would skew the timings);
so do not wrap it in `flock` on that file yourself: it would wait for itself.
"""
import argparse
import fcntl
import json
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
import zipfile
from pathlib import Path

REPO = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(REPO / "tools"))
sys.path.insert(0, str(REPO / "tools" / "release_host"))
import make_release  # noqa: E402
import release_host  # noqa: E402

BUILD = REPO / "build" / "windows"
EXE = BUILD / "dev" / "OrvaneKellSetup.exe"
PEER = BUILD / "tests" / "ui" / "bare_window.exe"
PREFIX = Path(os.environ.get("SETUP_WINEPREFIX", REPO / "build" / "wineprefix"))
SIGNING_KEY = REPO / "tests" / "fixtures" / "test-only-dev-signing-key.pem"
FIRST_FRAME_GOAL_MS = 200.0
REPAINT_GOAL_US = 4000.0
PHASES = ("buffer", "fonts", "layout", "background", "logo", "fills", "translucent", "text", "copy")
FIELD = re.compile(r"(\w+)=(\d+)")


def wine_env(**extra) -> dict:
    return dict(os.environ, WINEPREFIX=str(PREFIX), WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=",
                LC_ALL="C.UTF-8", **extra)


def set_dpi(dpi: int) -> None:
    subprocess.run(["wine", "reg", "add", r"HKCU\Control Panel\Desktop", "/v", "LogPixels", "/t", "REG_DWORD",
                    "/d", str(dpi), "/f"], env=wine_env(), check=True, capture_output=True)


def paints(log: Path) -> list[dict]:
    if not log.exists():
        return []
    return [{k: int(v) for k, v in FIELD.findall(line)} for line in log.read_text().splitlines()
            if line.startswith("paint ")]


def launch(program: Path, args: list[str], log: Path, wait_until, timeout: float) -> tuple[list[dict], float]:
    """Starts the program with the paint log, waits until the log satisfies `wait_until`,
    ends the program; the paints and the Unix time of the launch."""
    log.unlink(missing_ok=True)
    env = wine_env(SETUP_TEST_PAINT_LOG="C:\\" + log.name)
    launched = time.time()
    process = subprocess.Popen(["wine", str(program), *args], env=env, stdin=subprocess.DEVNULL,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    deadline = time.monotonic() + timeout
    try:
        while not wait_until(found := paints(log)):
            if time.monotonic() > deadline:
                sys.exit(f"{program.name}: no paint as expected within {timeout} s")
            time.sleep(0.01)
    finally:
        if process.poll() is None:
            process.kill()
        process.wait()
    return found, launched


def first_frames(program: Path, args: list[str], log: Path, runs: int) -> list[dict]:
    figures = []
    for _ in range(runs):
        found, launched = launch(program, args, log, lambda p: len(p) >= 1, 60)
        first = found[0]
        started = [line for line in log.read_text().splitlines() if line.startswith("start ")]
        start_ms = int(FIELD.findall(started[0])[0][1]) if started else None
        figures.append({"at_ms": first["at_ms"], "wall_ms": first["unix_ms"] - launched * 1000, "cpu_ms": first["cpu_ms"],
                        "paint_us": first.get("us"), "paint": first, "start_ms": start_ms})
    return figures


def percentile(values: list[float], fraction: float) -> float:
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(round(fraction * (len(ordered) - 1))))]


def hold_lock():
    lock = open("/tmp/okell-e2e.lock", "w")
    fcntl.flock(lock, fcntl.LOCK_EX)
    return lock


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    # Single launches vary from half to twice the median: a ratio of medians needs many.
    parser.add_argument("--runs", type=int, default=25, help="first-frame runs of each program (default 25)")
    parser.add_argument("--hold", type=float, default=8.0, help="seconds the moving bar is shown (default 8)")
    parser.add_argument("--dpi", type=int, default=144)
    parser.add_argument("--json", type=Path, help="also write the figures to this file")
    options = parser.parse_args()
    for needed in (EXE, PEER):
        if not needed.exists():
            sys.exit(f"{needed} missing: build the windows preset (targets OrvaneKellSetupDev, bare_window)")
    if not os.environ.get("DISPLAY"):
        sys.exit("DISPLAY is not set: start Xvfb and tools/wine_prefix.sh first")

    drive_c = PREFIX / "drive_c"
    log = drive_c / "bench-window-paint.log"
    lock = hold_lock()
    set_dpi(options.dpi)
    try:
        # Warm-up: Wine's first start of a program reads its DLLs from disk.
        first_frames(EXE, ["--feed", "https://localhost/patches/bench-window"], log, 1)
        first_frames(PEER, [], log, 1)
        ours, peer = [], []
        for _ in range(options.runs):  # interleaved, so both see the same machine load
            ours += first_frames(EXE, ["--feed", "https://localhost/patches/bench-window"], log, 1)
            peer += first_frames(PEER, [], log, 1)

        with tempfile.TemporaryDirectory(prefix="bench-window-") as temp:
            temp = Path(temp)
            site = temp / "site"
            site.mkdir()
            archive = temp / "client.zip"
            with zipfile.ZipFile(archive, "w") as z:
                z.writestr("Orvane Kell.exe", b"MZ bench")
            channel = "patches/bench-window"
            make_release.write_release(site, archive, "2.4.0", SIGNING_KEY, channel=f"{channel}/win-x64")
            host = release_host.HostProcess(site, temp, port=443)
            host.start()
            try:
                host.set_rules([{"path": f"/{channel}/win-x64/latest.json", "delay_head_seconds": options.hold}])
                hold_ms = options.hold * 1000
                found, _ = launch(EXE, ["--updated", "--dir", "C:\\bench-window", "--feed",
                                        f"https://localhost/{channel}"], log,
                                  lambda p: bool(p) and p[-1]["at_ms"] - p[0]["at_ms"] > hold_ms - 1000,
                                  options.hold + 60)
            finally:
                host.stop()
        # The first paint decodes the pictures for the cache; the timer repaints after it are
        # what the moving bar costs.
        repaints = [p for p in found[1:] if p["screen"] == 3 and p["stage"] == 0]
        moving = [p["us"] for p in repaints]
    finally:
        set_dpi(96)
        log.unlink(missing_ok=True)
        shutil.rmtree(drive_c / "bench-window", ignore_errors=True)
        lock.close()

    def med(figures, key):
        return statistics.median(f[key] for f in figures)

    print(f"Setup window under Wine at {options.dpi} DPI "
          f"({options.runs} interleaved runs each, medians; peer = bare Win32 window, one solid rectangle)")
    print(f"{'':44}{'ours':>9}{'peer':>9}{'ours/peer':>11}{'goal':>8}{'ours/goal':>11}")
    for label, key in (("first frame since process creation (ms)", "at_ms"),
                       ("first frame from launching wine (ms)", "wall_ms")):
        o, p = med(ours, key), med(peer, key)
        print(f"{label:44}{o:9.0f}{p:9.0f}{o / p:11.2f}{FIRST_FRAME_GOAL_MS:8.0f}{o / FIRST_FRAME_GOAL_MS:11.2f}")
    o, p = med(ours, "cpu_ms"), med(peer, "cpu_ms")
    print(f"{'processor time until the first frame (ms)':44}{o:9.0f}{p:9.0f}{o / p if p else float('inf'):11.2f}")
    start_ms = med(ours, "start_ms")
    paint_ms = med(ours, "paint_us") / 1000
    print(f"  ours, of which: loading the exe and its DLLs until the windowed run begins {start_ms:.0f} ms; "
          f"state, text tables and window until the first paint begins "
          f"{statistics.median(f['at_ms'] - f['paint_us'] / 1000 - f['start_ms'] for f in ours):.0f} ms; "
          f"the first paint itself {paint_ms:.0f} ms")
    print(f"  ours, every run (at_ms): {[f['at_ms'] for f in ours]}; peer: {[f['at_ms'] for f in peer]}")
    print(f"  ours, every run (cpu_ms): {[f['cpu_ms'] for f in ours]}; peer: {[f['cpu_ms'] for f in peer]}")
    if not moving:
        sys.exit("no repaints of the moving bar were logged")
    median, p95 = statistics.median(moving), percentile(moving, 0.95)
    print(f"repaint of the progress screen, moving bar ({len(moving)} repaints; first paint "
          f"{found[0]['us'] / 1000:.1f} ms, decoding the pictures):")
    print(f"  median {median / 1000:.2f} ms ({median / REPAINT_GOAL_US:.2f} of the 4 ms goal), "
          f"p95 {p95 / 1000:.2f} ms ({p95 / REPAINT_GOAL_US:.2f} of the goal)")
    print("where a paint's time goes (ms, medians): phase, first paint at start (welcome), repaint (moving bar)")
    phases = {}
    for phase in PHASES:
        key = f"{phase}_us"
        first = statistics.median(f["paint"][key] for f in ours) / 1000
        again = statistics.median(p[key] for p in repaints) / 1000
        phases[phase] = (first, again)
        print(f"  {phase:12}{first:9.2f}{again:9.2f}")
    if options.json:
        options.json.write_text(json.dumps({
            "dpi": options.dpi, "runs": options.runs,
            "first_frame_ms": med(ours, "at_ms"), "bare_first_frame_ms": med(peer, "at_ms"),
            "first_frame_wall_ms": med(ours, "wall_ms"), "bare_first_frame_wall_ms": med(peer, "wall_ms"),
            "first_frame_cpu_ms": med(ours, "cpu_ms"), "bare_first_frame_cpu_ms": med(peer, "cpu_ms"),
            "first_frame_rounds": [o["at_ms"] / p["at_ms"] for o, p in zip(ours, peer)],
            "start_ms": start_ms, "first_paint_ms": paint_ms,
            "repaint_median_ms": median / 1000, "repaint_p95_ms": p95 / 1000, "repaint_goal_ms": REPAINT_GOAL_US / 1000,
            "phases_ms": phases}, indent=1) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
