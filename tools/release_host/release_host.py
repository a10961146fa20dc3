#!/usr/bin/python3
"""HTTPS release host for the setup's integration and end-to-end tests.

Serves a release folder over TLS on loopback only, logs every request exactly as
received, and misbehaves on purpose where a rules file says so. The rules file is
read again for every request, so a test changes the server's behaviour between two
runs of the setup without restarting it. See README.md beside this file.

Usage: /usr/bin/python3 tools/release_host/release_host.py --root DIR [--port 443]
           [--cert PEM --key PEM] [--log requests.jsonl] [--rules rules.json]
           [--bind 127.0.0.1 --bind ::1] [--ready-file PATH]
"""

from __future__ import annotations

import argparse
import base64
import email.utils
import errno
import fcntl
import http
import ipaddress
import json
import os
import select
import selectors
import signal
import socket
import ssl
import struct
import subprocess
import sys
import termios
import threading
import time
import urllib.parse
from dataclasses import dataclass, field, fields
from pathlib import Path
from typing import Any, Iterator

REPO = Path(__file__).resolve().parents[2]
FIXTURES = REPO / "tests" / "fixtures"
DEFAULT_CERT = FIXTURES / "localhost.pem"
DEFAULT_KEY = FIXTURES / "test-only-localhost.key.pem"
DEFAULT_BINDS = ("127.0.0.1", "::1")

# Bounds that keep a misbehaving client (or test) from tying the host up forever.
MAX_LINE = 8192
MAX_HEAD_BYTES = 65536
MAX_HEADERS = 100
MAX_REQUESTS_PER_CONNECTION = 1000
MAX_CONNECTIONS = 64
IDLE_TIMEOUT = 30.0
HANDSHAKE_TIMEOUT = 10.0
SEND_TIMEOUT = 60.0
DRAIN_TIMEOUT = 30.0
MAX_FAULT_SECONDS = 3600.0
FILE_BLOCK = 65536
# How often a fault wait looks at the stop flag and at the peer.
WAIT_STEP = 0.2
# What extra_bytes appends: one recognisable value, so a client that keeps it shows it.
FILLER = b"\x5a" * FILE_BLOCK

TOKEN_CHARS = frozenset("!#$%&'*+-.^_`|~0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz")


# ---------------------------------------------------------------- rules


class RulesError(ValueError):
    pass


@dataclass(frozen=True)
class Rule:
    path: str
    when_range: bool | None = None
    times: int | None = None
    status: int | None = None
    resource_status: int | None = None
    headers: tuple[tuple[str, str], ...] = ()
    body: bytes | None = None
    chunked: bool = False
    delay_head_seconds: float = 0.0
    stall_seconds: float = 0.0
    stall_after_bytes: int = 0
    trickle_seconds: float = 0.0
    rate_bytes_per_second: int | None = None
    cut_after_bytes: int | None = None
    reset_before_head: bool = False
    reset_after_bytes: int | None = None
    ignore_range: bool = False
    range_shift: int = 0
    force_416: bool = False
    extra_bytes: int = 0

    def matches(self, req: "Request") -> bool:
        if self.path != req.path:
            return False
        return self.when_range is None or self.when_range == bool(req.header_values("Range"))


RULE_KEYS = {f.name for f in fields(Rule)} | {"body_base64"}
SECONDS_KEYS = ("delay_head_seconds", "stall_seconds", "trickle_seconds")
COUNT_KEYS = ("stall_after_bytes", "cut_after_bytes", "reset_after_bytes")
POSITIVE_KEYS = ("times", "extra_bytes", "rate_bytes_per_second")
STATUS_KEYS = ("status", "resource_status")
FLAG_KEYS = ("when_range", "chunked", "reset_before_head", "ignore_range", "force_416")
EXCLUSIVE = (
    ("body", "body_base64"),
    ("cut_after_bytes", "reset_after_bytes"),
    ("trickle_seconds", "rate_bytes_per_second"),
    ("status", "resource_status"),
    ("status", "force_416"),
    ("status", "ignore_range"),
    ("status", "range_shift"),
    ("status", "extra_bytes"),
    ("force_416", "ignore_range"),
    ("force_416", "range_shift"),
    ("force_416", "resource_status"),
)


def is_int(value: Any) -> bool:
    return isinstance(value, int) and not isinstance(value, bool)


def check_header_pair(pair: Any) -> tuple[str, str]:
    if not (isinstance(pair, list) and len(pair) == 2 and all(isinstance(p, str) for p in pair)):
        raise RulesError(f"headers entries must be [name, value] pairs: {pair!r}")
    name, value = pair
    if not name or not set(name) <= TOKEN_CHARS or any(c in value for c in "\r\n\0"):
        raise RulesError(f"unusable header: {pair!r}")
    return name, value


