"""Client-side helpers for the release host's own tests."""

import http.client
import socket
import ssl
import struct
from pathlib import Path

import release_host

TOOLS = Path(__file__).resolve().parent.parent
FIXTURES = TOOLS.parent / "tests" / "fixtures"


def client_context(cafile: Path = FIXTURES / "dev-roots.pem") -> ssl.SSLContext:
    """What a verifying client trusts: only the given roots, never the system store."""
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    context.load_verify_locations(cafile)
    return context


def connect(host: release_host.HostProcess, name: str = "localhost", timeout: float = 10.0, context=None):
    context = context or client_context()
    return http.client.HTTPSConnection(name, host.port, context=context, timeout=timeout)


class TlsProbe:
    """A TLS client that does its own socket reads, so a test sees how the TCP stream ended.

    Python's TLS layer reports a reset, a bare FIN and a close_notify alike. Here a reset
    is ConnectionResetError from recv, and a close_notify is told from a FIN by arriving
    as a TLS record before the socket reached its end.
    """

    def __init__(self, port: int, server_hostname: str = "localhost", context=None, timeout: float = 5.0):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout)
        self.incoming, self.outgoing = ssl.MemoryBIO(), ssl.MemoryBIO()
        self.at_eof = False
        context = context or client_context()
        self.tls = context.wrap_bio(self.incoming, self.outgoing, server_hostname=server_hostname)
        try:
            self._handshake()
        except (ssl.SSLError, OSError):
            # Deliver our alert, so that the server sees why the handshake ended.
            self._flush()
            self.sock.close()
            raise

    def _handshake(self) -> None:
        while True:
            try:
                self.tls.do_handshake()
                break
            except ssl.SSLWantReadError:
                self._flush()
                if not self._receive():
                    raise ConnectionError("connection closed during the handshake")
        self._flush()

    def _flush(self) -> None:
        data = self.outgoing.read()
        if data:
            self.sock.sendall(data)

    def _receive(self) -> bool:
        data = self.sock.recv(65536)
        if not data:
            self.at_eof = True
            self.incoming.write_eof()
            return False
        self.incoming.write(data)
        return True

    def send(self, data: bytes) -> None:
        self.tls.write(data)
        self._flush()

    def read_to_end(self) -> tuple[bytes, str]:
        """Plaintext up to the end of the stream, and the end: "close_notify", "fin" or "reset"."""
        out = b""
        while True:
            try:
                chunk = self.tls.read(65536)
                if not chunk:
                    return out, "fin" if self.at_eof else "close_notify"
                out += chunk
            except ssl.SSLZeroReturnError:
                return out, "fin" if self.at_eof else "close_notify"
            except ssl.SSLEOFError:
                return out, "fin"
            except ssl.SSLWantReadError:
                self._flush()
                try:
                    self._receive()
                except ConnectionResetError:
                    return out, "reset"

    def read_head(self, body_bytes: int = 0) -> bytes:
        """Plaintext until the answer's head and body_bytes of its body have arrived."""
        out = b""
        while True:
            head, blank, body = out.partition(b"\r\n\r\n")
            if blank and len(body) >= body_bytes:
                return out
            try:
                out += self.tls.read(65536)
            except ssl.SSLWantReadError:
                self._flush()
                if not self._receive():
                    raise ConnectionError("stream ended inside the expected bytes") from None

    def leave(self, how: str) -> None:
        """Gives up on the connection as a client would: "fin", "close_notify" or "reset"."""
        if how == "close_notify":
            try:
                self.tls.unwrap()
            except ssl.SSLWantReadError:
                pass
            self._flush()
        elif how == "reset":
            self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        self.sock.close()

    def close(self) -> None:
        self.sock.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


def exchange(port: int, request: bytes, **kw) -> tuple[bytes, str]:
    with TlsProbe(port, **kw) as probe:
        probe.send(request)
        return probe.read_to_end()
