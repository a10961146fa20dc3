"""What the end-to-end tests share besides fixtures: the repository's facts and tools."""
import io
import re
import sys
import zipfile
from pathlib import Path

REPO = Path(__file__).resolve().parents[2]
# The product version has one source, the project line of the top CMakeLists.txt.
PRODUCT_VERSION = re.search(r"project\(OrvaneKellSetup VERSION ([0-9.]+)",
                            (REPO / "CMakeLists.txt").read_text()).group(1)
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