def parse_rule(raw: Any, index: int) -> Rule:
    if not isinstance(raw, dict):
        raise RulesError(f"rule {index}: not an object")
    unknown = set(raw) - RULE_KEYS
    if unknown:
        raise RulesError(f"rule {index}: unknown keys {sorted(unknown)}")
    if not isinstance(raw.get("path"), str) or not raw["path"].startswith("/"):
        raise RulesError(f"rule {index}: path must be a string starting with /")
    for a, b in EXCLUSIVE:
        if a in raw and b in raw:
            raise RulesError(f"rule {index}: {a} and {b} cannot be combined")
    values: dict[str, Any] = {"path": raw["path"]}
    for key in SECONDS_KEYS:
        if key in raw:
            v = raw[key]
            if not (is_int(v) or isinstance(v, float)) or not 0 <= v <= MAX_FAULT_SECONDS:
                raise RulesError(f"rule {index}: {key} must be 0 to {MAX_FAULT_SECONDS:g} seconds")
            values[key] = float(v)
    for key in COUNT_KEYS:
        if key in raw:
            if not is_int(raw[key]) or raw[key] < 0:
                raise RulesError(f"rule {index}: {key} must be a byte count")
            values[key] = raw[key]
    for key in POSITIVE_KEYS:
        if key in raw:
            if not is_int(raw[key]) or raw[key] < 1:
                raise RulesError(f"rule {index}: {key} must be a whole number from 1")
            values[key] = raw[key]
    for key in FLAG_KEYS:
        if key in raw:
            if not isinstance(raw[key], bool):
                raise RulesError(f"rule {index}: {key} must be true or false")
            values[key] = raw[key]
    for key in STATUS_KEYS:
        if key in raw:
            if not is_int(raw[key]) or not 200 <= raw[key] <= 599:
                raise RulesError(f"rule {index}: {key} must be 200 to 599")
            values[key] = raw[key]
    if "range_shift" in raw:
        if not is_int(raw["range_shift"]):
            raise RulesError(f"rule {index}: range_shift must be an integer")
        values["range_shift"] = raw["range_shift"]
    if "headers" in raw:
        if not isinstance(raw["headers"], list):
            raise RulesError(f"rule {index}: headers must be a list of [name, value]")
        values["headers"] = tuple(check_header_pair(p) for p in raw["headers"])
    if "body" in raw:
        if not isinstance(raw["body"], str):
            raise RulesError(f"rule {index}: body must be a string")
        values["body"] = raw["body"].encode("utf-8")
    if "body_base64" in raw:
        try:
            values["body"] = base64.b64decode(raw["body_base64"], validate=True)
        except (TypeError, ValueError) as e:
            raise RulesError(f"rule {index}: body_base64: {e}") from None
    return Rule(**values)


def parse_rules(doc: Any) -> list[Rule]:
    if not isinstance(doc, dict) or set(doc) != {"rules"} or not isinstance(doc["rules"], list):
        raise RulesError('the rules file must be {"rules": [...]}')
    return [parse_rule(raw, i) for i, raw in enumerate(doc["rules"])]


def read_rules_file(path: Path | None) -> tuple[Any, list[Rule]]:
    """The rules and a token that changes whenever the file is replaced or rewritten."""
    if path is None:
        return None, []
    try:
        with path.open("rb") as f:
            # The status of the opened file, so that a replacement in between cannot pair
            # one file's identity with another's content.
            st = os.fstat(f.fileno())
            data = f.read()
    except FileNotFoundError:
        return None, []
    version = (st.st_dev, st.st_ino, st.st_mtime_ns, data)
    try:
        doc = json.loads(data.decode("utf-8"))
    except (UnicodeDecodeError, json.JSONDecodeError) as e:
        raise RulesError(f"not JSON: {e}") from None
    return version, parse_rules(doc)


class RuleBook:
    """Chooses the rule for each request and counts the uses of rules limited by `times`.

    Counts belong to one version of the rules file: a test that writes its rules again
    (even the same ones) starts from zero instead of inheriting an earlier test's uses.
    """

    def __init__(self, path: Path | None) -> None:
        self.path = path
        self._lock = threading.Lock()
        self._version: Any = None
        self._uses: dict[int, int] = {}

    def choose(self, req: "Request") -> tuple[int, Rule] | tuple[None, None]:
        # One lock around reading and counting: concurrent requests must not both take
        # the last use of a rule, nor count against a version that was just replaced.
        with self._lock:
            version, rules = read_rules_file(self.path)
            if version != self._version:
                self._version, self._uses = version, {}
            for index, rule in enumerate(rules):
                if not rule.matches(req):
                    continue
                if rule.times is not None:
                    used = self._uses.get(index, 0)
                    if used >= rule.times:
                        continue
                    self._uses[index] = used + 1
                return index, rule
        return None, None


