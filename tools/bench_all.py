#!/usr/bin/python3
"""Every performance figure the README states, in one run, each as ours ÷ its yardstick of
the same run (a ratio under 1 is better than the yardstick), so that the README's table can
be written from this output:

  exe size              the product exe's bytes ÷ the 1 MiB it may weigh
  SHA-256               our time to hash a page-cached file ÷ `openssl dgst -sha256`'s
                        (tools/bench_sha256.sh, host build of our code)
  install, per size     wall and CPU time of the development exe's silent install ÷ curl +
                        sha256sum + unzip, and ÷ (those + a program that only starts under
                        Wine); medians of alternating rounds, all writing into RAM
                        (tools/bench_install.py)
  peak memory           the install's peak resident memory ÷ that of the program that only
                        starts under Wine
  update by files       an update of a 256 MiB release with 5 of 200 files changed ÷ curl
                        fetching the same ranges + cp -r of the app folder, ÷ those + sha256sum
                        of the installed files + Wine's start, and ÷ the update by the whole
                        archive; the bytes asked ÷ the changed entries' spans; its peak
                        memory ÷ 48 MiB (tools/bench_file_update.py)
  first frame           the setup window's first complete frame at 144 DPI ÷ a bare Win32
                        window's (tools/bench_window.py), in time and in the processor time
                        each process spent until then
  repaint               a repaint of the moving bar ÷ its 4 ms goal (no peer repaints)

Not a test: the figures follow the machine and its load, so each is only compared with its
yardstick of the same run.

Usage (as root: the release host takes port 443, so best inside `unshare -n`; the windows
preset built; DISPLAY set and tools/wine_prefix.sh started):
    /usr/bin/python3 tools/bench_all.py [--rounds N] [--runs N] [--sizes 16,256] [--skip PART,...]
PART: size, sha256, install, files, window.
"""
import argparse
import json
import os
import re
import subprocess
import sys
import tempfile
from pathlib import Path

REPO = Path(__file__).resolve().parents[1]
PRODUCT = REPO / "build" / "windows" / "src" / "OrvaneKellSetup.exe"
SIZE_LIMIT = 1 << 20


