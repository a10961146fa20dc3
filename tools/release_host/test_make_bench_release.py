import base64
import hashlib
import json
import subprocess
import sys
import zipfile

import pytest

import make_bench_release
import sign_release
from host_testing import TOOLS

MIB = 1 << 20


def test_bench_release_is_a_sound_signed_archive_of_the_asked_size(tmp_path):
    out = tmp_path / "site"
    command = [sys.executable, str(TOOLS / "make_bench_release.py"), "--out", str(out), "--version", "9.1.0"]
    command += ["--size-mib", "1", "--feed", "feeds/bench"]
    subprocess.run(command, check=True, capture_output=True)

    folder = out / "feeds" / "bench"
    manifest_bytes = (folder / "latest.json").read_bytes()
    signature = json.loads((folder / "latest.json.sig").read_bytes())["signature"]
    sign_release.load_public_key_b64().verify(base64.b64decode(signature), manifest_bytes)
    manifest = json.loads(manifest_bytes)
    archive = folder / manifest["archive_url"]
    data = archive.read_bytes()
    assert (manifest["version"], manifest["archive_size"], len(data)) == ("9.1.0", MIB, MIB)
    assert manifest["archive_sha256"] == hashlib.sha256(data).hexdigest()

    with zipfile.ZipFile(archive) as zf:
        assert zf.testzip() is None
        infos = zf.infolist()
        files = [i for i in infos if not i.is_dir()]
        assert "Orvane Kell.exe" in zf.namelist()
        assert len(files) >= 200
        assert max(i.filename.count("/") for i in files) >= 3
        # Every folder is an entry of its own, ahead of what it holds.
        written = set()
        for info in infos:
            parent = info.filename.rstrip("/").rpartition("/")[0]
            assert not parent or parent + "/" in written
            written.add(info.filename)
        deflated = [i for i in files if i.compress_type == zipfile.ZIP_DEFLATED]
        stored = [i for i in files if i.compress_type == zipfile.ZIP_STORED]
        assert deflated and stored
        # Both what deflates well and what does not, deflated: the extractor meets both.
        assert any(i.compress_size < i.file_size / 2 for i in deflated)
        assert any(i.compress_size >= i.file_size for i in deflated)


@pytest.mark.parametrize("size", [MIB, MIB + 12345, 400_000])
def test_bench_archive_is_deterministic_and_exact(tmp_path, size):
    first = make_bench_release.write_bench_archive(tmp_path / "a.zip", size)
    make_bench_release.write_bench_archive(tmp_path / "b.zip", size)
    make_bench_release.write_bench_archive(tmp_path / "c.zip", size, seed=2)
    a, b, c = ((tmp_path / name).read_bytes() for name in ("a.zip", "b.zip", "c.zip"))
    assert first.size == len(a) == len(c) == size
    assert a == b
    assert a != c


def test_bench_archive_refuses_a_size_it_cannot_meet(tmp_path):
    with pytest.raises(ValueError):
        make_bench_release.write_bench_archive(tmp_path / "small.zip", 50_000)