def write_rules(path: Path | str, rules: list[dict[str, Any]]) -> None:
    """Replaces the rules file atomically, so that the host never reads half of it."""
    path = Path(path)
    tmp = path.with_name(path.name + ".tmp")
    tmp.write_text(json.dumps({"rules": rules}), encoding="utf-8")
    os.replace(tmp, path)


# ---------------------------------------------------------------- request log


class RequestLog:
    def __init__(self, path: Path | None) -> None:
        self._file = path.open("a", encoding="utf-8") if path is not None else None
        self._lock = threading.Lock()

    def write(self, event: str, **record: Any) -> None:
        if self._file is None:
            return
        line = json.dumps({"event": event, "time": time.time(), **record})
        with self._lock:
            self._file.write(line + "\n")
            # Tests read the log while the host keeps running.
            self._file.flush()

    def close(self) -> None:
        if self._file is not None:
            self._file.close()


def read_log(path: Path | str, event: str | None = "request") -> list[dict[str, Any]]:
    """The log's records, only those of one event kind unless event is None."""
    try:
        lines = Path(path).read_text(encoding="utf-8").splitlines()
    except FileNotFoundError:
        return []
    records = [json.loads(line) for line in lines if line]
    return [r for r in records if event is None or r["event"] == event]


# ---------------------------------------------------------------- requests


class BadRequest(Exception):
    def __init__(self, status: int, message: str) -> None:
        super().__init__(message)
        self.status = status


@dataclass
class Request:
    method: str
    target: str
    path: str
    version: str
    headers: list[tuple[str, str]]

    def header_values(self, name: str) -> list[str]:
        return [v for n, v in self.headers if n.lower() == name.lower()]

    def wants_close(self) -> bool:
        tokens = {t.strip().lower() for v in self.header_values("Connection") for t in v.split(",")}
        return self.version != "HTTP/1.1" or "close" in tokens


def read_line(rfile, budget: int) -> bytes:
    line = rfile.readline(min(MAX_LINE, budget) + 1)
    if line and not line.endswith(b"\n"):
        if len(line) > min(MAX_LINE, budget):
            raise BadRequest(431, "request head too large")
        raise BadRequest(400, "connection closed inside the request head")
    return line


def read_request(rfile) -> Request | None:
    """Parses one request head; None when the client closed an idle connection."""
    budget = MAX_HEAD_BYTES
    line = read_line(rfile, budget)
    if not line:
        return None
    budget -= len(line)
    parts = line.rstrip(b"\r\n").decode("latin-1").split(" ")
    if len(parts) != 3 or not parts[1] or not parts[2].startswith("HTTP/"):
        raise BadRequest(400, f"malformed request line {line[:200]!r}")
    method, target, version = parts
    headers: list[tuple[str, str]] = []
    while True:
        line = read_line(rfile, budget)
        budget -= len(line)
        text = line.rstrip(b"\r\n").decode("latin-1")
        if not text:
            break
        if len(headers) == MAX_HEADERS:
            raise BadRequest(431, "too many header fields")
        name, colon, value = text.partition(":")
        if not colon or not name or not set(name) <= TOKEN_CHARS:
            raise BadRequest(400, f"malformed header field {text[:200]!r}")
        headers.append((name, value.strip(" \t")))
    if version not in ("HTTP/1.1", "HTTP/1.0"):
        raise BadRequest(505, f"unsupported version {version}")
    if target.startswith("/"):
        path = target.split("?", 1)[0]
    elif target.lower().startswith(("https://", "http://")):
        path = urllib.parse.urlsplit(target).path or "/"
    else:
        raise BadRequest(400, f"unsupported request target {target[:200]!r}")
    return Request(method, target, path, version, headers)


def resolve_file(root: Path, url_path: str) -> Path | None:
    """The regular file below root that the path names, never one outside it."""
    try:
        decoded = urllib.parse.unquote(url_path, errors="strict")
    except UnicodeDecodeError:
        return None
    segments = [s for s in decoded.split("/") if s]
    if any(s in (".", "..") or "\0" in s or "\\" in s for s in segments):
        return None
    candidate = Path(os.path.realpath(root.joinpath(*segments)))
    if os.path.commonpath([candidate, root]) != str(root) or not candidate.is_file():
        return None
    return candidate


def parse_range(values: list[str]) -> tuple[int, int | None] | None:
    """(first, last or None) of a single bytes range; None where the header is to be ignored."""
    if len(values) != 1:
        return None
    unit, _, ranges = values[0].partition("=")
    if unit.strip().lower() != "bytes" or "," in ranges:
        return None
    first, dash, last = ranges.strip().partition("-")
    if not dash or not first.isdigit() or not (last == "" or last.isdigit()):
        return None
    start, end = int(first), int(last) if last else None
    if end is not None and end < start:
        return None
    return start, end


# ---------------------------------------------------------------- responses


