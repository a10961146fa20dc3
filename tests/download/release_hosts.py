#!/usr/bin/python3
"""Starts and stops the release hosts that the HTTP client's Windows tests talk to.

    release_hosts.py start WORK_DIR
    release_hosts.py stop WORK_DIR

`start` serves WORK_DIR/site from five hosts, each on a free port of its own: one per
certificate the tests need, "normal" (development CA, localhost), "rogue" (a CA the client
does not trust), "other" (development CA, other.invalid) and "expired", and "direct", a
second "normal" for the proxy tests, to which no other test holds a pooled connection
that could bypass a proxy. Each host writes
WORK_DIR/NAME.port once it listens, logs to WORK_DIR/NAME.jsonl and reads its rules from
WORK_DIR/NAME.rules.json. The hosts run detached, so that the test run (a Windows program
under Wine) finds them running; `stop` ends them again.
"""

import os
import signal
import subprocess
import sys
import time
from pathlib import Path

REPO = Path(__file__).resolve().parents[2]
HOST = REPO / "tools" / "release_host" / "release_host.py"
FIXTURES = REPO / "tests" / "fixtures"
HOSTS = {
    "normal": "localhost",
    "rogue": "rogue-localhost",
    "other": "other-host",
    "expired": "expired-localhost",
    "direct": "localhost",
}


def stop(work: Path) -> None:
    running = {}
    for name in HOSTS:
        pid_file = work / f"{name}.pid"
        if pid_file.exists():
            running[pid_file] = int(pid_file.read_text())
    for pid in running.values():
        try:
            os.kill(pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
    deadline = time.monotonic() + 10
    for pid_file, pid in running.items():
        while alive(pid) and time.monotonic() < deadline:
            time.sleep(0.05)
        if alive(pid):
            os.kill(pid, signal.SIGKILL)
        pid_file.unlink()


def alive(pid: int) -> bool:
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    return True


def start(work: Path) -> None:
    stop(work)
    (work / "site").mkdir(parents=True, exist_ok=True)
    for name, cert in HOSTS.items():
        for suffix in (".port", ".jsonl", ".rules.json"):
            (work / f"{name}{suffix}").unlink(missing_ok=True)
        command = [
            sys.executable, str(HOST), "--root", str(work / "site"), "--port", "0",
            "--cert", str(FIXTURES / f"{cert}.pem"), "--key", str(FIXTURES / f"test-only-{cert}.key.pem"),
            "--log", str(work / f"{name}.jsonl"), "--rules", str(work / f"{name}.rules.json"),
            "--ready-file", str(work / f"{name}.port"),
        ]
        with (work / f"{name}.out").open("wb") as out:
            process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT,
                                       start_new_session=True)
        (work / f"{name}.pid").write_text(str(process.pid))
    deadline = time.monotonic() + 20
    for name in HOSTS:
        while not (work / f"{name}.port").exists():
            if time.monotonic() > deadline:
                stop(work)
                sys.exit(f"release host {name} did not start: {(work / f'{name}.out').read_text(errors='replace')}")
            time.sleep(0.05)
    print("release hosts:", ", ".join(f"{name} {(work / f'{name}.port').read_text().strip()}" for name in HOSTS))


def main() -> int:
    if len(sys.argv) != 3 or sys.argv[1] not in ("start", "stop"):
        print(__doc__, file=sys.stderr)
        return 2
    work = Path(sys.argv[2]).resolve()
    work.mkdir(parents=True, exist_ok=True)
    start(work) if sys.argv[1] == "start" else stop(work)
    return 0


if __name__ == "__main__":
    sys.exit(main())
