"""What the end-to-end tests share besides fixtures: the repository's facts and tools."""
import re
import sys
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
