#!/usr/bin/python3
"""Serves a site folder made by `publish.py release` with Debian's nginx on 127.0.0.1:443.

For a rehearsal on one machine: an exe built for the release host "localhost" and the
development roots installs from it. nginx runs in the foreground with a configuration,
logs and temporary files of its own in a work folder, until Ctrl-C, SIGTERM or SIGHUP, in the
foreground or in the background (`&`), and nginx ends with it. The configuration is
the one a real host needs (a static root, the whole certificate chain; Range answers are
nginx's own), with the development certificate under tests/fixtures.

Usage: /usr/bin/python3 tools/serve_site.py SITE [--work DIR] [--limit-rate 1m]
(port 443: root, or a network namespace of your own: unshare -n)

As a module: NginxSite (the end-to-end tests start and stop it).
"""

from __future__ import annotations

import argparse
import ctypes
import signal
import subprocess
import sys
import tempfile
import time
from pathlib import Path

REPO = Path(__file__).resolve().parent.parent
FIXTURES = REPO / "tests" / "fixtures"

CONFIG = """\
daemon off;
master_process off;
worker_processes 1;
pid {work}/nginx.pid;
error_log {work}/error.log info;
events {{ worker_connections 64; }}
http {{
    types {{ application/json json sig; application/zip zip; }}
    default_type application/octet-stream;
    log_format ranges '$request_method $uri $status range="$http_range" sent=$body_bytes_sent';
    access_log {work}/access.log ranges;
    client_body_temp_path {work}/client_body;
    proxy_temp_path {work}/proxy;
    fastcgi_temp_path {work}/fastcgi;
    uwsgi_temp_path {work}/uwsgi;
    scgi_temp_path {work}/scgi;
    server {{
        listen 127.0.0.1:443 ssl;
        server_name localhost;
        ssl_certificate {cert};
        ssl_certificate_key {key};
        root {site};
        location ~ \\.zip$ {{ {limit_rate} }}
    }}
}}
"""


def _end_with_parent() -> None:
    """In the child before nginx starts: Linux sends it SIGTERM when its parent dies, even
    by SIGKILL, so no nginx outlives the program that started it."""
    PR_SET_PDEATHSIG = 1
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGTERM)


class Stop(Exception):
    pass


def _stop(signum, frame):
    raise Stop(signum)


class NginxSite:
    def __init__(self, site: Path, work: Path, limit_rate: str | None = None,
                 cert: Path = FIXTURES / "localhost.pem", key: Path = FIXTURES / "test-only-localhost.key.pem"):
        self.site, self.work = Path(site).resolve(), Path(work).resolve()
        self.conf = self.work / "nginx.conf"
        self.conf.write_text(CONFIG.format(work=self.work, site=self.site, cert=cert, key=key,
                                           limit_rate=f"limit_rate {limit_rate};" if limit_rate else ""))
        self.process: subprocess.Popen | None = None

    def start(self) -> None:
        (self.work / "nginx.pid").unlink(missing_ok=True)
        self.process = subprocess.Popen(["nginx", "-p", f"{self.work}/", "-c", str(self.conf),
                                         "-e", str(self.work / "error.log")],
                                        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL, preexec_fn=_end_with_parent)
        for _ in range(100):
            if (self.work / "nginx.pid").exists():
                return
            if self.process.poll() is not None:
                break
            time.sleep(0.1)
        self.stop()
        raise RuntimeError(f"nginx did not start: {(self.work / 'error.log').read_text(errors='replace')}")

    def stop(self) -> None:
        if self.process and self.process.poll() is None:
            self.process.send_signal(signal.SIGQUIT)  # graceful: the answers under way end first
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()

    def access_log(self) -> list[str]:
        return (self.work / "access.log").read_text().splitlines()


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("site", type=Path)
    parser.add_argument("--work", type=Path, help="configuration and logs (default: a temporary folder)")
    parser.add_argument("--limit-rate", help="nginx's limit_rate for the archives, e.g. 1m")
    args = parser.parse_args(argv)
    work = args.work or Path(tempfile.mkdtemp(prefix="okell-nginx-"))
    work.mkdir(parents=True, exist_ok=True)
    if not args.site.is_dir():
        print(f"{args.site}: not a folder; give the site folder `publish.py release` wrote", file=sys.stderr)
        return 1
    # Set explicitly: a shell starts a background job with SIGINT ignored.
    for number in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(number, _stop)
    server = NginxSite(args.site, work, args.limit_rate)
    try:
        server.start()
        print(f"serving {server.site} on https://localhost (logs in {work}); Ctrl-C or SIGTERM stops",
              flush=True)
        server.process.wait()
    except Stop:
        pass
    except RuntimeError as error:
        print(error, file=sys.stderr)
        return 1
    finally:
        signal.signal(signal.SIGTERM, signal.SIG_IGN)
        signal.signal(signal.SIGINT, signal.SIG_IGN)
        server.stop()
    return 0


if __name__ == "__main__":
    sys.exit(main())
