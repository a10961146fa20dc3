#!/usr/bin/python3
"""Benchmark: the development exe's whole silent install (manifest check, download, SHA-256
check, extraction, the swap into the app folder and the setup copy) against the native tools
doing the download, check and extraction (curl, sha256sum, unzip), side by side in one run,
for each archive size given. Prints ours / native for the time, where the exe's time goes,
and the exe's peak memory.

Usage (as root, port 443 free, the windows preset built, DISPLAY set or Xvfb available):
    /usr/bin/python3 tools/bench_install.py [SIZE_MIB ...]      (default: 64 256)

The exe runs `/S --dir C:\\bench-N --feed https://localhost/patches/bench-N`: custom
directory mode, so no shortcuts and no uninstall entry, and each run starts from an empty
folder. A run counts only when its setup log ends in "installed 2.4.0" and the app folder
holds every file of the archive. Memory is read from Linux's view of the Wine
process: VmHWM (peak resident, Wine's own libraries included) and the peak of RssAnon
(the process's private memory) sampled every 20 ms.
"""
import os
import shutil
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
PREFIX = REPO / "build" / "wineprefix"
CA = REPO / "tests" / "fixtures" / "dev-roots.pem"
MIB = 1 << 20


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


def run_exe(channel: str, root: Path, archive_size: int, archive_files: int) -> dict:
    shutil.rmtree(root, ignore_errors=True)
    partial = root / ".download"
    staging = root / ".staging"
    app = root / "Orvane Kell"
    marks = {}
    peak_hwm = peak_anon = 0
    windows_root = "C:\\" + root.name
    start = time.monotonic()
    process = subprocess.Popen(["wine", str(EXE), "/S", "--dir", windows_root, "--feed",
                                f"https://localhost/{channel}"], env=wine_env(), stdin=subprocess.DEVNULL,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    while process.poll() is None:
        now = time.monotonic() - start
        for pid in setup_process_ids():
            peak_hwm = max(peak_hwm, status_kib(pid, "VmHWM"))
            peak_anon = max(peak_anon, status_kib(pid, "RssAnon"))
        files = list(partial.glob("*.partial")) if partial.exists() else []
        if "downloaded" not in marks and files and files[0].stat().st_size >= archive_size:
            marks["downloaded"] = now
        if "verified" not in marks and staging.exists():
            marks["verified"] = now
        if "extracted" not in marks and app.exists():  # the staging folder renamed into place
            marks["extracted"] = now
        time.sleep(0.02)
    marks["ended"] = time.monotonic() - start
    log = (root / "setup.log").read_text().splitlines()
    assert log[-1].endswith("installed 2.4.0"), log[-1]
    installed = sum(1 for path in app.rglob("*") if path.is_file())
    assert installed == archive_files, f"{installed} files installed of {archive_files}"
    return {"marks": marks, "hwm_mib": peak_hwm / 1024, "anon_mib": peak_anon / 1024}


def run_native(url: str, work: Path, digest: str) -> float:
    shutil.rmtree(work, ignore_errors=True)
    work.mkdir(parents=True)
    start = time.monotonic()
    subprocess.run(["curl", "-sSf", "--cacert", str(CA), "-o", str(work / "a.zip"), url], check=True)
    out = subprocess.run(["sha256sum", str(work / "a.zip")], check=True, capture_output=True, text=True)
    assert out.stdout.split()[0] == digest
    subprocess.run(["unzip", "-q", "-o", str(work / "a.zip"), "-d", str(work / "x")], check=True)
    return time.monotonic() - start


def main() -> int:
    sizes = [int(a) for a in sys.argv[1:]] or [64, 256]
    if not EXE.exists():
        sys.exit(f"{EXE} missing: build the windows preset first")
    with tempfile.TemporaryDirectory(prefix="bench-install-") as temp:
        temp = Path(temp)
        site = temp / "site"
        site.mkdir()
        host = release_host.HostProcess(site, temp, port=443)
        host.start()
        try:
            for size in sizes:
                channel = f"patches/bench-{size}"  # feeds live under /patches/
                built = time.monotonic()
                release, archive = make_bench_release.write_bench_release(site, "2.4.0", size * MIB,
                                                                    channel=f"{channel}/win-x64")
                print(f"\n{size} MiB release written in {time.monotonic() - built:.1f} s")
                url = f"https://localhost/{channel}/win-x64/{release.archive_url}"
                root = PREFIX / "drive_c" / f"bench-{size}"
                native_work = temp / f"native-{size}"
                # Warm both sides once (page cache, Wine's first start), then measure in turn.
                run_native(url, native_work, release.archive_sha256)
                ours, native = [], []
                for _ in range(3):
                    ours.append(run_exe(channel, root, release.archive_size, archive.files))
                    native.append(run_native(url, native_work, release.archive_sha256))
                best = min(ours, key=lambda r: r["marks"]["ended"])
                marks = best["marks"]
                exe_time, native_time = marks["ended"], min(native)
                print(f"exe {exe_time:.2f} s, native (curl + sha256sum + unzip) {native_time:.2f} s: "
                      f"ours / native = {exe_time / native_time:.2f}")
                downloaded = marks.get("downloaded", 0.0)
                verified = marks.get("verified", downloaded)
                extracted = marks.get("extracted", verified)
                print(f"  exe phases: start + manifest + download {downloaded:.2f} s, verify {verified - downloaded:.2f} s, "
                      f"extract {extracted - verified:.2f} s, swap + setup copy + exit {exe_time - extracted:.2f} s")
                print(f"  exe peak memory: resident {max(r['hwm_mib'] for r in ours):.1f} MiB "
                      f"(Wine's libraries included), private {max(r['anon_mib'] for r in ours):.1f} MiB")
                shutil.rmtree(root, ignore_errors=True)
                shutil.rmtree(native_work, ignore_errors=True)
        finally:
            host.stop()
    return 0


if __name__ == "__main__":
    sys.exit(main())
