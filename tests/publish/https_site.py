#!/usr/bin/python3
"""Serves a site folder over https on 127.0.0.1:443 with the development certificate for
localhost, in one of a few manners, and runs `publish.py check` against it.

Run inside a network namespace of its own (port 443 is shared by every test run on the
machine otherwise):

  unshare -n bash -c 'ip link set lo up; exec python3 https_site.py SITE MODE [publish.py args...]'

MODE: plain (serves the files), redirect (latest.json answers 302 to a copy that exists),
partial (every file answers 203, which is a 2xx), big (latest.json is 70,000 bytes, past
the setup's cap), no-list (the file list answers 404), none (no server: nothing listens).
The exit status and output are publish.py's own.
"""

import http.server
import ssl
import subprocess
import sys
import threading
from pathlib import Path

HERE = Path(__file__).resolve().parent
REPO = HERE.parents[1]
FIXTURES = REPO / "tests" / "fixtures"


def handler_for(site: Path, mode: str):
    class Handler(http.server.SimpleHTTPRequestHandler):
        def __init__(self, *args, **kwargs):
            super().__init__(*args, directory=str(site), **kwargs)

        def log_message(self, *args):
            pass

        def do_GET(self):
            if mode == "redirect" and self.path.endswith("/latest.json"):
                self.send_response(302)
                self.send_header("Location", self.path.replace("/latest.json", "/moved/latest.json"))
                self.send_header("Content-Length", "0")
                self.end_headers()
                return
            if mode == "big" and self.path.endswith("/latest.json"):
                self.send_response(200)
                self.send_header("Content-Length", "70000")
                self.end_headers()
                self.wfile.write(b" " * 70000)
                return
            if mode == "no-list" and self.path.endswith(".files.json"):
                self.send_error(404)
                return
            if mode == "partial":
                data = (site / self.path.lstrip("/")).read_bytes()
                self.send_response(203)
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                self.wfile.write(data)
                return
            super().do_GET()

    return Handler


def main() -> int:
    site, mode, publish_args = Path(sys.argv[1]), sys.argv[2], sys.argv[3:]
    if mode != "none":
        server = http.server.ThreadingHTTPServer(("127.0.0.1", 443), handler_for(site, mode))
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(FIXTURES / "localhost.pem", FIXTURES / "test-only-localhost.key.pem")
        server.socket = context.wrap_socket(server.socket, server_side=True)
        threading.Thread(target=server.serve_forever, daemon=True).start()
    checked = subprocess.run([sys.executable, str(REPO / "tools" / "publish.py"), "check", *publish_args])
    return checked.returncode


if __name__ == "__main__":
    sys.exit(main())