class Body:
    """Payload bytes of one answer: from memory or a file slice, then `filler` bytes of FILLER."""

    def __init__(
        self, data: bytes | None = None, path: Path | None = None, start: int = 0, length: int = 0, filler: int = 0
    ):
        self.data, self.path, self.start, self.filler = data, path, start, filler
        self.content_length = len(data) if data is not None else length
        self.length = self.content_length + filler

    def chunks(self) -> Iterator[bytes]:
        yield from self._content_chunks()
        left = self.filler
        while left > 0:
            block = FILLER[: min(left, len(FILLER))]
            left -= len(block)
            yield block

    def _content_chunks(self) -> Iterator[bytes]:
        if self.data is not None:
            if self.data:
                yield self.data
            return
        with self.path.open("rb") as f:
            f.seek(self.start)
            left = self.content_length
            while left > 0:
                block = f.read(min(FILE_BLOCK, left))
                if not block:
                    raise OSError(f"{self.path} shrank while being served")
                left -= len(block)
                yield block


@dataclass
class Answer:
    status: int
    headers: list[tuple[str, str]] = field(default_factory=list)
    body: Body | None = None
    rule_index: int | None = None
    rule: Rule | None = None


def content_type(path: str) -> str:
    return "application/json" if path.endswith((".json", ".sig")) else "application/octet-stream"


def plain_answer(status: int, text: str) -> Answer:
    data = text.encode("utf-8")
    return Answer(status, [("Content-Type", "text/plain; charset=utf-8")], Body(data))


@dataclass(frozen=True)
class Resource:
    """What a path serves: a file or a rule's body, followed by extra_bytes of filler."""

    content_size: int
    filler: int = 0
    data: bytes | None = None
    path: Path | None = None

    @property
    def size(self) -> int:
        return self.content_size + self.filler

    def slice(self, start: int, length: int) -> Body:
        in_content = max(0, min(start + length, self.content_size) - start)
        filler = length - in_content
        if self.data is not None:
            return Body(self.data[start : start + in_content], filler=filler)
        return Body(path=self.path, start=start, length=in_content, filler=filler)


def find_resource(req: Request, root: Path, rule: Rule) -> Resource | None:
    if rule.body is not None:
        return Resource(len(rule.body), rule.extra_bytes, data=rule.body)
    path = resolve_file(root, req.path)
    if path is None:
        return None
    return Resource(path.stat().st_size, rule.extra_bytes, path=path)


def ranged_answer(req: Request, resource: Resource, rule: Rule) -> Answer:
    size = resource.size
    base = [("Content-Type", content_type(req.path)), ("Accept-Ranges", "bytes")]
    if rule.force_416:
        return Answer(416, base + [("Content-Range", f"bytes */{size}")], Body(b""))
    wanted = None if rule.ignore_range else parse_range(req.header_values("Range"))
    if wanted is None:
        return Answer(200, base, resource.slice(0, size))
    start, end = wanted
    if start >= size:
        return Answer(416, base + [("Content-Range", f"bytes */{size}")], Body(b""))
    end = size - 1 if end is None else min(end, size - 1)
    # The window moves whole, clamped to the resource, so that the length stays as asked.
    start = min(max(0, start + rule.range_shift), size - 1)
    end = max(start, min(size - 1, end + rule.range_shift))
    headers = base + [("Content-Range", f"bytes {start}-{end}/{size}")]
    return Answer(206, headers, resource.slice(start, end - start + 1))


def resource_answer(req: Request, root: Path, rule: Rule | None) -> Answer:
    rule = rule or Rule(path=req.path)
    resource = find_resource(req, root, rule)
    if resource is None:
        return plain_answer(404, "not found\n")
    answer = ranged_answer(req, resource, rule)
    if rule.resource_status is not None:
        answer.status = rule.resource_status
        has_range = any(name == "Content-Range" for name, _ in answer.headers)
        if answer.status == 206 and not has_range:
            # A 206 that a client could take at its word: the whole resource as one range.
            whole = f"bytes 0-{resource.size - 1}/{resource.size}" if resource.size else "bytes */0"
            answer.headers.append(("Content-Range", whole))
    return answer


def rule_answer(rule: Rule) -> Answer:
    body = Body(rule.body or b"")
    return Answer(rule.status, [("Content-Type", "text/plain; charset=utf-8")], body)


def plan_answer(req: Request, root: Path, index: int | None, rule: Rule | None) -> Answer:
    if rule is not None and rule.status is not None:
        answer = rule_answer(rule)
    elif req.method != "GET":
        answer = plain_answer(405, "only GET is served\n")
        answer.headers.append(("Allow", "GET"))
    else:
        answer = resource_answer(req, root, rule)
    answer.rule_index, answer.rule = index, rule
    return answer


