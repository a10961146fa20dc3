import base64
import http.client
import os
import socket
import ssl
import subprocess
import sys
import threading
import time
from pathlib import Path

import pytest

import release_host
from host_testing import FIXTURES, TlsProbe, client_context, connect, exchange

BLOB = bytes(i * 7 % 251 for i in range(1000))
HOST_SCRIPT = Path(release_host.__file__).resolve()


def get(host, target, headers=None, timeout=10.0):
    conn = connect(host, timeout=timeout)
    try:
        conn.request("GET", target, headers=headers or {})
        response = conn.getresponse()
        return response, response.read()
    finally:
        conn.close()


def requests_for(host, target):
    return [r for r in host.records() if r["target"] == target]


def wait_for(predicate, timeout=5.0):
    deadline = time.monotonic() + timeout
    while not (result := predicate()):
        if time.monotonic() > deadline:
            return result
        time.sleep(0.02)
    return result


def response_to(host, target):
    """The host's own account of its answer, which it writes once the answer is over."""
    [request] = requests_for(host, target)

    def find():
        return [r for r in host.records("response") if (r["conn"], r["seq"]) == (request["conn"], request["seq"])]

    [response] = wait_for(find)
    return response


def split_answer(raw: bytes) -> tuple[str, list[tuple[str, str]], bytes]:
    head, _, body = raw.partition(b"\r\n\r\n")
    status_line, *lines = head.decode("latin-1").split("\r\n")
    return status_line, [tuple(line.split(": ", 1)) for line in lines], body


# ---------------------------------------------------------------- serving


@pytest.mark.parametrize(
    "target, content_type, content",
    [
        ("/blob.bin", "application/octet-stream", BLOB),
        ("/sub/doc.json", "application/json", b'{"a": 1}\n'),
        ("/sub/doc.json?query=ignored", "application/json", b'{"a": 1}\n'),
    ],
)
def test_serves_files_whole(host, rules, target, content_type, content):
    response, body = get(host, target)
    assert (response.status, body) == (200, content)
    assert response.getheader("Content-Length") == str(len(content))
    assert response.getheader("Content-Type") == content_type
    assert response.getheader("Content-Range") is None


@pytest.mark.parametrize(
    "range_header, status, content_range, window",
    [
        ("bytes=0-", 206, "bytes 0-999/1000", (0, 1000)),
        ("bytes=400-", 206, "bytes 400-999/1000", (400, 1000)),
        ("bytes=400-409", 206, "bytes 400-409/1000", (400, 410)),
        ("bytes=999-", 206, "bytes 999-999/1000", (999, 1000)),
        ("bytes=990-5000", 206, "bytes 990-999/1000", (990, 1000)),
        ("bytes=1000-", 416, "bytes */1000", (0, 0)),
        ("bytes=2000-2100", 416, "bytes */1000", (0, 0)),
        # Forms this host does not implement are ignored, which HTTP allows.
        ("bytes=-100", 200, None, (0, 1000)),
        ("bytes=5-3", 200, None, (0, 1000)),
        ("bytes=0-1,5-6", 200, None, (0, 1000)),
        ("items=0-", 200, None, (0, 1000)),
    ],
)
def test_range_requests(host, rules, range_header, status, content_range, window):
    response, body = get(host, "/blob.bin", {"Range": range_header})
    assert response.status == status
    assert response.getheader("Content-Range") == content_range
    assert body == BLOB[window[0] : window[1]]
    assert response.getheader("Content-Length") == str(len(body))


@pytest.fixture(scope="module")
def escape_targets(served_root):
    """A file beside the served folder, and a link from inside the folder to it."""
    (served_root.parent / "outside.txt").write_text("secret")
    (served_root / "link").symlink_to(served_root.parent, target_is_directory=True)