def run(command: list[str]) -> str:
    """Runs one benchmark, showing its output as it comes; returns that output."""
    print(f"\n$ {' '.join(command)}", flush=True)
    lines = []
    with subprocess.Popen(command, cwd=REPO, text=True, stdout=subprocess.PIPE) as process:
        for line in process.stdout:
            sys.stdout.write(line)
            sys.stdout.flush()
            lines.append(line)
    if process.returncode != 0:
        sys.exit(f"{command[0]} {command[1] if len(command) > 1 else ''} failed ({process.returncode})")
    return "".join(lines)


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--rounds", type=int, default=5, help="install rounds per size (default 5)")
    parser.add_argument("--runs", type=int, default=25, help="first-frame runs of each window (default 25)")
    parser.add_argument("--sizes", default="16,256", help="install sizes in MiB (default 16,256)")
    parser.add_argument("--skip", default="", help="parts to leave out: size, sha256, install, files, "
                        "window")
    options = parser.parse_args()
    skip = {part for part in options.skip.split(",") if part}
    rows = []  # (figure, ours, yardstick, ratio)

    with tempfile.TemporaryDirectory(prefix="bench-all-") as temp:
        temp = Path(temp)
        if "size" not in skip:
            size = PRODUCT.stat().st_size
            rows.append(("exe size", f"{size:,} bytes", f"{SIZE_LIMIT:,} bytes (limit)", size / SIZE_LIMIT))
        if "sha256" not in skip:
            out = run(["bash", "tools/bench_sha256.sh"])
            best = re.search(r"best:\s+ours\s+([\d.]+) MB/s\s+openssl\s+([\d.]+) MB/s", out)
            if not best:
                sys.exit("tools/bench_sha256.sh printed no best figures")
            ours, openssl = float(best.group(1)), float(best.group(2))
            rows.append(("SHA-256 time (host build)", f"{ours:.0f} MB/s", f"openssl {openssl:.0f} MB/s",
                         openssl / ours))
        if "install" not in skip:
            figures = temp / "install.json"
            sizes = [size.strip() for size in options.sizes.split(",") if size.strip()]
            run(["/usr/bin/python3", "tools/bench_install.py", "--rounds", str(options.rounds), "--json",
                 str(figures), *sizes])
            for result in json.loads(figures.read_text()):
                label = f"install {result['size_mib']} MiB"
                rows.append((f"{label}, wall", f"{result['ours_wall']:.2f} s",
                             f"native {result['native_wall']:.2f} s", result["ratio_wall"]))
                rows.append((f"{label}, wall, Wine's start aside", f"{result['ours_wall']:.2f} s",
                             f"native + wine start {result['native_wall'] + result['wine_wall']:.2f} s",
                             result["ratio_wall_wine_aside"]))
                rows.append((f"{label}, CPU", f"{result['ours_cpu']:.2f} s",
                             f"native {result['native_cpu']:.2f} s", result["ratio_cpu"]))
                rows.append((f"{label}, CPU, Wine's start aside", f"{result['ours_cpu']:.2f} s",
                             f"native + wine start {result['native_cpu'] + result['wine_cpu']:.2f} s",
                             result["ratio_cpu_wine_aside"]))
                rows.append((f"{label}, peak memory", f"{result['ours_maxrss_mib']:.1f} MiB",
                             f"wine start {result['wine_maxrss_mib']:.1f} MiB", result["ratio_peak_memory"]))
        if "files" not in skip:
            figures = temp / "files.json"
            run(["/usr/bin/python3", "tools/bench_file_update.py", "--rounds", str(options.rounds), "--json",
                 str(figures)])
            files = json.loads(figures.read_text())
            label = f"update by files {files['size_mib']} MiB"
            rows.append((f"{label}, bytes asked", f"{files['asked_bytes']:,}",
                         f"changed spans {files['changed_span_bytes']:,}",
                         files["asked_bytes"] / files["changed_span_bytes"]))
            rows.append((f"{label}, wall", f"{files['ours_wall']:.2f} s",
                         f"ranges + cp {files['ranges_wall']:.2f} s", files["ratio_wall"]))
            rows.append((f"{label}, wall, digests and Wine aside", f"{files['ours_wall']:.2f} s",
                         f"+ sha256sum + wine {files['hashed_wall'] + files['wine_wall']:.2f} s",
                         files["ratio_wall_hashed_wine_aside"]))
            rows.append((f"{label} ÷ by the whole archive", f"{files['ours_wall']:.2f} s",
                         f"whole archive {files['full_wall']:.2f} s", files["ratio_wall_full"]))
            rows.append((f"{label}, peak memory", f"{files['peak_resident_mib']:.1f} MiB", "goal 48 MiB",
                         files["peak_resident_mib"] / 48))
        if "window" not in skip:
            figures = temp / "window.json"
            run(["/usr/bin/python3", "tools/bench_window.py", "--runs", str(options.runs), "--json", str(figures)])
            window = json.loads(figures.read_text())
            rows.append(("first frame at 144 DPI", f"{window['first_frame_ms']:.0f} ms",
                         f"bare window {window['bare_first_frame_ms']:.0f} ms",
                         window["first_frame_ms"] / window["bare_first_frame_ms"]))
            if window["bare_first_frame_cpu_ms"] > 0:
                rows.append(("first frame at 144 DPI, processor time", f"{window['first_frame_cpu_ms']:.0f} ms",
                             f"bare window {window['bare_first_frame_cpu_ms']:.0f} ms",
                             window["first_frame_cpu_ms"] / window["bare_first_frame_cpu_ms"]))
            rows.append(("repaint, moving bar (median)", f"{window['repaint_median_ms']:.2f} ms",
                         f"goal {window['repaint_goal_ms']:.0f} ms",
                         window["repaint_median_ms"] / window["repaint_goal_ms"]))
            rows.append(("repaint, moving bar (p95)", f"{window['repaint_p95_ms']:.2f} ms",
                         f"goal {window['repaint_goal_ms']:.0f} ms",
                         window["repaint_p95_ms"] / window["repaint_goal_ms"]))

    load = os.getloadavg()
    print(f"\nSummary (load average {load[0]:.1f} {load[1]:.1f} {load[2]:.1f} at the end; ratio = ours ÷ yardstick)")
    print(f"{'figure':42}{'ours':>18}  {'yardstick':34}{'ratio':>7}")
    for figure, ours, yardstick, ratio in rows:
        print(f"{figure:42}{ours:>18}  {yardstick:34}{ratio:7.2f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