def merge_headers(base: list[tuple[str, str]], extra: tuple[tuple[str, str], ...]) -> list[tuple[str, str]]:
    """Rule headers replace same-named defaults, so a test can also announce a false length."""
    replaced = {name.lower() for name, _ in extra}
    return [(n, v) for n, v in base if n.lower() not in replaced] + list(extra)


# ---------------------------------------------------------------- connections


class Stopping(Exception):
    pass


class PeerGone(Exception):
    """The client closed or reset the connection while the host held its answer back."""


class Connection:
    """One accepted TLS connection: a bounded keep-alive loop of requests."""

    def __init__(self, host: "ReleaseHost", raw: socket.socket, client: str, conn_id: int) -> None:
        self.host, self.client, self.id = host, client, conn_id
        # Wrapping takes the descriptor over from the plain socket.
        self.sock: socket.socket = raw
        self.rfile = None
        self.body_sent = 0
        self.pace: Pace | None = None

    def run(self) -> None:
        try:
            self.sock.settimeout(HANDSHAKE_TIMEOUT)
            tls = self.host.context.wrap_socket(self.sock, server_side=True, do_handshake_on_connect=False)
            self.sock = tls
            try:
                tls.do_handshake()
            except (ssl.SSLError, OSError) as e:
                self.host.log.write("tls_error", conn=self.id, client=self.client, error=str(e))
                return
            self.rfile = tls.makefile("rb")
            for seq in range(MAX_REQUESTS_PER_CONNECTION):
                tls.settimeout(IDLE_TIMEOUT)
                if not self.serve_one(seq):
                    return
        except (Stopping, OSError):
            pass
        except Exception as e:  # a fault of this host must show in the log, not vanish with the thread
            self.host.log.write("internal_error", conn=self.id, error=repr(e))
            raise
        finally:
            self.close()

    def close(self) -> None:
        # The reader holds a reference that would keep the descriptor open past close().
        if self.rfile is not None:
            self.rfile.close()
        self.sock.close()

    def shutdown_socket(self, how: int = socket.SHUT_RDWR) -> None:
        # The plain socket call: SSLSocket.shutdown would also drop the TLS state under the other thread.
        try:
            socket.socket.shutdown(self.sock, how)
        except OSError:
            pass

    def wait(self, seconds: float) -> None:
        if seconds > 0 and self.host.stopping.wait(seconds):
            raise Stopping()

    def hold(self, seconds: float) -> None:
        """A fault's pause, ended early when the client gives up.

        A client whose read timeout is shorter than the pause closes the connection; the
        answer ends then, logged as `client_gone`, instead of lingering until the pause is
        over and failing (or seeming to succeed) on a socket nobody reads.
        """
        deadline = time.monotonic() + seconds
        poller = select.poll()
        poller.register(self.sock, select.POLLIN)
        watching = True
        while (left := deadline - time.monotonic()) > 0:
            step = min(left, WAIT_STEP)
            if not watching:
                self.wait(step)
                continue
            events = poller.poll(step * 1000)
            if self.host.stopping.is_set():
                raise Stopping()
            if events:
                self.check_peer_left()
                # Pipelined input, left unread for the next request: the socket stays
                # readable now, so only the clock is watched.
                watching = False

    def check_peer_left(self) -> None:
        """Raises PeerGone where readable input is the client's close or reset."""
        try:
            # Through the TLS layer: a close_notify is only told from data once decrypted.
            pending = self.rfile.peek(1)
        except (ConnectionError, ssl.SSLError):
            raise PeerGone() from None
        if not pending:
            raise PeerGone()

    def serve_one(self, seq: int) -> bool:
        """Answers one request; False when the connection is to be closed now."""
        try:
            req = read_request(self.rfile)
        except BadRequest as e:
            self.host.log.write("bad_request", conn=self.id, seq=seq, client=self.client, error=str(e))
            self.send_answer(plain_answer(e.status, f"{e}\n"), seq, close=True)
            self.close_gracefully()
            return False
        except (socket.timeout, ConnectionError, ssl.SSLError):
            return False
        if req is None:
            self.close_gracefully()
            return False
        self.host.log.write(
            "request",
            conn=self.id,
            seq=seq,
            client=self.client,
            method=req.method,
            target=req.target,
            path=req.path,
            version=req.version,
            headers=[list(h) for h in req.headers],
        )
        # A request body would desynchronise the connection; nothing here needs one.
        lengths = req.header_values("Content-Length")
        has_body = bool(req.header_values("Transfer-Encoding")) or any(v != "0" for v in lengths)
        try:
            index, rule = self.host.rules.choose(req)
        except RulesError as e:
            self.host.log.write("rules_error", conn=self.id, seq=seq, error=str(e))
            answer = plain_answer(500, f"rules file: {e}\n")
        else:
            if has_body:
                answer = plain_answer(400, "request bodies are not accepted\n")
            else:
                answer = plan_answer(req, self.host.root, index, rule)
        close = has_body or req.wants_close() or seq + 1 == MAX_REQUESTS_PER_CONNECTION
        outcome = self.send_answer(answer, seq, close)
        if outcome != "complete":
            return False
        if close:
            self.close_gracefully()
        return not close

    def send_answer(self, answer: Answer, seq: int, close: bool) -> str:
        rule = answer.rule or Rule(path="")
        # Counted as the bytes go out, so that an answer broken off midway logs its true extent.
        self.body_sent = 0
        outcome = "complete"
        try:
            self.sock.settimeout(SEND_TIMEOUT)
            self.hold(rule.delay_head_seconds)
            if rule.reset_before_head:
                outcome = "reset"
                self.reset()
            else:
                body = answer.body
                chunked = rule.chunked and body is not None and answer.status != 204
                self.sock.sendall(self.head(answer, rule, chunked, close))
                if body is not None and answer.status != 204:
                    outcome = self.send_body(body, rule, chunked)
        except Stopping:
            outcome = "stopped"
        except PeerGone:
            outcome = "client_gone"
        except OSError as e:
            outcome = f"client_error: {e}"
        self.host.log.write(
            "response",
            conn=self.id,
            seq=seq,
            status=answer.status,
            body_bytes=self.body_sent,
            outcome=outcome,
            rule=answer.rule_index,
        )
        return outcome

    def head(self, answer: Answer, rule: Rule, chunked: bool, close: bool) -> bytes:
        try:
            reason = http.HTTPStatus(answer.status).phrase
        except ValueError:
            reason = "Unassigned"
        headers = [("Date", email.utils.formatdate(usegmt=True)), ("Server", "release-host")]
        headers += answer.headers
        if answer.status == 204:
            pass
        elif chunked:
            headers.append(("Transfer-Encoding", "chunked"))
        else:
            headers.append(("Content-Length", str(answer.body.length if answer.body else 0)))
        if close:
            headers.append(("Connection", "close"))
        headers = merge_headers(headers, rule.headers)
        lines = [f"HTTP/1.1 {answer.status} {reason}"] + [f"{n}: {v}" for n, v in headers]
        return ("\r\n".join(lines) + "\r\n\r\n").encode("latin-1")

    def send_body(self, body: Body, rule: Rule, chunked: bool) -> str:
        stall_at = rule.stall_after_bytes if rule.stall_seconds > 0 else None
        end_at = rule.cut_after_bytes if rule.cut_after_bytes is not None else rule.reset_after_bytes
        self.pace = Pace(rule.rate_bytes_per_second) if rule.rate_bytes_per_second else None
        for chunk in body.chunks():
            while chunk:
                if self.body_sent == stall_at:
                    self.hold(rule.stall_seconds)
                    stall_at = None
                if self.body_sent == end_at:
                    return self.end_early(rule)
                limit = len(chunk)
                for mark in (stall_at, end_at):
                    if mark is not None and mark > self.body_sent:
                        limit = min(limit, mark - self.body_sent)
                piece, chunk = chunk[:limit], chunk[limit:]
                self.send_piece(piece, rule.trickle_seconds, chunked)
        if self.body_sent == stall_at:
            self.hold(rule.stall_seconds)
        if end_at is not None:
            return self.end_early(rule)
        if chunked:
            self.sock.sendall(b"0\r\n\r\n")
        return "complete"

    def send_piece(self, piece: bytes, trickle_seconds: float, chunked: bool) -> None:
        if trickle_seconds > 0:
            units = [piece[i : i + 1] for i in range(len(piece))]
        elif self.pace is not None:
            units = [piece[i : i + self.pace.step] for i in range(0, len(piece), self.pace.step)]
        else:
            units = [piece]
        for unit in units:
            self.hold(trickle_seconds if self.pace is None else self.pace.wait_before(self.body_sent))
            self.sock.sendall(b"%x\r\n%s\r\n" % (len(unit), unit) if chunked else unit)
            self.body_sent += len(unit)

    def end_early(self, rule: Rule) -> str:
        if rule.cut_after_bytes is not None:
            # FIN without close_notify: the peer sees the stream end short of its length.
            self.shutdown_socket(socket.SHUT_WR)
            return "cut"
        self.drain()
        self.reset()
        return "reset"

    def drain(self) -> None:
        """Waits until the peer acknowledged every byte sent: a reset discards what is still queued."""
        deadline = time.monotonic() + DRAIN_TIMEOUT
        while time.monotonic() < deadline:
            queued = struct.unpack("i", fcntl.ioctl(self.sock.fileno(), termios.TIOCOUTQ, b"\0" * 4))[0]
            if queued == 0:
                return
            self.wait(0.01)

    def reset(self) -> None:
        # Linger with a zero timeout turns close() into an RST.
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        self.close()

    def close_gracefully(self) -> None:
        try:
            self.sock.settimeout(1.0)
            self.sock.unwrap()
        except (OSError, ValueError, AttributeError):
            pass


