"""Black-box runs of the real OrvaneKellSetup.exe (development build) under Wine."""
import os
import subprocess
import time
from dataclasses import dataclass
from pathlib import Path

import pytest

from e2e_support import BUILD, FIXTURES, REPO, SIGNING_KEY, Installs, make_release, release_host_module


@dataclass
class Run:
    returncode: int
    seconds: float


class Wine:
    def __init__(self, prefix: Path):
        self.prefix = prefix
        # Wine names Unix files in the locale's charset: only UTF-8 holds every Windows name.
        self.env = dict(os.environ, WINEPREFIX=str(prefix), WINEDEBUG="-all",
                        WINEDLLOVERRIDES="mscoree,mshtml=", LC_ALL="C.UTF-8")

    def run(self, *args, timeout=120, **kwargs):
        return subprocess.run(["wine", *args], env=self.env, stdin=subprocess.DEVNULL,
                              capture_output=True, timeout=timeout, **kwargs)

    def unix_path(self, windows_path: str) -> Path:
        out = subprocess.run(["winepath", "-u", windows_path], env=self.env, capture_output=True,
                             text=True, check=True, stdin=subprocess.DEVNULL)
        return Path(out.stdout.strip())

    def expand(self, variable: str) -> str:
        out = self.run("cmd", "/c", "echo", f"%{variable}%", text=True)
        return out.stdout.strip()


@pytest.fixture(scope="session")
def wine() -> Wine:
    prefix = Path(os.environ.get("SETUP_WINEPREFIX", REPO / "build" / "wineprefix"))
    if not prefix.exists():
        pytest.fail(f"Wine prefix {prefix} missing: run tools/wine_prefix.sh start first")
    return Wine(prefix)


@pytest.fixture(scope="session")
def setup_exe() -> Path:
    exe = Path(os.environ.get("SETUP_EXE", BUILD / "dev" / "OrvaneKellSetup.exe"))
    if not exe.exists():
        pytest.fail(f"{exe} missing: build the windows preset first")
    return exe


@pytest.fixture(scope="session")
def temp_folder(wine) -> Path:
    """The Unix path of the Windows user's temporary folder."""
    return wine.unix_path(wine.expand("TEMP"))


@pytest.fixture
def installs(release_host, wine, setup_exe):
    """Silent installs from a channel of this test's own, into the default root, with the
    root, the entry and the shortcuts cleared before and after."""
    made = Installs(release_host, wine, setup_exe)
    root = made.drive_c / "OrvaneKell"
    made.clear(root)
    yield made
    made.clear(root)


@pytest.fixture
def run_setup(wine, setup_exe):
    def run(*args, timeout=120) -> Run:
        start = time.monotonic()
        result = wine.run(str(setup_exe), *args, timeout=timeout)
        return Run(result.returncode, time.monotonic() - start)
    return run


# --- the test release host -------------------------------------------------------------

import zipfile


def small_archive(path: Path, payload: bytes = b"client") -> Path:
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as archive:
        archive.writestr("Orvane Kell.exe", payload)
    return path


class ReleaseHost:
    """The release host on port 443 (what the development exe talks to), one channel per test."""

    def __init__(self, root: Path, process):
        self.root = root
        self.process = process
        self._channels = 0

    def new_channel(self) -> str:
        self._channels += 1
        return f"patches/t{self._channels}"

    def publish(self, channel: str, version: str = "2.4.0", **kwargs) -> "make_release.Release":
        archive = small_archive(self.root / f"{channel.replace('/', '-')}-{version}.zip")
        return make_release.write_release(self.root, archive, version, SIGNING_KEY,
                                          channel=f"{channel}/win-x64", **kwargs)

    def requests(self, channel: str | None = None) -> list[dict]:
        records = release_host_module.read_log(self.process.log_path, "request")
        if channel is not None:
            records = [r for r in records if r["path"].startswith(f"/{channel}/")]
        return records

    def set_rules(self, rules: list[dict]) -> None:
        self.process.set_rules(rules)


def loopback_binds() -> tuple[str, ...]:
    return ("127.0.0.1", "::1") if Path("/proc/net/if_inet6").exists() else ("127.0.0.1",)


@pytest.fixture(scope="session")
def release_host(tmp_path_factory):
    work = tmp_path_factory.mktemp("release-host")
    root = work / "root"
    root.mkdir()
    process = release_host_module.HostProcess(root, work, port=443, binds=loopback_binds())
    process.start()
    host = ReleaseHost(root, process)
    try:
        yield host
    finally:
        host.process.stop()


@pytest.fixture
def impostor_host(release_host, tmp_path):
    """Serves the same release folder on port 443 with another certificate for one test,
    then puts the real host back."""
    started = []

    def start(certificate: str) -> ReleaseHost:
        release_host.process.stop()
        process = release_host_module.HostProcess(
            release_host.root, tmp_path, port=443, binds=loopback_binds(), name="impostor",
            cert=FIXTURES / f"{certificate}.pem", key=FIXTURES / f"test-only-{certificate}.key.pem")
        process.start()
        started.append(process)
        return ReleaseHost(release_host.root, process)

    yield start
    for process in started:
        process.stop()
    release_host.process.start()


@pytest.fixture
def nginx_site(release_host, tmp_path):
    """Starts Debian's nginx on port 443 serving a site folder of this test's own (optionally
    at a limited rate); the release host steps aside meanwhile and comes back after."""
    from serve_site import NginxSite
    started = []

    def start(limit_rate: str | None = None) -> NginxSite:
        site = tmp_path / "site"
        site.mkdir()
        server = NginxSite(site, tmp_path, limit_rate=limit_rate)
        release_host.process.stop()
        started.append(server)
        server.start()
        return server

    yield start
    for server in started:
        server.stop()
    if started:
        release_host.process.start()
