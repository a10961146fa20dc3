import sys
from pathlib import Path

import pytest

HERE = Path(__file__).resolve().parent
for folder in (HERE, HERE.parent):
    if str(folder) not in sys.path:
        sys.path.insert(0, str(folder))

import release_host  # noqa: E402


@pytest.fixture(scope="module")
def served_root(tmp_path_factory) -> Path:
    root = tmp_path_factory.mktemp("root")
    (root / "blob.bin").write_bytes(bytes(i * 7 % 251 for i in range(1000)))
    (root / "big.bin").write_bytes(bytes(range(256)) * 16384)
    (root / "sub").mkdir()
    (root / "sub" / "doc.json").write_bytes(b'{"a": 1}\n')
    return root


@pytest.fixture(scope="module")
def host(served_root, tmp_path_factory):
    with release_host.HostProcess(served_root, tmp_path_factory.mktemp("host")) as running:
        yield running


@pytest.fixture
def rules(host):
    """Each test starts without fault rules."""
    host.set_rules([])
    yield host.set_rules
    host.set_rules([])
