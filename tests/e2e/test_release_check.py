"""The signed release check of the real exe against the release host on port 443."""
import shutil

import pytest

from e2e_support import PRODUCT_VERSION

VERSION = "2.4.0"


@pytest.fixture
def channel(release_host):
    return release_host.new_channel()


@pytest.fixture
def install_dir(wine, request):
    """A custom install directory of this test, as Windows and as Unix path."""
    name = request.node.name.replace("[", "-").replace("]", "").replace("/", "-")
    unix = wine.prefix / "drive_c" / "e2e" / name
    shutil.rmtree(unix, ignore_errors=True)
    yield f"C:\\e2e\\{name}", unix
    shutil.rmtree(unix, ignore_errors=True)


def feed_of(channel):
    return f"https://localhost/{channel}"


def request_paths(release_host, channel):
    return [r["path"] for r in release_host.requests(channel)]


def manifest_path(channel):
    return f"/{channel}/win-x64/latest.json"


def archive_path(channel, release):
    return f"/{channel}/win-x64/{release.archive_url}"


def test_signed_manifest_leads_to_the_install_step(run_setup, release_host, channel, install_dir):
    release = release_host.publish(channel, VERSION)
    windows_dir, unix_dir = install_dir
    assert run_setup("/S", "--dir", windows_dir, "--feed", feed_of(channel)).returncode == 0

    # The archive is asked for only once the signed manifest was accepted.
    assert request_paths(release_host, channel) == [manifest_path(channel), manifest_path(channel) + ".sig",
                                                    archive_path(channel, release)]
    lines = (unix_dir / "setup.log").read_text().splitlines()
    archive = f"https://localhost/{channel}/win-x64/{release.archive_url}"
    assert [line.split(" ", 1)[1] for line in lines][0] == \
        f"install {VERSION} from {archive} feed https://localhost{manifest_path(channel)}"


def test_requests_carry_exactly_the_setup_headers(run_setup, release_host, channel, install_dir):
    release_host.publish(channel, VERSION)
    run_setup("/S", "--dir", install_dir[0], "--feed", feed_of(channel))
    requests = release_host.requests(channel)
    assert len(requests) == 3  # manifest, signature, archive (a fresh download: no Range)
    for record in requests:
        headers = [(name.lower(), value) for name, value in record["headers"]]
        # WinHTTP adds its own keep-alive header; nothing else may be sent.
        assert sorted(h for h in headers if h[0] != "connection") == sorted([
            ("user-agent", f"OrvaneKellSetup/{PRODUCT_VERSION}"), ("accept", "*/*"), ("host", "localhost")])
        assert record["method"] == "GET"


def tamper_space(release):
    release.manifest_path.write_bytes(release.manifest_path.read_bytes() + b" ")


def tamper_key_id(release):
    text = release.signature_path.read_text().replace("zr-platform-2026-1", "zr-platform-2026-2")
    release.signature_path.write_text(text)


def tamper_signature_padding(release):
    text = release.signature_path.read_text().replace("==", "")
    release.signature_path.write_text(text)


@pytest.mark.parametrize("tamper", [tamper_space, tamper_key_id, tamper_signature_padding])
def test_improperly_signed_manifest_stops_before_any_install_step(run_setup, release_host, channel, install_dir,
                                                                  tamper):
    tamper(release_host.publish(channel, VERSION))
    windows_dir, unix_dir = install_dir
    assert run_setup("/S", "--dir", windows_dir, "--feed", feed_of(channel)).returncode == 0
    assert request_paths(release_host, channel) == [manifest_path(channel), manifest_path(channel) + ".sig"]
    assert not unix_dir.exists()


@pytest.mark.parametrize("extra", [
    {"archive_url": "https://127.0.0.1/other.zip"},      # another origin
    {"archive_url": "http://localhost/x.zip"},           # plain http
    {"archive_size": 0},
    {"schema_version": 2},
])
def test_signed_but_refused_manifest_stops_before_any_install_step(run_setup, release_host, channel, install_dir,
                                                                   extra):
    release_host.publish(channel, VERSION, extra=extra)
    windows_dir, unix_dir = install_dir
    assert run_setup("/S", "--dir", windows_dir, "--feed", feed_of(channel)).returncode == 0
    assert len(request_paths(release_host, channel)) == 2
    assert not unix_dir.exists()


@pytest.mark.parametrize("status", [204, 301, 404, 503])
def test_manifest_answered_with_another_status_ends_before_the_signature(run_setup, release_host, channel,
                                                                         install_dir, status):
    release_host.publish(channel, VERSION)
    rule = {"path": manifest_path(channel), "status": status}
    if status == 301:
        rule["headers"] = [["Location", f"/{channel}/win-x64/elsewhere.json"]]
    release_host.set_rules([rule])
    try:
        assert run_setup("/S", "--dir", install_dir[0], "--feed", feed_of(channel)).returncode == 0
    finally:
        release_host.set_rules([])
    assert request_paths(release_host, channel) == [manifest_path(channel)]
    assert not install_dir[1].exists()


def test_proxy_variables_change_nothing(wine, setup_exe, release_host, channel, install_dir):
    release = release_host.publish(channel, VERSION)
    env = dict(wine.env, http_proxy="http://127.0.0.1:9", https_proxy="http://127.0.0.1:9",
               HTTPS_PROXY="http://127.0.0.1:9", HTTP_PROXY="http://127.0.0.1:9")
    import subprocess
    result = subprocess.run(["wine", str(setup_exe), "/S", "--dir", install_dir[0], "--feed", feed_of(channel)],
                            env=env, stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
    assert result.returncode == 0
    assert request_paths(release_host, channel) == [manifest_path(channel), manifest_path(channel) + ".sig",
                                                    archive_path(channel, release)]
    assert (install_dir[1] / "setup.log").exists()


@pytest.mark.parametrize("certificate", ["rogue-localhost", "other-host", "expired-localhost"])
def test_server_certificate_outside_the_compiled_in_trust_ends_the_run(run_setup, release_host, impostor_host,
                                                                       channel, install_dir, certificate):
    release_host.publish(channel, VERSION)
    impostor = impostor_host(certificate)
    windows_dir, unix_dir = install_dir
    assert run_setup("/S", "--dir", windows_dir, "--feed", feed_of(channel)).returncode == 0
    # Windows cancels the request before its line leaves; Wine still sends the line of the
    # manifest request, but nothing of the answer is used: the signature is never asked
    # for and the run ends before the install root is touched.
    assert request_paths(impostor, channel) in ([], [manifest_path(channel)])
    assert not unix_dir.exists()
