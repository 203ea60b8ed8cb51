#!/usr/bin/env python3
"""What --metrics-listen serves while a run lasts and --metrics-linger after:
scraped every half second, no page shows a figure ahead of another and the
last one is the summary's; promtool takes the text format, the OpenMetrics
page ends in # EOF, and a private Prometheus on loopback (its own
configuration and storage in a temporary folder, a scrape a second) scrapes a
run against an HTTP server of this script and then holds its series up to the
final figures. Once the linger is over the port is closed.

usage: metrics_scrape_check.py BRENNICK_CLI
Exit 0 when every check passes, 77 when those pass but Prometheus is not
installed, outside CI.
"""
import functools
import http.server
import json
import os
import re
import select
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
LINGER_S = 4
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


def start_run(cli, web_port, load=("--rate", "50", "--duration", "12s"), linger="%ds" % LINGER_S):
    """The run, on a metrics port that was free a moment ago: another try on another port
    when it was taken since."""
    for _ in range(5):
        port = free_port()
        run = subprocess.Popen(
            [cli, "http", "--host", "127.0.0.1:%d" % web_port, "--uri", "/1k.bin", *load,
             "--threads", "4", "--timeout", "5000", "--run-id", RUN_ID, "--json",
             "--metrics-listen", "127.0.0.1:%d" % port, "--metrics-linger", linger],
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


def samples(text):
    """{(name, labels without run_id): value} of a Prometheus text page."""
    found = {}
    for line in text.splitlines():
        match = re.match(r'^(\w+)\{run_id="%s"((?:,\w+="[^"]*")*)\} (\S+)$' % RUN_ID, line)
        if match:
            labels = tuple(re.findall(r',(\w+)="([^"]*)"', match.group(2)))
            found[(match.group(1), labels)] = float(match.group(3))
    return found


class Scraper(threading.Thread):
    """Scrapes every half second, for at most a minute, until the port closes."""

    def __init__(self, url):
        super().__init__(daemon=True)
        self.url = url
        self.pages = []

    def run(self):
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline:
            try:
                self.pages.append(samples(get(self.url, timeout=5)[1]))
            except OSError as error:
                refused = isinstance(getattr(error, "reason", error), ConnectionRefusedError)
                if refused and self.pages:
                    return
            time.sleep(0.5)


def check_pages(pages, summary):
    """No figure of a page ahead of another; the last page is the summary's."""
    check(len(pages) > 10, "scraped every half second: %d pages" % len(pages))
    for number, page in enumerate(pages):
        started = page.get(("brennick_items_started_total", ()), 0)
        ended = page.get(("brennick_items_succeeded_total", ()), 0) + page.get(
            ("brennick_items_failed_total", ()), 0)
        responses = sum(v for (name, _), v in page.items()
                        if name == "brennick_http_responses_total")
        timed = page.get(("brennick_item_duration_seconds_count", ()), 0)
        check(ended <= started and responses <= started and timed <= started,
              "page %d: started %d, ended %d, responses %d, timed %d"
              % (number, started, ended, responses, timed))
    last = pages[-1] if pages else {}
    wanted = {
        ("brennick_items_started_total", ()): summary["started"],
        ("brennick_items_succeeded_total", ()): summary["succeeded"],
        ("brennick_items_failed_total", ()): summary["failed"],
        ("brennick_connections_opened_total", ()): summary["connections"],
        ("brennick_item_duration_seconds_count", ()): summary["latency_ms"]["item"]["count"],
        ("brennick_run_ended", ()): 1,
    }
    for code, count in summary["http_status"].items():
        wanted[("brennick_http_responses_total", (("code", code),))] = count
    for key, value in wanted.items():
        check(last.get(key) == value, "the last page's %s is %s, the summary's %s"
              % (key[0], last.get(key), value))
    check(last.get(("brennick_received_bytes_total", ()), 0) >= summary["bytes"] > 0,
          "the bytes received hold the responses' bytes")
    check(last.get(("brennick_sent_bytes_total", ()), 0) > 0, "bytes were sent")


def check_a_stop_ends_the_linger(cli, web_port):
    """A run that would linger an hour: SIGTERM once its summary is out ends it at once."""
    run, port = start_run(cli, web_port, ("--count", "5", "--pause", "0"), "1h")
    check(run is not None, "the lingering run serves its metrics")
    if run is None:
        return
    try:
        ready, _, _ = select.select([run.stdout], [], [], 30)
        summary = run.stdout.readline() if ready else ""
        check(summary.startswith("{"), "the lingering run wrote its summary: %r" % summary)
        check(accepts(port), "the final figures are served after the summary")
        run.send_signal(signal.SIGTERM)
        run.wait(timeout=10)
        check(run.returncode == 0, "a stop in the linger keeps the run's status: %s"
              % run.returncode)
    finally:
        if run.poll() is None:
            run.kill()
        run.communicate()


def main():
    if len(sys.argv) != 2:
        print(__doc__)
        return 2
    cli = sys.argv[1]
    tools = shutil.which("promtool") and shutil.which("prometheus")
    if not tools:
        print("promtool or prometheus is not installed (Debian package prometheus)")
        if os.environ.get("CI") == "true":
            return 1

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
            scraper = Scraper(base)
            scraper.start()
            # Once items have finished, both formats.
            seen = wait_until(lambda: "brennick_items_succeeded_total{run_id=\"%s\"} 0\n" % RUN_ID
                              not in get(base)[1], 10)
            check(seen, "items succeeded show in the page")
            content_type, text = get(base)
            check(content_type.startswith("text/plain; version=0.0.4"), "text format: " + content_type)
            if tools:
                lint = subprocess.run(["promtool", "check", "metrics"], input=text,
                                      capture_output=True, text=True, timeout=60)
                check(lint.returncode == 0, "promtool check metrics: " + lint.stdout + lint.stderr)
            for name in ("brennick_items_started_total", "brennick_items_failed_total",
                         "brennick_sent_bytes_total", "brennick_received_bytes_total",
                         "brennick_live_connections", "brennick_build_info",
                         "brennick_item_duration_seconds_bucket",
                         "brennick_phase_duration_seconds_bucket"):
                check(name + "{run_id=\"%s\"" % RUN_ID in text, name + " is served")
            content_type, open_text = get(base, "application/openmetrics-text; version=1.0.0")
            check(content_type.startswith("application/openmetrics-text"),
                  "OpenMetrics: " + content_type)
            check(open_text.endswith("\n# EOF\n"), "the OpenMetrics page ends in # EOF")

            prometheus, prometheus_port = (
                start_prometheus(folder, metrics_port) if tools else (None, None))
            check(prometheus is not None or not tools, "Prometheus starts on loopback")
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
            summary = json.loads(out.splitlines()[-1])
            check(summary["state"] == "Done", "the summary says Done")
            check(not accepts(metrics_port), "the metrics port is closed once the linger is over")
            scraper.join(timeout=30)
            check_pages(scraper.pages, summary)
            if prometheus is not None:
                # The final figures, which only the linger lets it see.
                def final(name):
                    found = query(prometheus_port, 'max_over_time(%s{run_id="%s"}[5m])'
                                  % (name, RUN_ID))
                    return float(found[0]["value"][1]) if found else None
                check(final("brennick_items_succeeded_total") == summary["succeeded"],
                      "Prometheus holds the run's last count: %s, the summary's %s"
                      % (final("brennick_items_succeeded_total"), summary["succeeded"]))
                check(final("brennick_run_ended") == 1, "Prometheus saw the run end")
        finally:
            for process in (run, prometheus):
                if process is not None and process.poll() is None:
                    process.send_signal(signal.SIGTERM)
                    try:
                        process.wait(timeout=20)
                    except subprocess.TimeoutExpired:
                        process.kill()
                        process.wait()
            check_a_stop_ends_the_linger(cli, web.server_address[1])
            web.shutdown()
            web.server_close()
    if failures:
        print("%d checks failed" % len(failures))
        return 1
    if not tools:
        print("every check without Prometheus passed")
        return 77
    print("every check passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
