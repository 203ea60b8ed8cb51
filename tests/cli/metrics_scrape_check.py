#!/usr/bin/env python3
"""What --metrics-listen serves while a run lasts, checked by Prometheus' own
tools: promtool takes the text format, the OpenMetrics page ends in # EOF, and
a private Prometheus on loopback (its own configuration and storage in a
temporary folder, a scrape a second) scrapes a run against an HTTP server of
this script and then holds its series. Once the run has ended the port is
closed.

usage: metrics_scrape_check.py BRENNICK_CLI
Exit 0 when every check passes, 77 when Prometheus is not installed outside CI.
"""
import functools
import http.server
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse
import urllib.request

RUN_ID = "scrape-check"
failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAILED: " + what)


class Quiet(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def get(url, accept=None, timeout=10):
    request = urllib.request.Request(url, headers={"Accept": accept} if accept else {})
    with urllib.request.urlopen(request, timeout=timeout) as reply:
        return reply.headers.get("Content-Type", ""), reply.read().decode()


def wait_until(condition, seconds):
    """Asks `condition` again and again until it holds or `seconds` pass."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        value = condition()
        if value:
            return value
        time.sleep(0.2)
    return None


def accepts(port):
    try:
        socket.create_connection(("127.0.0.1", port), timeout=1).close()
        return True
    except OSError:
        return False


def start_run(cli, web_port):
    """The run, on a metrics port that was free a moment ago: another try on another port
    when it was taken since."""
    for _ in range(5):
        port = free_port()
        run = subprocess.Popen(
            [cli, "http", "--host", "127.0.0.1:%d" % web_port, "--uri", "/1k.bin",
             "--rate", "50", "--duration", "12s", "--threads", "4", "--timeout", "5000",
             "--run-id", RUN_ID, "--json", "--metrics-listen", "127.0.0.1:%d" % port],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        if wait_until(lambda: accepts(port) or run.poll() is not None, 10) and run.poll() is None:
            return run, port
        run.kill()
        run.communicate()
    return None, None


def start_prometheus(folder, target_port):
    config = os.path.join(folder, "prometheus.yml")
    with open(config, "w") as f:
        f.write("global:\n  scrape_interval: 1s\n  scrape_timeout: 1s\n"
                "scrape_configs:\n  - job_name: brennick\n"
                "    static_configs:\n      - targets: ['127.0.0.1:%d']\n" % target_port)
    for _ in range(5):
        port = free_port()
        log = open(os.path.join(folder, "prometheus.log"), "w")
        prometheus = subprocess.Popen(
            ["prometheus", "--config.file=" + config,
             "--storage.tsdb.path=" + os.path.join(folder, "data"),
             "--web.listen-address=127.0.0.1:%d" % port],
            stdout=log, stderr=subprocess.STDOUT)
        ready = lambda: prometheus.poll() is not None or (
            accepts(port) and get("http://127.0.0.1:%d/-/ready" % port, timeout=2)[1])
        if wait_until(ready, 30) and prometheus.poll() is None:
            return prometheus, port
        prometheus.kill()
        prometheus.wait()
    return None, None


def query(port, promql):
    url = "http://127.0.0.1:%d/api/v1/query?query=%s" % (port, urllib.parse.quote(promql))
    try:
        reply = json.loads(get(url)[1])
    except (OSError, ValueError):
        return []
    return reply.get("data", {}).get("result", []) if reply.get("status") == "success" else []


def main():
    if len(sys.argv) != 2:
        print(__doc__)
        return 2
    cli = sys.argv[1]
    if not shutil.which("promtool") or not shutil.which("prometheus"):
        print("promtool or prometheus is not installed (Debian package prometheus)")
        return 1 if os.environ.get("CI") == "true" else 77

    with tempfile.TemporaryDirectory() as folder:
        root = os.path.join(folder, "www")
        os.mkdir(root)
        with open(os.path.join(root, "1k.bin"), "wb") as f:
            f.write(b"x" * 1024)
        web = http.server.ThreadingHTTPServer(
            ("127.0.0.1", 0), functools.partial(Quiet, directory=root))
        web.daemon_threads = True
        threading.Thread(target=web.serve_forever, daemon=True).start()

        run, metrics_port = start_run(cli, web.server_address[1])
        check(run is not None, "the run serves its metrics")
        if run is None:
            return 1
        prometheus = None
        try:
            base = "http://127.0.0.1:%d/metrics" % metrics_port
            # Once items have finished, both formats.
            seen = wait_until(lambda: "brennick_items_succeeded_total{run_id=\"%s\"} 0\n" % RUN_ID
                              not in get(base)[1], 10)
            check(seen, "items succeeded show in the page")
            content_type, text = get(base)
            check(content_type.startswith("text/plain; version=0.0.4"), "text format: " + content_type)
            lint = subprocess.run(["promtool", "check", "metrics"], input=text,
                                  capture_output=True, text=True, timeout=60)
            check(lint.returncode == 0, "promtool check metrics: " + lint.stdout + lint.stderr)
            for name in ("brennick_items_started_total", "brennick_items_failed_total",
                         "brennick_payload_bytes_total", "brennick_live_connections",
                         "brennick_items_per_second", "brennick_item_duration_seconds_bucket",
                         "brennick_phase_duration_seconds_bucket"):
                check(name + "{run_id=\"%s\"" % RUN_ID in text, name + " is served")
            content_type, open_text = get(base, "application/openmetrics-text; version=1.0.0")
            check(content_type.startswith("application/openmetrics-text"),
                  "OpenMetrics: " + content_type)
            check(open_text.endswith("\n# EOF\n"), "the OpenMetrics page ends in # EOF")

            prometheus, prometheus_port = start_prometheus(folder, metrics_port)
            check(prometheus is not None, "Prometheus starts on loopback")
            if prometheus is not None:
                held = wait_until(
                    lambda: [r for r in query(prometheus_port, "brennick_items_succeeded_total")
                             if r["metric"].get("run_id") == RUN_ID and float(r["value"][1]) > 0],
                    30)
                check(held, "Prometheus holds brennick_items_succeeded_total of the run")
                buckets = query(prometheus_port,
                                'brennick_item_duration_seconds_bucket{le="+Inf"}')
                check(any(r["metric"].get("run_id") == RUN_ID for r in buckets),
                      "Prometheus holds the latency histogram")
                targets = json.loads(get("http://127.0.0.1:%d/api/v1/targets" % prometheus_port)[1])
                active = targets["data"]["activeTargets"]
                check(active and active[0]["health"] == "up",
                      "the scrape target is up: %s" % json.dumps(active))
            out, err = run.communicate(timeout=60)
            check(run.returncode == 0, "the run is done: %s %s" % (run.returncode, err[-500:]))
            check(json.loads(out.splitlines()[-1])["state"] == "Done", "the summary says Done")
            check(not accepts(metrics_port), "the metrics port is closed once the run has ended")
        finally:
            for process in (run, prometheus):
                if process is not None and process.poll() is None:
                    process.send_signal(signal.SIGTERM)
                    try:
                        process.wait(timeout=20)
                    except subprocess.TimeoutExpired:
                        process.kill()
                        process.wait()
            web.shutdown()
            web.server_close()
    if failures:
        print("%d checks failed" % len(failures))
        return 1
    print("every check passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