@pytest.mark.parametrize(
    "target",
    [
        "/missing.bin",
        "/sub",
        "/sub/",
        "/../outside.txt",
        "/%2e%2e/outside.txt",
        "/sub/%2E%2E/%2e%2e/outside.txt",
        "/sub/..%2f..%2foutside.txt",
        "/link/outside.txt",
        "/blob.bin%00",
        "/%ff",
    ],
)
def test_nothing_outside_the_root_or_missing_is_served(host, rules, escape_targets, target):
    response, body = get(host, target)
    assert response.status == 404
    assert b"secret" not in body


def test_only_get_is_served(host, rules):
    conn = connect(host)
    conn.request("POST", "/blob.bin", body=b"")
    response = conn.getresponse()
    assert response.status == 405
    assert response.getheader("Allow") == "GET"


def test_logs_every_header_in_received_order_with_exact_names(host, rules):
    conn = connect(host)
    conn.putrequest("GET", "/blob.bin?exact-headers", skip_host=True, skip_accept_encoding=True)
    sent = [
        ("user-agent", "ReleaseHostTest/1.0"),
        ("X-Mixed-CASE", "a  b\t c"),
        ("Host", f"localhost:{host.port}"),
        ("Accept", "*/*"),
        ("Range", "bytes=10-"),
    ]
    for name, value in sent:
        conn.putheader(name, value)
    conn.endheaders()
    assert conn.getresponse().read() == BLOB[10:]
    [record] = requests_for(host, "/blob.bin?exact-headers")
    assert record["method"] == "GET"
    assert record["path"] == "/blob.bin"
    assert record["version"] == "HTTP/1.1"
    assert [tuple(h) for h in record["headers"]] == sent


def test_request_is_logged_before_the_answer_is_sent(host, rules):
    rules([{"path": "/blob.bin", "delay_head_seconds": 2.0}])
    conn = connect(host)
    conn.request("GET", "/blob.bin?early-log")
    assert wait_for(lambda: requests_for(host, "/blob.bin?early-log"), timeout=1.5)
    assert conn.getresponse().read() == BLOB


def test_keep_alive_and_connection_close(host, rules):
    conn = connect(host)
    for target in ("/blob.bin?keep-1", "/sub/doc.json?keep-2"):
        conn.request("GET", target)
        conn.getresponse().read()
    first, second = (requests_for(host, t)[0] for t in ("/blob.bin?keep-1", "/sub/doc.json?keep-2"))
    assert first["conn"] == second["conn"]
    assert (first["seq"], second["seq"]) == (0, 1)

    # The host must close by itself, or read_to_end would time out.
    raw, end = exchange(host.port, b"GET /sub/doc.json HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n")
    status, headers, body = split_answer(raw)
    assert status == "HTTP/1.1 200 OK" and ("Connection", "close") in headers
    assert (body, end) == (b'{"a": 1}\n', "close_notify")


