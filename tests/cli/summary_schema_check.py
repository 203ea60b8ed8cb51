#!/usr/bin/env python3
"""Every summary brennick-cli writes validates against docs/summary.schema.json:
the --json output of SMTP and HTTP runs against servers of this script on
loopback, the last line of --out, and the last line of a merge, whole and
--partial. In each, finished = succeeded + failed and started = finished +
active.

usage: summary_schema_check.py BRENNICK_CLI SCHEMA
Exit 0 when every check passes, 77 when python3-jsonschema is missing outside CI.
"""
import functools
import http.server
import json
import os
import socket
import socketserver
import ssl
import subprocess
import sys
import tempfile
import threading

failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAILED: " + what)


class Smtp(socketserver.StreamRequestHandler):
    """Accepts every message; a QUIT, or the client's close, ends the session."""

    def handle(self):
        self.wfile.write(b"220 ready\r\n")
        in_data = False
        for line in self.rfile:
            if in_data:
                if line == b".\r\n":
                    in_data = False
                    self.wfile.write(b"250 queued\r\n")
                continue
            verb = line[:4].upper()
            if verb == b"QUIT":
                self.wfile.write(b"221 bye\r\n")
                return
            in_data = verb == b"DATA"
            self.wfile.write(b"354 go on\r\n" if in_data else b"250 ok\r\n")


