"""What the end-to-end tests share besides fixtures: the repository's facts and tools."""
import io
import os
import re
import shutil
import subprocess
import sys
import zipfile
from pathlib import Path

REPO = Path(__file__).resolve().parents[2]
# The product version has one source, the project line of the top CMakeLists.txt.
PRODUCT_VERSION = re.search(r"project\(OrvaneKellSetup VERSION ([0-9.]+)",
                            (REPO / "CMakeLists.txt").read_text()).group(1)
BUILD = Path(os.environ.get("SETUP_BUILD_DIR", REPO / "build" / "windows"))
# The Windows test programs the end-to-end tests borrow as stand-ins (clients, uninstallers).
BUILD_TESTS = BUILD / "tests"
FIXTURES = REPO / "tests" / "fixtures"
SIGNING_KEY = FIXTURES / "test-only-dev-signing-key.pem"

sys.path.insert(0, str(REPO / "tools"))
sys.path.insert(0, str(REPO / "tools" / "release_host"))
import make_release  # noqa: E402,F401
import release_host as release_host_module  # noqa: E402,F401


def release_zip(files: dict[str, bytes], method: int = zipfile.ZIP_DEFLATED) -> bytes:
    """A release archive of these files, as the publisher's tools would write it."""
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w", method) as archive:
        for name, data in files.items():
            archive.writestr(name, data)
    return buffer.getvalue()


def tree(folder: Path) -> dict[str, bytes] | None:
    """Every file below the folder with its bytes, or None when the folder is missing."""
    if not folder.exists():
        return None
    return {p.relative_to(folder).as_posix(): p.read_bytes() for p in folder.rglob("*") if p.is_file()}


def short_name(wine, windows_path: str) -> str:
    """The 8.3 form of a path as Wine gives it (it makes one up for every long name)."""
    out = wine.run("cmd", "/c", f"for %I in ({windows_path}) do @echo %~sI", text=True)
    return out.stdout.strip()


UNINSTALL_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\OrvaneKell"


class Installs:
    """Silent installs of releases this test publishes, and what they leave in the prefix."""

    def __init__(self, release_host, wine, setup_exe):
        self.host, self.wine, self.setup_exe = release_host, wine, setup_exe
        self.channel = release_host.new_channel()
        self.env = dict(wine.env)
        self.drive_c = wine.prefix / "drive_c"
        self.desktop = self.drive_c / "users" / os.environ.get("USER", "root") / "Desktop"
        self.programs = (self.drive_c / "users" / os.environ.get("USER", "root") / "AppData" / "Roaming" /
                         "Microsoft" / "Windows" / "Start Menu" / "Programs")

    def publish(self, version, files):
        source = self.host.root / f"{self.channel.replace('/', '-')}-{version}.zip"
        source.write_bytes(release_zip(files))
        make_release.write_release(self.host.root, source, version, SIGNING_KEY, channel=f"{self.channel}/win-x64")

    def run(self, *extra):
        result = subprocess.run(["wine", str(self.setup_exe), "/S", "--feed", f"https://localhost/{self.channel}",
                                 *extra], env=self.env, stdin=subprocess.DEVNULL, capture_output=True,
                                timeout=180)
        assert result.returncode == 0
        return result

    def registry(self):
        out = self.wine.run("reg", "query", UNINSTALL_KEY, text=True)
        values = {}
        for line in out.stdout.splitlines():
            parts = line.strip().split(None, 2)
            if len(parts) >= 2 and parts[1].startswith("REG_"):
                values[parts[0]] = parts[2] if len(parts) == 3 else ""
        return values

    def clear(self, root):
        self.wine.run("reg", "delete", UNINSTALL_KEY, "/f")
        shutil.rmtree(root, ignore_errors=True)
        for folder in (self.desktop, self.programs):
            (folder / "Orvane Kell.lnk").unlink(missing_ok=True)
