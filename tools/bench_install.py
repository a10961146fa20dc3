#!/usr/bin/python3
"""Benchmark: the development exe's whole silent install (manifest check, download, SHA-256
check, extraction, the swap into the app folder and the setup copy) against the native tools
doing the download, check and extraction (curl, sha256sum, unzip), side by side in one run,
for each archive size given.

Three programs take turns in every round, on the same archive from the same release host,
each writing into RAM (a tmpfs, Wine's drive R: for the exe):
  ours     wine OrvaneKellSetup.exe /S --dir R:\\bench-N --feed https://localhost/...
  native   curl, then sha256sum, then unzip
  wine     wine bare_program.exe: a program that starts and ends, started the same way as
           ours, so that Wine's own start can be told from what the setup adds
Each is timed from outside as wall time and CPU time (user + system of the process and
the children it waited for; on our side also what Wine's server spent meanwhile, since it
works for the exe). Printed per size: medians over the rounds, ours ÷ native, and ours ÷
(native + wine), which is what the install costs beside the native tools once Wine's start
is set aside. One more run of ours, watched every 20 ms from outside (which slows it a
little, so it is not timed with the others), tells where its time goes and its peak memory.

A run counts only when its setup log ends in "installed 2.4.0" and the app folder holds
every file of the archive. Peak memory is the kernel's peak resident size of the process
(Wine's own libraries included), for ours beside the program that only starts under Wine;
the watched run also samples RssAnon (the process's private memory).

Usage (as root, port 443 free, the windows preset built, DISPLAY set or Xvfb available):
    /usr/bin/python3 tools/bench_install.py [--rounds N] [--json FILE] [SIZE_MIB ...]
        (default: 5 rounds, sizes 16 and 256)
"""
import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

REPO = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(REPO / "tools"))
sys.path.insert(0, str(REPO / "tools" / "release_host"))
import make_bench_release  # noqa: E402
import release_host  # noqa: E402

EXE = REPO / "build" / "windows" / "dev" / "OrvaneKellSetup.exe"
BARE = REPO / "build" / "windows" / "tests" / "download" / "bare_program.exe"
PREFIX = Path(os.environ.get("SETUP_WINEPREFIX", REPO / "build" / "wineprefix"))
CA = REPO / "tests" / "fixtures" / "dev-roots.pem"
MIB = 1 << 20
RAM = Path("/dev/shm")
TIME = "/usr/bin/time"  # GNU time (Debian's time package)


def wine_env():
    return dict(os.environ, WINEPREFIX=str(PREFIX), WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=",
                LC_ALL="C.UTF-8")


def status_kib(pid: int, field: str) -> int:
    try:
        for line in Path(f"/proc/{pid}/status").read_text().splitlines():
            if line.startswith(field + ":"):
                return int(line.split()[1])
    except OSError:
        pass
    return 0


def setup_process_ids() -> list[int]:
    found = []
    for entry in Path("/proc").iterdir():
        if entry.name.isdigit():
            try:
                if "OrvaneKellSetup.exe" in (entry / "cmdline").read_bytes().decode(errors="replace"):
                    found.append(int(entry.name))
            except OSError:
                pass
    return found


def wineserver_ids() -> list[int]:
    """The wineserver processes of this prefix (tools/wine_prefix.sh keeps one running)."""
    found = []
    for entry in Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:
            if (entry / "comm").read_text().strip() != "wineserver":
                continue
            environ = (entry / "environ").read_bytes().split(b"\0")
        except OSError:
            continue
        if f"WINEPREFIX={PREFIX}".encode() in environ:
            found.append(int(entry.name))
    return found


def cpu_of(pids: list[int]) -> float:
    ticks = os.sysconf("SC_CLK_TCK")
    total = 0
    for pid in pids:
        try:
            fields = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
            total += int(fields[11]) + int(fields[12])
        except (OSError, IndexError, ValueError):
            pass
    return total / ticks


