#!/usr/bin/python3
"""Benchmark: an update by files of a large release against what it must at least cost,
side by side in one run.

Release 2.4.0 has 200 files (SIZE MiB in all, incompressible packs stored as games ship
them); 2.5.0 changes 5 of them. Both come from the test release host, 2.5.0 once with its
file list and once without. Each round restores the same installed 2.4.0 (in RAM: a tmpfs
that Wine sees as a drive of its own) and takes turns between:
  ours     wine OrvaneKellSetup.exe /S --dir R:\\... (2.5.0 with its list: update by files)
  ranges   curl fetching the same ranges the update asked for (one connection), plus
           cp -r of the installed app folder: the transfer and the local copying the update
           cannot do without
  hashed   the same plus sha256sum of every installed file, which the update reads once to
           know what it may keep
  wine     a program that only starts under Wine, started the same way as ours
  full     the same exe updating by the whole archive (2.5.0 without its list)
Printed: the bytes asked of the archive against the changed entries' spans (from the
host's log), medians of wall and CPU time, ours ÷ ranges, ours ÷ (ranges + wine start), ours ÷ (hashed + wine start),
ours ÷ full, and the peak memory of one watched run (the goal: at most 48 MiB).

Usage (as root, port 443 free, the windows preset built):
    /usr/bin/python3 tools/bench_file_update.py [--size-mib 256] [--rounds 5] [--json FILE]
"""
import argparse
import json
import random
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
import bench_install as bench  # noqa: E402
import file_list as listing  # noqa: E402
import make_release  # noqa: E402
import release_host  # noqa: E402

FILES = 200
CHANGED = (3, 57, 58, 120, 199)
KEY = REPO / "tests" / "fixtures" / "test-only-dev-signing-key.pem"
MIB = 1 << 20


def write_archive(path: Path, size: int, version_seed: int) -> dict[str, bytes]:
    """200 stored packs of random bytes and a deflated executable; CHANGED differ by version."""
    each = size // FILES
    names = {}
    with zipfile.ZipFile(path, "w") as archive:
        archive.writestr(zipfile.ZipInfo("Orvane Kell.exe"), b"MZ" + b"client " * 20000, zipfile.ZIP_DEFLATED)
        for i in range(FILES):
            seed = version_seed * 1000 + i if i in CHANGED else i
            name = f"data/pack-{i:03}.bin"
            archive.writestr(zipfile.ZipInfo(name), random.Random(seed).randbytes(each), zipfile.ZIP_STORED)
            names[name] = seed
    return names


def run_ours(command: list[str], root: Path, pristine: Path) -> dict:
    shutil.rmtree(root, ignore_errors=True)
    shutil.copytree(pristine, root, symlinks=True)
    servers = bench.wineserver_ids()
    server_cpu = bench.cpu_of(servers)
    start = time.monotonic()
    run = bench.run_waited(command, env=bench.wine_env())
    wall = time.monotonic() - start
    last = (root / "setup.log").read_text().splitlines()[-1]
    assert last.endswith("installed 2.5.0"), last
    return {"wall": wall, "cpu": run["cpu"] + bench.cpu_of(servers) - server_cpu, "maxrss_mib": run["maxrss_mib"]}


def run_ranges(url: str, ranges: list[tuple[int, int]], app: Path, work: Path, digests: bool = False) -> dict:
    shutil.rmtree(work, ignore_errors=True)
    work.mkdir(parents=True)
    command = ["curl", "-sSf", "--cacert", str(bench.CA)]
    for index, (first, last) in enumerate(ranges):
        if index:
            command += ["--next", "--cacert", str(bench.CA)]
        command += ["-r", f"{first}-{last}", "-o", str(work / f"range-{index}"), url]
    start = time.monotonic()
    fetched = bench.run_waited(command)
    copied = bench.run_waited(["cp", "-r", str(app), str(work / "copy")])
    if digests:
        # What the update does beside the copy: the digest of every installed file.
        hashed = bench.run_waited(["sh", "-c", f"find '{app}' -type f -print0 | xargs -0 sha256sum > /dev/null"])
        assert hashed["code"] == 0
        copied["cpu"] += hashed["cpu"]
    wall = time.monotonic() - start
    assert fetched["code"] == 0 and copied["code"] == 0
    got = sum((work / f"range-{i}").stat().st_size for i in range(len(ranges)))
    assert got == sum(last - first + 1 for first, last in ranges), got
    return {"wall": wall, "cpu": fetched["cpu"] + copied["cpu"], "maxrss_mib": max(fetched["maxrss_mib"],
                                                                                   copied["maxrss_mib"])}


