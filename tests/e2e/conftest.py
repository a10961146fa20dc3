"""Black-box runs of the real OrvaneKellSetup.exe (development build) under Wine."""
import os
import subprocess
import time
from dataclasses import dataclass
from pathlib import Path

import pytest

REPO = Path(__file__).resolve().parents[2]
BUILD = Path(os.environ.get("SETUP_BUILD_DIR", REPO / "build" / "windows"))


@dataclass
class Run:
    returncode: int
    seconds: float


class Wine:
    def __init__(self, prefix: Path):
        self.prefix = prefix
        self.env = dict(os.environ, WINEPREFIX=str(prefix), WINEDEBUG="-all",
                        WINEDLLOVERRIDES="mscoree,mshtml=")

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
def run_setup(wine, setup_exe):
    def run(*args, timeout=120) -> Run:
        start = time.monotonic()
        result = wine.run(str(setup_exe), *args, timeout=timeout)
        return Run(result.returncode, time.monotonic() - start)
    return run