class Pace:
    """A throttled body: bytes go out in small steps, never ahead of rate × time since the first."""

    STEPS_PER_SECOND = 20

    def __init__(self, rate: int) -> None:
        self.rate = rate
        self.step = max(1, rate // self.STEPS_PER_SECOND)
        self.started = time.monotonic()

    def wait_before(self, sent: int) -> float:
        """How long to wait before sending more, once `sent` bytes are out."""
        return max(0.0, self.started + sent / self.rate - time.monotonic())


# ---------------------------------------------------------------- server


def check_bind_address(text: str) -> str:
    try:
        address = ipaddress.ip_address(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"not an IP address: {text}") from None
    if not address.is_loopback:
        raise argparse.ArgumentTypeError(f"only loopback addresses are served: {text}")
    return str(address)


def format_client(address: tuple) -> str:
    host, port = address[0], address[1]
    return f"[{host}]:{port}" if ":" in host else f"{host}:{port}"


class ReleaseHost:
    def __init__(
        self,
        root: Path,
        cert: Path,
        key: Path,
        log_path: Path | None = None,
        rules_path: Path | None = None,
    ) -> None:
        self.root = Path(os.path.realpath(root))
        self.rules = RuleBook(rules_path)
        self.context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        self.context.minimum_version = ssl.TLSVersion.TLSv1_2
        self.context.load_cert_chain(cert, key)
        self.log = RequestLog(log_path)
        self.stopping = threading.Event()
        self.listeners: list[socket.socket] = []
        self.port = 0
        self._connections: dict[int, Connection] = {}
        self._threads: list[threading.Thread] = []
        self._lock = threading.Lock()
        self._next_id = 0

    def listen(self, binds: list[str], port: int, optional: frozenset[str] = frozenset()) -> None:
        """Binds every address on one port; with port 0 that port is chosen by the first bind."""
        for attempt in range(5):
            try:
                self._bind_all(binds, port, optional)
                return
            except OSError as e:
                self._close_listeners()
                # The ephemeral port of the first address may be taken on the second.
                if port != 0 or e.errno != errno.EADDRINUSE or attempt == 4:
                    raise

    def _bind_all(self, binds: list[str], port: int, optional: frozenset[str]) -> None:
        chosen = port
        for address in binds:
            family = socket.AF_INET6 if ":" in address else socket.AF_INET
            try:
                sock = socket.socket(family, socket.SOCK_STREAM)
            except OSError:
                if address in optional:
                    continue
                raise
            try:
                sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
                if family == socket.AF_INET6:
                    sock.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 1)
                sock.bind((address, chosen))
            except OSError as e:
                sock.close()
                if address in optional and e.errno in (errno.EADDRNOTAVAIL, errno.EAFNOSUPPORT):
                    continue
                raise
            sock.listen(64)
            sock.setblocking(False)
            chosen = sock.getsockname()[1]
            self.listeners.append(sock)
        if not self.listeners:
            raise OSError(errno.EADDRNOTAVAIL, "no address could be bound")
        self.port = chosen

    def serve_until_stopped(self) -> None:
        with selectors.DefaultSelector() as selector:
            for sock in self.listeners:
                selector.register(sock, selectors.EVENT_READ)
            while not self.stopping.is_set():
                for key, _ in selector.select(timeout=0.2):
                    self._accept(key.fileobj)
        self._shutdown()

    def _accept(self, listener: socket.socket) -> None:
        try:
            raw, address = listener.accept()
        except BlockingIOError:
            return
        raw.setblocking(True)
        raw.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        with self._lock:
            self._threads = [t for t in self._threads if t.is_alive()]
            if len(self._connections) >= MAX_CONNECTIONS:
                raw.close()
                return
            self._next_id += 1
            conn = Connection(self, raw, format_client(address), self._next_id)
            self._connections[conn.id] = conn
            thread = threading.Thread(target=self._run_connection, args=(conn,), daemon=True)
            self._threads.append(thread)
        thread.start()

    def _run_connection(self, conn: Connection) -> None:
        try:
            conn.run()
        finally:
            with self._lock:
                self._connections.pop(conn.id, None)

    def _close_listeners(self) -> None:
        for sock in self.listeners:
            sock.close()
        self.listeners = []

    def _shutdown(self) -> None:
        self._close_listeners()
        with self._lock:
            connections = list(self._connections.values())
            threads = list(self._threads)
        for conn in connections:
            conn.shutdown_socket()
        deadline = time.monotonic() + 5.0
        for thread in threads:
            thread.join(max(0.0, deadline - time.monotonic()))
        self.log.close()


