#!/usr/bin/env python3
"""The live line of a run against a loopback HTTP server that answers 404 to
everything: with standard error on a pseudo-terminal of 80 (and of 50)
columns, every line it rewrites fits the terminal and shows the failures and
their most frequent kind while the run goes on; --quiet shows none; off a
terminal it is one whole line at a time.

usage: live_line_check.py BRENNICK_CLI
Exit 0 when every check passes.
"""
import fcntl
import http.server
import os
import re
import select
import struct
import subprocess
import sys
import termios
import threading
import time

failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAILED: " + what)


class NotFound(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"

    def do_GET(self):
        body = b"not here"
        self.send_response(404)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


def run_on_terminal(cli, args, columns):
    """The run's standard error as the terminal got it, and its exit code."""
    master, slave = os.openpty()
    fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 24, columns, 0, 0))
    child = subprocess.Popen([cli] + args, stdin=subprocess.DEVNULL,
                             stdout=subprocess.DEVNULL, stderr=slave)
    os.close(slave)
    seen = b""
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline:
        ready, _, _ = select.select([master], [], [], deadline - time.monotonic())
        if not ready:
            break
        try:
            more = os.read(master, 4096)
        except OSError:  # EIO: the child's end is closed
            break
        if not more:
            break
        seen += more
    os.close(master)
    try:
        code = child.wait(timeout=30)
    except subprocess.TimeoutExpired:
        child.kill()
        code = None
    return seen.decode("utf-8", "replace"), code


def main():
    cli = sys.argv[1]
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), NotFound)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    host = "127.0.0.1:%d" % server.server_address[1]
    # Paced, so that the run lasts some ticks whatever the machine.
    args = ["http", "--host", host, "--uri", "/missing", "--count", "300", "--threads", "4",
            "--rate", "200", "--timeout", "5000"]

    for columns in (80, 50):
        text, code = run_on_terminal(cli, args, columns)
        check(code == 1, "%d columns: a run of 404s exits 1, not %s" % (columns, code))
        check("\n" not in text.rstrip("\r\n"),
              "%d columns: one line rewritten in place: %r" % (columns, text[:400]))
        lines = [re.sub(r"\x1b\[K", "", part) for part in re.split(r"[\r\n]+", text) if part]
        check(len(lines) >= 3, "%d columns: a line each tick: %r" % (columns, lines))
        for line in lines:
            check(len(line) <= columns, "%d columns: %d wide: %r" % (columns, len(line), line))
        live = lines[:-1]
        failing = [line for line in live if re.search(r"failed [1-9]", line)]
        check(failing, "%d columns: the failures show live: %r" % (columns, live))
        if columns == 80:
            check(all("top HTTP 404" in line for line in failing),
                  "80 columns: beside them their most frequent kind: %r" % failing)
        check(lines and lines[-1].endswith("Failed"),
              "%d columns: the last line ends with the state: %r" % (columns, lines[-1:]))

    text, code = run_on_terminal(cli, args + ["--quiet"], 80)
    check(code == 1 and text == "", "--quiet: no live line: %r (exit %s)" % (text[:200], code))

    piped = subprocess.run([cli] + args, stdin=subprocess.DEVNULL, capture_output=True,
                           timeout=60, text=True)
    check("\r" not in piped.stderr and piped.stderr.endswith("\n"),
          "off a terminal: whole lines: %r" % piped.stderr[:400])
    check(all("failed" in line for line in piped.stderr.splitlines()),
          "off a terminal: every line shows the failed: %r" % piped.stderr)

    server.shutdown()
    if failures:
        print("%d check(s) failed" % len(failures))
        return 1
    print("every check passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