class Quiet(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


class Servers:
    """An SMTP and an HTTP server on loopback, each on a thread of its own."""

    def __init__(self, root):
        socketserver.ThreadingTCPServer.allow_reuse_address = True
        self.smtp = socketserver.ThreadingTCPServer(("127.0.0.1", 0), Smtp)
        self.web = http.server.ThreadingHTTPServer(
            ("127.0.0.1", 0), functools.partial(Quiet, directory=root))
        for server in (self.smtp, self.web):
            server.daemon_threads = True
            threading.Thread(target=server.serve_forever, daemon=True).start()

    def close(self):
        for server in (self.smtp, self.web):
            server.shutdown()
            server.server_close()

    def address(self, server):
        return "127.0.0.1:%d" % server.server_address[1]


def https_server(work, root):
    """An HTTPS server on loopback with a self-signed certificate; none without openssl."""
    cert, key = os.path.join(work, "cert.pem"), os.path.join(work, "key.pem")
    made = subprocess.run(
        ["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
         "-nodes", "-keyout", key, "-out", cert, "-days", "2", "-subj", "/CN=localhost"],
        capture_output=True)
    if made.returncode != 0:
        return None
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    server = http.server.ThreadingHTTPServer(
        ("127.0.0.1", 0), functools.partial(Quiet, directory=root))
    server.socket = context.wrap_socket(server.socket, server_side=True)
    server.daemon_threads = True
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def run(cli, args):
    return subprocess.run([cli] + args, capture_output=True, text=True, timeout=60)


def last_line(path):
    with open(path, encoding="utf-8") as f:
        lines = f.read().splitlines()
    return json.loads(lines[-1]) if lines else {}


def check_summary(validator, summary, label):
    errors = sorted(validator.iter_errors(summary), key=lambda e: list(e.absolute_path))
    for e in errors[:5]:
        check(False, "%s: %s at %s" % (label, e.message, "/".join(map(str, e.absolute_path))))
    if not isinstance(summary, dict) or errors:
        return
    check(summary["finished"] == summary["succeeded"] + summary["failed"],
          "%s: finished %d = succeeded %d + failed %d" % (
              label, summary["finished"], summary["succeeded"], summary["failed"]))
    check(summary["started"] == summary["finished"] + summary["active"],
          "%s: started %d = finished %d + active %d" % (
              label, summary["started"], summary["finished"], summary["active"]))


def check_run(cli, validator, args, out, label, exit_code=0):
    """A run with --json and --out: both summaries valid, and the same."""
    done = run(cli, args + ["--json", "--out", out])
    check(done.returncode == exit_code,
          "%s: exit %d, got %d: %s" % (label, exit_code, done.returncode, done.stderr[-400:]))
    try:
        printed = json.loads(done.stdout)
    except ValueError:
        check(False, "%s: --json printed no JSON object: %r" % (label, done.stdout[-400:]))
        return
    check_summary(validator, printed, label + " --json")
    line = last_line(out)
    check_summary(validator, line, label + " --out")
    head = {key: line.pop(key, None) for key in ("type", "run", "shard")}
    check(head["type"] == "summary", "%s: the last line of --out is its summary" % label)
    check(line == printed, "%s: the summary of --out is the one --json prints" % label)
    return printed


def check_merge(cli, validator, args, label, missing):
    done = run(cli, ["merge"] + args)
    check(done.returncode == 0, "%s: exit 0, got %d: %s" % (label, done.returncode, done.stderr))
    lines = done.stdout.splitlines()
    summary = json.loads(lines[-1]) if lines else {}
    check_summary(validator, summary, label)
    check(summary.get("shard") == "merged", "%s: its shard is merged" % label)
    check(summary.get("missing_shards", []) == missing,
          "%s: missing shards %s, want %s" % (label, summary.get("missing_shards"), missing))
    return summary


def main():
    cli, schema_path = sys.argv[1], sys.argv[2]
    try:
        import jsonschema
    except ImportError:
        print("python3-jsonschema is missing")
        return 1 if os.environ.get("CI") == "true" else 77
    with open(schema_path, encoding="utf-8") as f:
        schema = json.load(f)
    jsonschema.Draft202012Validator.check_schema(schema)
    validator = jsonschema.Draft202012Validator(schema)

    with tempfile.TemporaryDirectory() as work:
        root = os.path.join(work, "www")
        os.makedirs(root)
        with open(os.path.join(root, "1k.dat"), "wb") as f:
            f.write(b"x" * 1024)
        urls = os.path.join(work, "urls")
        with open(urls, "w", encoding="utf-8") as f:
            f.write("/1k.dat\n/1k.dat\n/missing\n")
        message = os.path.join(work, "m.eml")
        with open(message, "w", encoding="utf-8") as f:
            f.write("Subject: x\r\n\r\nbody\r\n")
        servers = Servers(root)
        try:
            smtp = ["smtp", "--server", servers.address(servers.smtp), "--file-a", message,
                    "--count-a", "20", "--count-b", "0", "--count-c", "0", "--threads", "4",
                    "--pause", "0", "--multi-cpu", "--timeout", "5000"]
            check_run(cli, validator, smtp, os.path.join(work, "smtp.jsonl"), "smtp")

            web = ["http", "--host", servers.address(servers.web), "--pause", "0",
                   "--threads", "4", "--timeout", "5000"]
            # One item in three answered 404: errors and statuses to describe.
            summary = check_run(cli, validator, web + ["--urls", urls, "--count", "30"],
                                os.path.join(work, "http.jsonl"), "http")
            check(summary is not None and summary.get("http_status", {}).get("404") == 10,
                  "http: 10 items of 404")
            # An open loop with a ramp, judged by limits.
            check_run(cli, validator,
                      web + ["--uri", "/1k.dat", "--rate", "200", "--count", "40", "--ramp",
                             "100ms", "--max-p99", "60000", "--max-error-rate", "100"],
                      os.path.join(work, "paced.jsonl"), "paced http")

            # Bound but not listening: every connect is refused, and the run stalls.
            with socket.socket() as closed:
                closed.bind(("127.0.0.1", 0))
                refused = check_run(
                    cli, validator,
                    ["http", "--host", "127.0.0.1:%d" % closed.getsockname()[1], "--count", "5",
                     "--threads", "1", "--pause", "0", "--max-failures", "3"],
                    os.path.join(work, "refused.jsonl"), "refused http", exit_code=1)
            check(refused is not None and refused["failure_codes"].get("10061", 0) > 0 and
                  refused["failure_codes"]["10061"] == refused["refused_connects"],
                  "refused http: the refused connects by their code")

            # Over TLS, resuming: the handshakes and the resumed ones.
            secure = https_server(work, root)
            if secure is not None:
                try:
                    resumed = check_run(
                        cli, validator,
                        ["http", "--host", "127.0.0.1:%d" % secure.server_address[1], "--tls",
                         "--tls-resume", "--uri", "/1k.dat", "--count", "10", "--threads", "1",
                         "--pause", "0", "--timeout", "5000"],
                        os.path.join(work, "https.jsonl"), "https")
                    check(resumed is not None and resumed.get("tls") == {"handshakes": 10,
                                                                         "resumed": 9},
                          "https: 10 handshakes, 9 resumed")
                finally:
                    secure.shutdown()
                    secure.server_close()

            shards = []
            for shard in ("1/2", "2/2"):
                shards.append(os.path.join(work, "shard-%s.jsonl" % shard[0]))
                check_run(cli, validator,
                          web + ["--urls", urls, "--count", "30", "--run-id", "00000000cafe0002",
                                 "--shard", shard], shards[-1], "shard " + shard)
            merged = check_merge(cli, validator, shards, "merge", [])
            check("partial" not in merged, "merge: a whole merge is not partial")
            check(merged.get("test", {}).get("shards") == 2, "merge: test.shards is 2")
            partial = check_merge(cli, validator, ["--partial", shards[0]], "merge --partial", [2])
            check(partial.get("partial") is True, "merge --partial: it says partial")
        finally:
            servers.close()
    if failures:
        return 1
    print("every summary is valid against " + schema_path)
    return 0


if __name__ == "__main__":
    sys.exit(main())