@pytest.mark.parametrize(
    "request_bytes, status",
    [
        (b"GET /blob.bin\r\n\r\n", 400),
        (b"GET /blob.bin HTTP/1.1\r\nNo-Colon\r\n\r\n", 400),
        (b"GET /blob.bin HTTP/1.1\r\nBad Name: x\r\n\r\n", 400),
        (b"GET /blob.bin HTTP/1.1\r\nA: b\r\n folded\r\n\r\n", 400),
        (b"GET /blob.bin HTTP/2.0\r\n\r\n", 505),
        (b"GET /blob.bin HTTP/1.1\r\nX: " + b"a" * 9000 + b"\r\n\r\n", 431),
        (b"GET /blob.bin HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello", 400),
        (b"GET /blob.bin HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 400),
    ],
)
def test_malformed_requests_are_refused_and_the_connection_closed(host, rules, request_bytes, status):
    raw, end = exchange(host.port, request_bytes)
    assert raw.startswith(f"HTTP/1.1 {status} ".encode())
    assert end in ("close_notify", "fin")


# ---------------------------------------------------------------- fault rules


@pytest.mark.parametrize(
    "rule, status, headers, body",
    [
        ({"status": 204}, 204, {"Content-Length": None}, b""),
        ({"status": 301, "headers": [["Location", "https://localhost/x"]]}, 301, {"Location": "https://localhost/x"}, b""),
        ({"status": 302, "headers": [["Location", "/sub/doc.json"]]}, 302, {"Location": "/sub/doc.json"}, b""),
        ({"status": 404, "body": "gone\n"}, 404, {"Content-Length": "5"}, b"gone\n"),
        ({"status": 503, "body": "busy", "headers": [["Retry-After", "1"]]}, 503, {"Retry-After": "1"}, b"busy"),
        ({"status": 200, "headers": [["Content-Type", "text/html"]]}, 200, {"Content-Type": "text/html"}, b""),
    ],
)
def test_status_rules_replace_the_file(host, rules, rule, status, headers, body):
    rules([{"path": "/blob.bin", **rule}])
    response, received = get(host, "/blob.bin", {"Range": "bytes=10-"})
    assert (response.status, received) == (status, body)
    for name, value in headers.items():
        assert response.getheader(name) == value
    assert len(response.getheaders()) == len({n.lower() for n, _ in response.getheaders()})


def test_rule_headers_replace_defaults_to_announce_a_false_length(host, rules):
    rules([{"path": "/sub/doc.json", "headers": [["Content-Length", "4"]]}])
    raw, _ = exchange(host.port, b"GET /sub/doc.json HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n")
    _, headers, body = split_answer(raw)
    assert [v for n, v in headers if n == "Content-Length"] == ["4"]
    assert body == b'{"a": 1}\n'


SIXTY_FOUR_K = bytes(i % 256 for i in range(65537))


@pytest.mark.parametrize(
    "rule, range_header, status, expected",
    [
        ({"body": "x" * 65536}, None, 200, b"x" * 65536),
        ({"body_base64": base64.b64encode(SIXTY_FOUR_K).decode()}, None, 200, SIXTY_FOUR_K),
        ({"body": "0123456789"}, "bytes=4-", 206, b"456789"),
        ({"body": "0123456789"}, "bytes=10-", 416, b""),
    ],
)
def test_body_override_is_served_like_a_file(host, rules, rule, range_header, status, expected):
    rules([{"path": "/blob.bin", **rule}])
    response, body = get(host, "/blob.bin", {"Range": range_header} if range_header else {})
    assert (response.status, body) == (status, expected)
    assert response.getheader("Content-Length") == str(len(expected))


FILL = b"\x5a"
BIG = (bytes(range(256)) * 16384)


@pytest.mark.parametrize(
    "target, rule, range_header, status, content_range, expected",
    [
        ("/blob.bin", {"extra_bytes": 24}, None, 200, None, BLOB + FILL * 24),
        ("/blob.bin", {"extra_bytes": 24}, "bytes=990-", 206, "bytes 990-1023/1024", BLOB[990:] + FILL * 24),
        ("/blob.bin", {"extra_bytes": 24}, "bytes=1010-1015", 206, "bytes 1010-1015/1024", FILL * 6),
        ("/blob.bin", {"extra_bytes": 24}, "bytes=1024-", 416, "bytes */1024", b""),
        ("/blob.bin", {"extra_bytes": 3, "body": "abc"}, "bytes=2-", 206, "bytes 2-5/6", b"cZZZ"),
        # Filler longer than one block of the file reader, after a file of several blocks.
        ("/big.bin", {"extra_bytes": 70000}, None, 200, None, BIG + FILL * 70000),
    ],
)
def test_extra_bytes_lengthen_the_resource(host, rules, target, rule, range_header, status, content_range, expected):
    rules([{"path": target, **rule}])
    response, body = get(host, target, {"Range": range_header} if range_header else {})
    assert response.status == status
    assert response.getheader("Content-Range") == content_range
    assert response.getheader("Content-Length") == str(len(expected))
    assert body == expected


@pytest.mark.parametrize(
    "target, rule, range_header, status, content_range, expected",
    [
        # A 206 to a request that asked for no range, whole and with a consistent Content-Range.
        ("/blob.bin", {"resource_status": 206}, None, 206, "bytes 0-999/1000", BLOB),
        ("/blob.bin", {"resource_status": 206}, "bytes=100-", 206, "bytes 100-999/1000", BLOB[100:]),
        ("/blob.bin", {"resource_status": 206, "extra_bytes": 10}, None, 206, "bytes 0-1009/1010", BLOB + FILL * 10),
        ("/blob.bin", {"resource_status": 206, "body": ""}, None, 206, "bytes */0", b""),
        # A 200 that carries only the part asked for.
        ("/blob.bin", {"resource_status": 200}, "bytes=100-", 200, "bytes 100-999/1000", BLOB[100:]),
        ("/blob.bin", {"resource_status": 500}, None, 500, None, BLOB),
        ("/missing.bin", {"resource_status": 206}, None, 404, None, b"not found\n"),
    ],
)
def test_resource_status_keeps_the_resource_as_body(
    host, rules, target, rule, range_header, status, content_range, expected
):
    rules([{"path": target, **rule}])
    response, body = get(host, target, {"Range": range_header} if range_header else {})
    assert (response.status, body) == (status, expected)
    assert response.getheader("Content-Range") == content_range
    assert response.getheader("Content-Length") == str(len(expected))


def test_chunked_answer_announces_no_length(host, rules):
    rules([{"path": "/blob.bin", "body": "y" * 65537, "chunked": True}])
    response, body = get(host, "/blob.bin")
    assert response.getheader("Transfer-Encoding") == "chunked"
    assert response.getheader("Content-Length") is None
    assert body == b"y" * 65537


@pytest.mark.parametrize(
    "rule, range_header, status, content_range, window",
    [
        ({"ignore_range": True}, "bytes=100-", 200, None, (0, 1000)),
        # The window moves, so the length is what the client expects and only the content is wrong.
        ({"range_shift": -40}, "bytes=100-", 206, "bytes 60-959/1000", (60, 960)),
        ({"range_shift": 5}, "bytes=100-109", 206, "bytes 105-114/1000", (105, 115)),
        ({"range_shift": -500}, "bytes=100-", 206, "bytes 0-499/1000", (0, 500)),
        ({"range_shift": 10}, "bytes=995-", 206, "bytes 999-999/1000", (999, 1000)),
        ({"force_416": True}, "bytes=0-", 416, "bytes */1000", (0, 0)),
        ({"force_416": True}, None, 416, "bytes */1000", (0, 0)),
    ],
)
def test_range_faults(host, rules, rule, range_header, status, content_range, window):
    rules([{"path": "/blob.bin", **rule}])
    response, body = get(host, "/blob.bin", {"Range": range_header} if range_header else {})
    assert response.status == status
    assert response.getheader("Content-Range") == content_range
    assert body == BLOB[window[0] : window[1]]


def test_delayed_head(host, rules):
    rules([{"path": "/blob.bin", "delay_head_seconds": 0.6}])
    conn = connect(host)
    started = time.monotonic()
    conn.request("GET", "/blob.bin")
    response = conn.getresponse()
    assert time.monotonic() - started >= 0.55
    assert response.read() == BLOB


def test_stall_mid_body_then_continue(host, rules):
    rules([{"path": "/blob.bin", "stall_seconds": 1.0, "stall_after_bytes": 100}])
    conn = connect(host)
    conn.request("GET", "/blob.bin")
    response = conn.getresponse()
    started = time.monotonic()
    first = response.read(100)
    assert time.monotonic() - started < 0.7
    rest = response.read()
    assert time.monotonic() - started >= 0.95
    assert first + rest == BLOB


def test_stall_after_head_outlasts_a_read_timeout(host, rules):
    rules([{"path": "/blob.bin", "stall_seconds": 3.0}])
    conn = connect(host, timeout=0.5)
    conn.request("GET", "/blob.bin")
    response = conn.getresponse()
    assert response.status == 200
    with pytest.raises(TimeoutError):
        response.read()


@pytest.mark.parametrize(
    "rule, head_first, body_bytes",
    [
        ({"stall_seconds": 60}, True, 0),
        ({"stall_seconds": 60, "stall_after_bytes": 100}, True, 100),
        ({"delay_head_seconds": 60}, False, 0),
    ],
)
@pytest.mark.parametrize("how", ["fin", "close_notify", "reset"])
def test_answer_held_back_ends_when_the_client_gives_up(host, rules, rule, head_first, body_bytes, how):
    rules([{"path": "/blob.bin", **rule}])
    target = f"/blob.bin?gives-up-{time.monotonic_ns()}"
    with TlsProbe(host.port) as probe:
        probe.send(f"GET {target} HTTP/1.1\r\nHost: localhost\r\n\r\n".encode())
        if head_first:
            _, _, body = split_answer(probe.read_head(body_bytes))
            assert body == BLOB[:body_bytes]
        else:
            assert wait_for(lambda: requests_for(host, target))
        # The client's read timeout runs out here.
        time.sleep(0.3)
        probe.leave(how)
    [request] = requests_for(host, target)
    response = response_to(host, target)
    assert (response["outcome"], response["body_bytes"]) == ("client_gone", body_bytes)
    assert response["time"] - request["time"] < 5
    assert get(host, "/sub/doc.json", timeout=5)[0].status == 200


def test_trickle_keeps_every_read_inside_a_timeout_shorter_than_the_body(host, rules):
    rules([{"path": "/sub/doc.json", "trickle_seconds": 0.15}])
    conn = connect(host, timeout=0.6)
    conn.request("GET", "/sub/doc.json")
    response = conn.getresponse()
    started = time.monotonic()
    body = b""
    while byte := response.read(1):
        body += byte
    assert body == b'{"a": 1}\n'
    assert time.monotonic() - started >= 8 * 0.15


def test_rate_spreads_the_body_over_the_time_it_allows(host, rules):
    # 1000 bytes at 2000 B/s: about half a second, in pieces a client sees arrive over that time.
    rules([{"path": "/blob.bin", "rate_bytes_per_second": 2000}])
    conn = connect(host, timeout=5)
    conn.request("GET", "/blob.bin")
    response = conn.getresponse()
    started = time.monotonic()
    first = response.read(100)
    at_first = time.monotonic() - started
    body = first + response.read()
    elapsed = time.monotonic() - started
    assert body == BLOB
    assert at_first < 0.2
    assert 0.4 <= elapsed < 2.0
    conn.close()
    # Ranges are throttled the same way, and the rule leaves other paths at full speed.
    rules([{"path": "/blob.bin", "rate_bytes_per_second": 1000}])
    started = time.monotonic()
    response, body = get(host, "/blob.bin", {"Range": "bytes=800-"})
    assert (response.status, body) == (206, BLOB[800:])
    assert 0.15 <= time.monotonic() - started < 1.5
    started = time.monotonic()
    assert get(host, "/sub/doc.json")[0].status == 200
    assert time.monotonic() - started < 0.5


@pytest.mark.parametrize(
    "rule, body_bytes, end, outcome",
    [
        ({"cut_after_bytes": 100}, 100, "fin", "cut"),
        ({"cut_after_bytes": 0}, 0, "fin", "cut"),
        ({"reset_after_bytes": 100}, 100, "reset", "reset"),
        ({"reset_after_bytes": 0}, 0, "reset", "reset"),
        ({"reset_before_head": True}, None, "reset", "reset"),
        # Past the end: the whole body goes out, then the connection ends anyway.
        ({"cut_after_bytes": 5000}, 1000, "fin", "cut"),
    ],
)
def test_connection_ends_early(host, rules, rule, body_bytes, end, outcome):
    rules([{"path": "/blob.bin", **rule}])
    target = f"/blob.bin?ends-early-{time.monotonic_ns()}"
    raw, how = exchange(host.port, f"GET {target} HTTP/1.1\r\nHost: localhost\r\n\r\n".encode())
    assert how == end
    if body_bytes is None:
        assert raw == b""
    else:
        status, headers, body = split_answer(raw)
        assert status == "HTTP/1.1 200 OK" and ("Content-Length", "1000") in headers
        assert body == BLOB[:body_bytes]
    assert response_to(host, target)["outcome"] == outcome


@pytest.mark.parametrize("rule, end", [("reset_after_bytes", "reset"), ("cut_after_bytes", "fin")])
def test_early_end_delivers_every_byte_before_it_to_a_slow_reader(host, rules, rule, end):
    # Megabytes still queued in the host when the reader is slow: a reset must not drop them.
    rules([{"path": "/big.bin", rule: 3_000_000}])
    with TlsProbe(host.port, timeout=30) as probe:
        probe.send(b"GET /big.bin HTTP/1.1\r\nHost: localhost\r\n\r\n")
        time.sleep(1.0)
        raw, how = probe.read_to_end()
    _, _, body = split_answer(raw)
    assert (len(body), how) == (3_000_000, end)
    assert body == (bytes(range(256)) * 16384)[:3_000_000]


def test_cut_off_body_is_an_incomplete_read_for_http_clients(host, rules):
    rules([{"path": "/blob.bin", "cut_after_bytes": 300}])
    with pytest.raises(http.client.IncompleteRead) as failure:
        get(host, "/blob.bin")
    assert failure.value.partial == BLOB[:300]


@pytest.mark.parametrize(
    "rule_list, range_header, status, expected",
    [
        ([{"when_range": True, "force_416": True}], "bytes=100-", 416, b""),
        ([{"when_range": True, "force_416": True}], None, 200, BLOB),
        ([{"when_range": True, "status": 503, "body": "busy"}], "bytes=0-", 503, b"busy"),
        # Any Range field makes a request ranged, also one that the host would ignore.
        ([{"when_range": True, "status": 503, "body": "busy"}], "bytes=-100", 503, b"busy"),
        ([{"when_range": False, "status": 503}], None, 503, b""),
        ([{"when_range": False, "status": 503}], "bytes=100-", 206, BLOB[100:]),
        # A rule that does not match gives way to the next one for the path.
        ([{"when_range": True, "status": 503}, {"status": 404, "body": "x"}], None, 404, b"x"),
    ],
)
def test_rules_for_requests_with_or_without_range(host, rules, rule_list, range_header, status, expected):
    rules([{"path": "/blob.bin", **rule} for rule in rule_list])
    response, body = get(host, "/blob.bin", {"Range": range_header} if range_header else {})
    assert (response.status, body) == (status, expected)


@pytest.mark.parametrize(
    "rule_list, ranges, statuses",
    [
        ([{"times": 2, "status": 503}], [None, None, None], [503, 503, 200]),
        # Used up, the rule gives way to the next one for the path.
        ([{"times": 1, "status": 503}, {"status": 404}], [None, None, None], [503, 404, 404]),
        # Only requests that the rule matches use it up.
        ([{"times": 1, "when_range": True, "status": 503}], [None, "bytes=10-", "bytes=10-", None], [200, 503, 206, 200]),
        ([{"times": 1, "cut_after_bytes": 10}, {"times": 1, "status": 503}], [None, None, None], ["cut", 503, 200]),
    ],
)
def test_times_limits_a_rule_to_the_first_matching_requests(host, rules, rule_list, ranges, statuses):
    rules([{"path": "/blob.bin", **rule} for rule in rule_list])
    seen = []
    # Each request on a connection of its own: the count is the host's, not a connection's.
    for range_header in ranges:
        try:
            seen.append(get(host, "/blob.bin", {"Range": range_header} if range_header else {})[0].status)
        except http.client.IncompleteRead:
            seen.append("cut")
    assert seen == statuses


def test_times_restarts_when_the_rules_are_written_again(host, rules):
    rule = [{"path": "/blob.bin", "times": 1, "status": 503}]
    rules(rule)
    assert [get(host, "/blob.bin")[0].status for _ in range(2)] == [503, 200]
    rules(rule)
    assert [get(host, "/blob.bin")[0].status for _ in range(2)] == [503, 200]


def test_times_holds_for_concurrent_requests(host, rules):
    rules([{"path": "/blob.bin", "times": 5, "status": 503}])
    clients = 24
    start = threading.Barrier(clients)
    statuses = []

    def client():
        conn = connect(host)
        conn.connect()
        start.wait()
        conn.request("GET", "/blob.bin")
        statuses.append(conn.getresponse().status)
        conn.close()

    threads = [threading.Thread(target=client) for _ in range(clients)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join(30)
    assert sorted(statuses) == [200] * (clients - 5) + [503] * 5


def test_rules_are_read_again_for_every_request(host, rules):
    rules([{"path": "/blob.bin", "status": 503}])
    assert get(host, "/blob.bin")[0].status == 503
    assert get(host, "/sub/doc.json")[0].status == 200
    rules([])
    assert get(host, "/blob.bin")[0].status == 200


@pytest.mark.parametrize(
    "content, complaint",
    [
        ("{not json", "not JSON"),
        ("[]", '{"rules": [...]}'),
        ('{"rules": [{"path": "/blob.bin", "stauts": 503}]}', "stauts"),
        ('{"rules": [{"path": "blob.bin"}]}', "path"),
        ('{"rules": [{"path": "/blob.bin", "status": "503"}]}', "status"),
        ('{"rules": [{"path": "/blob.bin", "status": 100}]}', "status"),
        ('{"rules": [{"path": "/blob.bin", "stall_seconds": -1}]}', "stall_seconds"),
        ('{"rules": [{"path": "/blob.bin", "cut_after_bytes": true}]}', "cut_after_bytes"),
        ('{"rules": [{"path": "/blob.bin", "cut_after_bytes": 1, "reset_after_bytes": 1}]}', "cannot be combined"),
        ('{"rules": [{"path": "/blob.bin", "headers": [["Bad\\r\\nName", "x"]]}]}', "unusable header"),
        ('{"rules": [{"path": "/blob.bin", "body_base64": "not base64!"}]}', "body_base64"),
        ('{"rules": [{"path": "/blob.bin", "extra_bytes": 0}]}', "extra_bytes"),
        ('{"rules": [{"path": "/blob.bin", "rate_bytes_per_second": 0}]}', "rate_bytes_per_second"),
        ('{"rules": [{"path": "/blob.bin", "rate_bytes_per_second": 9, "trickle_seconds": 1}]}', "cannot be combined"),
        ('{"rules": [{"path": "/blob.bin", "times": 0}]}', "times"),
        ('{"rules": [{"path": "/blob.bin", "times": true}]}', "times"),
        ('{"rules": [{"path": "/blob.bin", "times": 1.5}]}', "times"),
        ('{"rules": [{"path": "/blob.bin", "when_range": 1}]}', "when_range"),
        ('{"rules": [{"path": "/blob.bin", "resource_status": 100}]}', "resource_status"),
        ('{"rules": [{"path": "/blob.bin", "resource_status": 206, "status": 206}]}', "cannot be combined"),
        ('{"rules": [{"path": "/blob.bin", "resource_status": 206, "force_416": true}]}', "cannot be combined"),
        ('{"rules": [{"path": "/blob.bin", "status": 503, "extra_bytes": 1}]}', "cannot be combined"),
        ('{"rules": [{"path": "/blob.bin"}, {"path": "/x", "bad": 1}]}', "rule 1"),
    ],
)
def test_broken_rules_fail_loudly(host, rules, content, complaint):
    tmp = host.rules_path.with_name("broken.tmp")
    tmp.write_text(content)
    os.replace(tmp, host.rules_path)
    response, body = get(host, "/sub/doc.json")
    assert response.status == 500
    assert complaint in body.decode()
    assert complaint in host.records("rules_error")[-1]["error"]


# ---------------------------------------------------------------- certificates


@pytest.mark.parametrize("server_hostname", ["localhost", "127.0.0.1", "::1"])
def test_development_certificate_is_trusted_for_every_loopback_name(host, server_hostname):
    request = b"GET /sub/doc.json HTTP/1.1\r\nConnection: close\r\n\r\n"
    raw, _ = exchange(host.port, request, server_hostname=server_hostname)
    assert raw.startswith(b"HTTP/1.1 200 ")


@pytest.mark.parametrize(
    "cert, verify_code, verify_message, sound_with",
    [
        # Each certificate has one flaw; the last column proves it has no other.
        ("rogue-localhost", 20, "unable to get local issuer certificate", ("rogue-root-ca.pem", "localhost")),
        ("other-host", 62, "Hostname mismatch", ("dev-roots.pem", "other.invalid")),
        ("expired-localhost", 10, "certificate has expired", None),
    ],
)
def test_negative_certificates_fail_verification_for_their_reason(
    served_root, tmp_path, cert, verify_code, verify_message, sound_with
):
    key = FIXTURES / f"test-only-{cert}.key.pem"
    with release_host.HostProcess(served_root, tmp_path, cert=FIXTURES / f"{cert}.pem", key=key) as bad:
        with pytest.raises(ssl.SSLCertVerificationError) as failure:
            TlsProbe(bad.port, "localhost")
        assert failure.value.verify_code == verify_code
        assert verify_message in failure.value.verify_message
        assert wait_for(lambda: bad.records("tls_error"))
        assert bad.records() == []
        if sound_with is not None:
            cafile, name = sound_with
            context = client_context(FIXTURES / cafile)
            request = b"GET /blob.bin HTTP/1.1\r\nConnection: close\r\n\r\n"
            raw, _ = exchange(bad.port, request, server_hostname=name, context=context)
            assert raw.startswith(b"HTTP/1.1 200 ")


# ---------------------------------------------------------------- process


def run_host(*args, timeout=10):
    return subprocess.run([sys.executable, str(HOST_SCRIPT), *args], capture_output=True, text=True, timeout=timeout)


@pytest.mark.parametrize("address", ["0.0.0.0", "::", "192.0.2.1", "localhost"])
def test_refuses_to_listen_beyond_loopback(tmp_path, address):
    result = run_host("--root", str(tmp_path), "--port", "0", "--bind", address)
    assert result.returncode == 2
    assert "loopback" in result.stderr or "not an IP address" in result.stderr


def ipv6_loopback_available() -> bool:
    try:
        with socket.socket(socket.AF_INET6) as s:
            s.bind(("::1", 0))
        return True
    except OSError:
        return False


@pytest.mark.skipif(not ipv6_loopback_available(), reason="no IPv6 loopback here")
def test_default_listens_on_both_loopback_addresses(served_root, tmp_path):
    with release_host.HostProcess(served_root, tmp_path, binds=()) as both:
        for address in ("127.0.0.1", "::1"):
            conn = http.client.HTTPSConnection(address, both.port, context=client_context(), timeout=5)
            conn.request("GET", "/sub/doc.json")
            assert conn.getresponse().read() == b'{"a": 1}\n'
            conn.close()


def test_sigterm_ends_the_host_promptly_even_while_it_stalls(served_root, tmp_path):
    stalled = release_host.HostProcess(served_root, tmp_path).start()
    stalled.set_rules([{"path": "/blob.bin", "stall_seconds": 600}])
    outcome = {}

    def client():
        try:
            outcome["body"] = get(stalled, "/blob.bin", timeout=30)[1]
        except Exception as e:  # the host going away mid-body is the point
            outcome["error"] = e

    thread = threading.Thread(target=client)
    thread.start()
    assert wait_for(lambda: stalled.records())
    started = time.monotonic()
    assert stalled.stop() == 0
    assert time.monotonic() - started < 5
    thread.join(10)
    assert "error" in outcome
    assert not stalled.ready_path.exists()