def run_waited(command: list[str], env: dict | None = None, stdout=subprocess.DEVNULL) -> dict:
    """Runs a command to its end under GNU time: exit code, CPU time (user + system, with the
    children it waited for) and the peak resident memory of the command's process. (The
    kernel's own figure for a child of this script would start at this script's size, which
    a forked child inherits; time's process is small.)"""
    with tempfile.NamedTemporaryFile(prefix="bench-rss-", mode="r") as report:
        process = subprocess.Popen([TIME, "-f", "%M", "-o", report.name, *command], env=env,
                                   stdin=subprocess.DEVNULL, stdout=stdout, stderr=subprocess.DEVNULL)
        _, status, usage = os.wait4(process.pid, 0)
        process.returncode = os.waitstatus_to_exitcode(status)
        output = process.stdout.read() if process.stdout else None
        peak_kib = int(report.read().split()[-1])
    return {"code": process.returncode, "cpu": usage.ru_utime + usage.ru_stime, "maxrss_mib": peak_kib / 1024,
            "output": output}


class RamDrive:
    """A folder in /dev/shm (tmpfs) that Wine sees as a drive letter of its own."""

    def __init__(self):
        self.folder = Path(tempfile.mkdtemp(prefix="okell-bench-", dir=RAM))
        dosdevices = PREFIX / "dosdevices"
        for letter in "rqpon":
            link = dosdevices / f"{letter}:"
            if not link.exists() and not link.is_symlink():
                break
        else:
            sys.exit(f"no free drive letter among r, q, p, o, n in {dosdevices}")
        link.symlink_to(self.folder)
        self.link = link
        self.letter = letter.upper()

    def close(self):
        self.link.unlink(missing_ok=True)
        shutil.rmtree(self.folder, ignore_errors=True)


def check_installed(root: Path, archive_files: int) -> None:
    log = (root / "setup.log").read_text().splitlines()
    assert log[-1].endswith("installed 2.4.0"), log[-1]
    installed = sum(1 for path in (root / "Orvane Kell").rglob("*") if path.is_file())
    assert installed == archive_files, f"{installed} files installed of {archive_files}"


def exe_command(channel: str, windows_root: str) -> list[str]:
    return ["wine", str(EXE), "/S", "--dir", windows_root, "--feed", f"https://localhost/{channel}"]


def run_exe(channel: str, root: Path, windows_root: str, archive_files: int) -> dict:
    shutil.rmtree(root, ignore_errors=True)
    servers = wineserver_ids()
    server_cpu = cpu_of(servers)
    start = time.monotonic()
    run = run_waited(exe_command(channel, windows_root), env=wine_env())
    wall = time.monotonic() - start
    check_installed(root, archive_files)
    return {"wall": wall, "cpu": run["cpu"] + cpu_of(servers) - server_cpu, "maxrss_mib": run["maxrss_mib"]}