def write_ready_file(path: Path, port: int) -> None:
    tmp = path.with_name(path.name + ".tmp")
    tmp.write_text(f"{port}\n", encoding="ascii")
    os.replace(tmp, path)


class HostProcess:
    """The host as a child process, for tests that need a real server beside them.

    Files (ready file, log, rules, console output) go to work_dir unless given.
    """

    def __init__(
        self,
        root: Path | str,
        work_dir: Path | str,
        port: int = 0,
        cert: Path | str = DEFAULT_CERT,
        key: Path | str = DEFAULT_KEY,
        binds: tuple[str, ...] = ("127.0.0.1",),
        log_path: Path | str | None = None,
        rules_path: Path | str | None = None,
        name: str = "release-host",
    ) -> None:
        work_dir = Path(work_dir)
        self.log_path = Path(log_path) if log_path else work_dir / f"{name}.requests.jsonl"
        self.rules_path = Path(rules_path) if rules_path else work_dir / f"{name}.rules.json"
        self.ready_path = work_dir / f"{name}.ready"
        self.output_path = work_dir / f"{name}.out"
        self.command = [sys.executable, str(Path(__file__).resolve()), "--root", str(root)]
        self.command += ["--port", str(port), "--cert", str(cert), "--key", str(key)]
        self.command += ["--log", str(self.log_path), "--rules", str(self.rules_path)]
        self.command += ["--ready-file", str(self.ready_path)]
        for address in binds:
            self.command += ["--bind", address]
        self.process: subprocess.Popen | None = None
        self.port = 0

    def start(self, timeout: float = 15.0) -> "HostProcess":
        self.ready_path.unlink(missing_ok=True)
        with self.output_path.open("wb") as out:
            self.process = subprocess.Popen(
                self.command, stdout=out, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL
            )
        deadline = time.monotonic() + timeout
        while not self.ready_path.exists():
            if self.process.poll() is not None or time.monotonic() > deadline:
                self.stop()
                raise RuntimeError(f"release host did not start: {self.output_path.read_text(errors='replace')}")
            time.sleep(0.02)
        self.port = int(self.ready_path.read_text())
        return self

    def stop(self, timeout: float = 10.0) -> int | None:
        """Ends the host with SIGTERM (SIGKILL after the timeout); its exit code."""
        if self.process is None:
            return None
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(timeout)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        return self.process.returncode

    def __enter__(self) -> "HostProcess":
        return self.start()

    def __exit__(self, *exc: Any) -> None:
        self.stop()

    def url(self, path: str, host: str = "localhost") -> str:
        return f"https://{host}:{self.port}{path}"

    def set_rules(self, rules: list[dict[str, Any]]) -> None:
        write_rules(self.rules_path, rules)

    def records(self, event: str | None = "request") -> list[dict[str, Any]]:
        return read_log(self.log_path, event)