def watched_peak(command: list[str], root: Path, pristine: Path) -> dict:
    shutil.rmtree(root, ignore_errors=True)
    shutil.copytree(pristine, root, symlinks=True)
    peak_hwm = peak_anon = 0
    earlier = set(bench.setup_process_ids())  # a run of an earlier round still ending
    process = subprocess.Popen(command, env=bench.wine_env(), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
    while process.poll() is None:
        for pid in set(bench.setup_process_ids()) - earlier:
            peak_hwm = max(peak_hwm, bench.status_kib(pid, "VmHWM"))
            peak_anon = max(peak_anon, bench.status_kib(pid, "RssAnon"))
        time.sleep(0.02)
    return {"hwm_mib": peak_hwm / 1024, "anon_mib": peak_anon / 1024}


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--size-mib", type=int, default=256)
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--json", type=Path, help="also write the figures to this file")
    options = parser.parse_args()
    for needed in (bench.EXE, bench.BARE, Path(bench.TIME)):
        if not needed.exists():
            sys.exit(f"{needed} missing: build the windows preset (and install Debian's time package)")

    drive = bench.RamDrive()
    try:
        with tempfile.TemporaryDirectory(prefix="bench-file-update-", dir="/dev/shm") as temp:
            temp = Path(temp)
            site = temp / "site"
            site.mkdir()
            size = options.size_mib * MIB
            made = time.monotonic()
            old, new = temp / "2.4.0.zip", temp / "2.5.0.zip"
            write_archive(old, size, 1)
            write_archive(new, size, 2)
            make_release.write_release(site, old, "2.4.0", KEY, channel="patches/fu-old/win-x64")
            new_release = make_release.write_release(site, new, "2.5.0", KEY, channel="patches/fu-new/win-x64",
                                                     file_list=True)
            make_release.write_release(site, new, "2.5.0", KEY, channel="patches/fu-full/win-x64")
            print(f"{options.size_mib} MiB releases ({FILES} files, {len(CHANGED)} changed) written in "
                  f"{time.monotonic() - made:.1f} s")
            spans = {e["name"]: (e["offset"], e["span"]) for e in listing.entries(new_release.archive_path)}
            changed_spans = sum(spans[f"data/pack-{i:03}.bin"][1] for i in CHANGED)

            host = release_host.HostProcess(site, temp, port=443)
            host.start()
            try:
                root = drive.folder / "fu"
                pristine = drive.folder / "fu-pristine"
                windows_root = f"{drive.letter}:\\fu"

                def command(channel):
                    return ["wine", str(bench.EXE), "/S", "--dir", windows_root, "--feed",
                            f"https://localhost/patches/{channel}"]

                subprocess.run(command("fu-old"), env=bench.wine_env(), stdin=subprocess.DEVNULL, check=True,
                               capture_output=True)
                assert (root / "setup.log").read_text().splitlines()[-1].endswith("installed 2.4.0")
                shutil.copytree(root, pristine, symlinks=True)

                # A first update, to learn what it asks for (and to warm every side).
                before = len(host.records())
                run_ours(command("fu-new"), root, pristine)
                archive_path = "/patches/fu-new/win-x64/" + new_release.archive_url
                records = host.records()[before:]
                ranges = []
                for record in records:
                    if record["path"] == archive_path:
                        value = [v for k, v in record["headers"] if k.lower() == "range"]
                        assert value, "the update asked for the whole archive"
                        first, last = value[0].removeprefix("bytes=").split("-")
                        ranges.append((int(first), int(last)))
                lists = sum(1 for r in records if r["path"].endswith(".files.json"))
                asked = sum(last - first + 1 for first, last in ranges)
                print(f"asked of the archive: {asked} bytes in {len(ranges)} requests for changed entries' spans of "
                      f"{changed_spans} bytes ({asked / changed_spans - 1:+.2%}; the bound is +5 % and 64 KiB: "
                      f"{changed_spans * 1.05 + 65536:.0f}); the file list fetched {lists} time(s); the archive is "
                      f"{new_release.archive_size} bytes")

                url = f"https://localhost{archive_path}"
                work = drive.folder / "ranges"
                run_ranges(url, ranges, pristine / "Orvane Kell", work)
                run_ours(command("fu-full"), root, pristine)
                bench.run_bare()
                sides = {"ours": [], "ranges": [], "hashed": [], "wine": [], "full": []}
                for index in range(options.rounds):
                    turns = [("ours", lambda: run_ours(command("fu-new"), root, pristine)),
                             ("ranges", lambda: run_ranges(url, ranges, pristine / "Orvane Kell", work)),
                             ("hashed", lambda: run_ranges(url, ranges, pristine / "Orvane Kell", work, True)),
                             ("wine", bench.run_bare),
                             ("full", lambda: run_ours(command("fu-full"), root, pristine))]
                    for name, run in turns[index % 5:] + turns[:index % 5]:
                        sides[name].append(run())
                    print(f"  round {index + 1}: " + ", ".join(f"{n} {runs[-1]['wall']:.2f} s" for n, runs in
                                                               sides.items()))
                watched = watched_peak(command("fu-new"), root, pristine)
            finally:
                host.stop()
    finally:
        drive.close()

    med = {f"{n}_{m}": statistics.median(r[m] for r in runs) for n, runs in sides.items() for m in ("wall", "cpu")}
    result = {
        "size_mib": options.size_mib, "rounds": options.rounds, "asked_bytes": asked, "changed_span_bytes":
        changed_spans, "requests": len(ranges), "file_lists": lists, **med,
        "ratio_wall": med["ours_wall"] / med["ranges_wall"],
        "ratio_cpu": med["ours_cpu"] / med["ranges_cpu"],
        "ratio_wall_wine_aside": med["ours_wall"] / (med["ranges_wall"] + med["wine_wall"]),
        "ratio_wall_hashed_wine_aside": med["ours_wall"] / (med["hashed_wall"] + med["wine_wall"]),
        "ratio_wall_full": med["ours_wall"] / med["full_wall"],
        "peak_resident_mib": watched["hwm_mib"], "peak_private_mib": watched["anon_mib"],
    }
    print(f"medians of {options.rounds} rounds (wall / CPU, s): " +
          ", ".join(f"{n} {med[n + '_wall']:.2f} / {med[n + '_cpu']:.2f}" for n in sides))
    print(f"ours / ranges (curl + cp -r): wall {result['ratio_wall']:.2f}, CPU {result['ratio_cpu']:.2f}")
    print(f"ours / (ranges + wine start): wall {result['ratio_wall_wine_aside']:.2f}")
    print(f"ours / (ranges + sha256sum of the installed files + wine start): wall "
          f"{result['ratio_wall_hashed_wine_aside']:.2f}")
    print(f"ours / the update by the whole archive: wall {result['ratio_wall_full']:.2f}")
    print(f"peak memory of a watched update by files: resident {watched['hwm_mib']:.1f} MiB (Wine's libraries "
          f"included), private {watched['anon_mib']:.1f} MiB; ÷ 48 MiB: {watched['hwm_mib'] / 48:.2f}")
    if options.json:
        options.json.write_text(json.dumps(result, indent=1) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