def run_exe_watched(channel: str, root: Path, windows_root: str, archive_size: int, archive_files: int) -> dict:
    """One more run, watched from outside: when each phase ends and the peak memory."""
    shutil.rmtree(root, ignore_errors=True)
    partial = root / ".download"
    staging = root / ".staging"
    app = root / "Orvane Kell"
    marks = {}
    peak_hwm = peak_anon = 0
    start = time.monotonic()
    process = subprocess.Popen(exe_command(channel, windows_root), env=wine_env(), stdin=subprocess.DEVNULL,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    cpu_marks = {}
    cpu = 0.0
    while process.poll() is None:
        now = time.monotonic() - start
        pids = setup_process_ids()
        for pid in pids:
            peak_hwm = max(peak_hwm, status_kib(pid, "VmHWM"))
            peak_anon = max(peak_anon, status_kib(pid, "RssAnon"))
        cpu = max(cpu, cpu_of(pids))
        files = list(partial.glob("*.partial")) if partial.exists() else []
        if "downloaded" not in marks and files and files[0].stat().st_size >= archive_size:
            marks["downloaded"], cpu_marks["downloaded"] = now, cpu
        if "verified" not in marks and staging.exists():
            marks["verified"], cpu_marks["verified"] = now, cpu
        if "extracted" not in marks and app.exists():  # the staging folder renamed into place
            marks["extracted"], cpu_marks["extracted"] = now, cpu
        time.sleep(0.02)
    marks["ended"] = time.monotonic() - start
    cpu_marks["ended"] = cpu
    check_installed(root, archive_files)
    return {"marks": marks, "cpu_marks": cpu_marks, "hwm_mib": peak_hwm / 1024, "anon_mib": peak_anon / 1024}


def run_native(url: str, work: Path, digest: str) -> dict:
    shutil.rmtree(work, ignore_errors=True)
    work.mkdir(parents=True)
    start = time.monotonic()
    steps, marks = [], []
    for command, stdout in ((["curl", "-sSf", "--cacert", str(CA), "-o", str(work / "a.zip"), url], subprocess.DEVNULL),
                            (["sha256sum", str(work / "a.zip")], subprocess.PIPE),
                            (["unzip", "-q", "-o", str(work / "a.zip"), "-d", str(work / "x")], subprocess.DEVNULL)):
        steps.append(run_waited(command, stdout=stdout))
        marks.append(time.monotonic() - start)
    wall = time.monotonic() - start
    assert all(step["code"] == 0 for step in steps), [step["code"] for step in steps]
    assert steps[1]["output"].split()[0].decode() == digest
    return {"wall": wall, "cpu": sum(step["cpu"] for step in steps),
            "maxrss_mib": max(step["maxrss_mib"] for step in steps),
            "phases": {"download": marks[0], "verify": marks[1] - marks[0], "extract": marks[2] - marks[1]},
            "phase_cpu": {"download": steps[0]["cpu"], "verify": steps[1]["cpu"], "extract": steps[2]["cpu"]}}


def run_bare() -> dict:
    servers = wineserver_ids()
    server_cpu = cpu_of(servers)
    start = time.monotonic()
    run = run_waited(["wine", str(BARE)], env=wine_env())
    wall = time.monotonic() - start
    assert run["code"] == 0, run["code"]
    return {"wall": wall, "cpu": run["cpu"] + cpu_of(servers) - server_cpu, "maxrss_mib": run["maxrss_mib"]}


def median(runs: list[dict], key: str) -> float:
    return statistics.median(r[key] for r in runs)


def bench_size(size: int, rounds: int, site: Path, drive: RamDrive) -> dict:
    channel = f"patches/bench-{size}"  # feeds live under /patches/
    built = time.monotonic()
    release, archive = make_bench_release.write_bench_release(site, "2.4.0", size * MIB, channel=f"{channel}/win-x64")
    print(f"\n{size} MiB release ({archive.files} files) written in {time.monotonic() - built:.1f} s")
    url = f"https://localhost/{channel}/win-x64/{release.archive_url}"
    root = drive.folder / f"bench-{size}"
    windows_root = f"{drive.letter}:\\bench-{size}"
    native_work = drive.folder / f"native-{size}"
    # Warm every side once (page cache, Wine's first start of each program), then take turns.
    run_native(url, native_work, release.archive_sha256)
    run_exe(channel, root, windows_root, archive.files)
    run_bare()
    ours, native, bare = [], [], []
    for index in range(rounds):
        # The order turns too, so that no side always follows the same one.
        sides = [lambda: ours.append(run_exe(channel, root, windows_root, archive.files)),
                 lambda: native.append(run_native(url, native_work, release.archive_sha256)),
                 lambda: bare.append(run_bare())]
        for side in sides[index % 3:] + sides[:index % 3]:
            side()
        print(f"  round {index + 1}: ours {ours[-1]['wall']:.2f} s, native {native[-1]['wall']:.2f} s, "
              f"wine start {bare[-1]['wall']:.2f} s")
    watched = run_exe_watched(channel, root, windows_root, release.archive_size, archive.files)
    shutil.rmtree(root, ignore_errors=True)
    shutil.rmtree(native_work, ignore_errors=True)

    figures = {}
    for name, runs in (("ours", ours), ("native", native), ("wine", bare)):
        for measure in ("wall", "cpu", "maxrss_mib"):
            figures[f"{name}_{measure}"] = median(runs, measure)
    result = {
        "size_mib": size,
        "rounds": rounds,
        **figures,
        "ratio_wall": figures["ours_wall"] / figures["native_wall"],
        "ratio_cpu": figures["ours_cpu"] / figures["native_cpu"],
        "ratio_wall_wine_aside": figures["ours_wall"] / (figures["native_wall"] + figures["wine_wall"]),
        "ratio_cpu_wine_aside": figures["ours_cpu"] / (figures["native_cpu"] + figures["wine_cpu"]),
        "ratio_wall_rounds": sorted(o["wall"] / n["wall"] for o, n in zip(ours, native)),
        "marks": watched["marks"],
        "ratio_peak_memory": figures["ours_maxrss_mib"] / figures["wine_maxrss_mib"],
        "peak_resident_mib": watched["hwm_mib"],
        "peak_private_mib": watched["anon_mib"],
    }
    print(f"  medians of {rounds} rounds (wall / CPU, s): ours {result['ours_wall']:.2f} / {result['ours_cpu']:.2f}, "
          f"native {result['native_wall']:.2f} / {result['native_cpu']:.2f}, "
          f"wine start {result['wine_wall']:.2f} / {result['wine_cpu']:.2f}")
    print(f"  ours / native: wall {result['ratio_wall']:.2f}, CPU {result['ratio_cpu']:.2f} "
          f"(single rounds {', '.join(f'{r:.2f}' for r in result['ratio_wall_rounds'])})")
    print(f"  ours / (native + wine start): wall {result['ratio_wall_wine_aside']:.2f}, "
          f"CPU {result['ratio_cpu_wine_aside']:.2f}")
    marks = watched["marks"]
    downloaded = marks.get("downloaded", 0.0)
    verified = marks.get("verified", downloaded)
    extracted = marks.get("extracted", verified)
    ours_phases = {"download": downloaded, "verify": verified - downloaded, "extract": extracted - verified,
                   "finish": marks["ended"] - extracted}
    native_phases = {phase: statistics.median(n["phases"][phase] for n in native)
                     for phase in ("download", "verify", "extract")}
    native_phase_cpu = {phase: statistics.median(n["phase_cpu"][phase] for n in native)
                        for phase in ("download", "verify", "extract")}
    result["ours_phases"], result["native_phases"] = ours_phases, native_phases
    cpu_marks = watched["cpu_marks"]
    cpu_downloaded = cpu_marks.get("downloaded", 0.0)
    cpu_verified = cpu_marks.get("verified", cpu_downloaded)
    cpu_extracted = cpu_marks.get("extracted", cpu_verified)
    ours_cpu = {"download": cpu_downloaded, "verify": cpu_verified - cpu_downloaded,
                "extract": cpu_extracted - cpu_verified, "finish": cpu_marks["ended"] - cpu_extracted}
    print(f"  where the time goes (s, CPU in brackets; ours: one watched run of {marks['ended']:.2f} s, its phases "
          f"and the exe process's CPU seen from outside every 20 ms; native: medians):")
    for phase, label, peer in (("download", "start + manifest + download", "curl"), ("verify", "digest", "sha256sum"),
                               ("extract", "extraction", "unzip")):
        print(f"    {label:28} ours {ours_phases[phase]:6.2f} ({ours_cpu[phase]:5.2f})   {peer:9} "
              f"{native_phases[phase]:6.2f} ({native_phase_cpu[phase]:5.2f})   "
              f"ours / native {ours_phases[phase] / native_phases[phase]:5.2f}")
    print(f"    {'swap + setup copy + exit':28} ours {ours_phases['finish']:6.2f} ({ours_cpu['finish']:5.2f})")
    print(f"  peak resident memory (medians, as the kernel counts it for the process): ours "
          f"{result['ours_maxrss_mib']:.1f} MiB, the program that only starts under Wine "
          f"{result['wine_maxrss_mib']:.1f} MiB: ours / wine {result['ratio_peak_memory']:.2f}; native tools "
          f"{result['native_maxrss_mib']:.1f} MiB")
    print(f"  watched run: peak resident {watched['hwm_mib']:.1f} MiB (Wine's libraries included), "
          f"private {watched['anon_mib']:.1f} MiB")
    return result


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("sizes", nargs="*", type=int, default=[16, 256], help="archive sizes in MiB")
    parser.add_argument("--rounds", type=int, default=5, help="alternating rounds per size (default 5)")
    parser.add_argument("--json", type=Path, help="also write the figures to this file")
    options = parser.parse_args()
    for needed, hint in ((EXE, "build the windows preset"), (BARE, "build the windows preset"),
                         (Path(TIME), "install Debian's time package")):
        if not needed.exists():
            sys.exit(f"{needed} missing: {hint}")
    results = []
    drive = RamDrive()
    try:
        with tempfile.TemporaryDirectory(prefix="bench-install-") as temp:
            temp = Path(temp)
            site = temp / "site"
            site.mkdir()
            host = release_host.HostProcess(site, temp, port=443)
            host.start()
            try:
                for size in options.sizes:
                    results.append(bench_size(size, options.rounds, site, drive))
            finally:
                host.stop()
    finally:
        drive.close()
    if options.json:
        options.json.write_text(json.dumps(results, indent=1) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