def parse_args(argv: list[str] | None) -> argparse.Namespace:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--root", type=Path, required=True, help="release folder to serve")
    parser.add_argument("--port", type=int, default=443, help="0 picks a free port (default 443)")
    parser.add_argument("--cert", type=Path, default=DEFAULT_CERT, help="server certificate, PEM")
    parser.add_argument("--key", type=Path, default=DEFAULT_KEY, help="server private key, PEM")
    parser.add_argument("--log", type=Path, help="request log, one JSON object a line (appended)")
    parser.add_argument("--rules", type=Path, help="fault rules, JSON, read again for every request")
    parser.add_argument(
        "--bind",
        action="append",
        type=check_bind_address,
        help="loopback address to listen on, repeatable (default 127.0.0.1 and ::1 where available)",
    )
    parser.add_argument("--ready-file", type=Path, help="written with the port once listening")
    args = parser.parse_args(argv)
    if not args.root.is_dir():
        parser.error(f"--root is not a folder: {args.root}")
    if not 0 <= args.port <= 65535:
        parser.error("--port must be 0 to 65535")
    return args


def main(argv: list[str] | None = None) -> int:
    args = parse_args(argv)
    binds = args.bind or list(DEFAULT_BINDS)
    optional = frozenset() if args.bind else frozenset({"::1"})
    host = ReleaseHost(args.root, args.cert, args.key, args.log, args.rules)
    host.listen(binds, args.port, optional)

    def request_stop(signum: int, frame: Any) -> None:
        host.stopping.set()

    signal.signal(signal.SIGTERM, request_stop)
    signal.signal(signal.SIGINT, request_stop)
    addresses = ", ".join(format_client(s.getsockname()) for s in host.listeners)
    print(f"release host serving {host.root} on {addresses}", flush=True)
    if args.ready_file:
        write_ready_file(args.ready_file, host.port)
    try:
        host.serve_until_stopped()
    finally:
        if args.ready_file:
            args.ready_file.unlink(missing_ok=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
