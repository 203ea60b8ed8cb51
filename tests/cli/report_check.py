#!/usr/bin/env python3
"""The report page: it parses, holds one SVG per plot, refers to nothing
outside itself, and a headless Chromium renders it to a picture.

The page of a real run (two shards against Python's web server on loopback,
one request in six for a file it lacks, beside a baseline run) is rendered
with the browser's console on its standard error: no message may come from
the page, and the DOM the browser made must hold every plot, each with a
line or a point drawn in it. That rendering is the picture.

usage: report_check.py BRENNICK_CLI PICTURE.png
Exit 0 when every check passes, 77 when Chromium is missing outside CI.
"""
import functools
import html.parser
import http.server
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import report_sample  # noqa: E402

FORBIDDEN = ("http:", "https:", "//", "<script", "@import", "url(")
VOID = {"meta", "br", "hr", "img", "input", "link", "col", "area", "base", "wbr", "source"}
# Self-closed SVG shapes parse as start tags with no end tag.
SVG_LEAVES = {"rect", "line", "polyline", "path", "circle"}
failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAILED: " + what)


class Page(html.parser.HTMLParser):
    def __init__(self):
        super().__init__()
        self.stack = []
        self.svgs = 0
        self.tables = 0
        self.errors = []

    def handle_starttag(self, tag, attrs):
        self.svgs += tag == "svg"
        self.tables += tag == "table"
        if tag not in VOID:
            self.stack.append(tag)

    def handle_startendtag(self, tag, attrs):
        pass

    def handle_endtag(self, tag):
        if not self.stack or self.stack[-1] != tag:
            self.errors.append("</%s> closes <%s>" % (tag, self.stack[-1] if self.stack else ""))
            return
        self.stack.pop()


def run(cli, args):
    return subprocess.run([cli] + args, capture_output=True, text=True, timeout=60)


def check_page(path, plots, label):
    with open(path, encoding="utf-8") as f:
        text = f.read()
    page = Page()
    page.feed(text)
    page.close()
    check(not page.errors, "%s: tags well nested: %s" % (label, page.errors[:3]))
    check(not page.stack, "%s: every element closed, left %s" % (label, page.stack))
    check(page.svgs == plots, "%s: %d SVGs for %d plots" % (label, page.svgs, plots))
    check(page.tables >= 2, "%s: the summary tables" % label)
    lower = text.lower()
    for word in FORBIDDEN:
        check(word not in lower, "%s: no '%s' in the page" % (label, word))
    return text


class DrawnPlots(html.parser.HTMLParser):
    """Per SVG of the DOM: how many lines (of two points or more) and dots it draws."""

    def __init__(self):
        super().__init__()
        self.plots = []  # [title, marks]
        self.in_svg = False
        self.want_title = False
        self.rects = 0

    def handle_starttag(self, tag, attrs):
        attrs = dict(attrs)
        if tag == "svg":
            self.in_svg, self.want_title, self.rects = True, True, 0
            self.plots.append(["", 0])
        elif self.in_svg and tag == "polyline":
            self.plots[-1][1] += len((attrs.get("points") or "").split()) >= 2
        elif self.in_svg and tag == "circle":
            self.plots[-1][1] += 1
        elif self.in_svg and tag == "rect":
            # The first two are the plot's background and frame; a bar follows them.
            self.rects += 1
            self.plots[-1][1] += self.rects > 2 and float(attrs.get("height") or 0) > 0

    def handle_startendtag(self, tag, attrs):
        self.handle_starttag(tag, attrs)

    def handle_endtag(self, tag):
        if tag == "svg":
            self.in_svg = False

    def handle_data(self, data):
        if self.in_svg and self.want_title and data.strip():
            self.plots[-1][0] = data.strip()
            self.want_title = False


def chromium_command(profile, page, *what):
    chromium = shutil.which("chromium")
    command = [chromium, "--headless", "--disable-gpu", "--no-first-run",
               "--disable-background-networking", "--disable-component-update",
               "--disable-sync", "--user-data-dir=" + profile, "--hide-scrollbars",
               # The page's console, on standard error.
               "--enable-logging=stderr", "--v=0"] + list(what) + ["file://" + page]
    # The browser looks up names of its own services; none may leave the
    # machine, and as root it gets no network at all.
    command.insert(1, "--host-resolver-rules=MAP * ~NOTFOUND")
    if os.geteuid() == 0:
        command.insert(1, "--no-sandbox")
        if shutil.which("unshare"):
            command = ["unshare", "-n"] + command
    return command


# What the console says of a page: "[...:INFO:CONSOLE(3)] "message", source: ..."
CONSOLE = re.compile(r"CONSOLE\(\d+\)\]|Uncaught|Refused to|Failed to load|net::ERR_")


def console_of(stderr):
    return [line for line in stderr.splitlines() if CONSOLE.search(line)]


def dump_dom(page):
    with tempfile.TemporaryDirectory() as profile:
        done = subprocess.run(chromium_command(profile, page, "--dump-dom"), capture_output=True,
                              text=True, timeout=120)
    return done


def console_seen():
    """The console check itself: a page whose script throws is caught."""
    with tempfile.TemporaryDirectory() as work:
        page = os.path.join(work, "throws.html")
        with open(page, "w", encoding="utf-8") as f:
            f.write("<!DOCTYPE html><title>t</title><script>throw new Error('x')</script>")
        done = dump_dom(page)
    check(console_of(done.stderr), "the console check sees a script's error: %s"
          % done.stderr[-400:])


def render(page, picture, plots):
    if shutil.which("chromium") is None:
        print("chromium is missing")
        return False
    console_seen()
    done = dump_dom(page)
    check(done.returncode == 0, "chromium made the DOM: %s" % done.stderr[-800:])
    check(not console_of(done.stderr),
          "no console message from the page: %s" % console_of(done.stderr)[:3])
    drawn = DrawnPlots()
    drawn.feed(done.stdout)
    check(len(drawn.plots) == plots, "the DOM holds %d plots, not %d" % (len(drawn.plots), plots))
    for title, marks in drawn.plots:
        check(marks > 0, "the plot '%s' draws a line or a point" % title)
    with tempfile.TemporaryDirectory() as profile:
        if os.path.exists(picture):
            os.remove(picture)
        done = subprocess.run(
            chromium_command(profile, page, "--window-size=1240,4360", "--screenshot=" + picture),
            capture_output=True, text=True, timeout=120)
    ok = done.returncode == 0 and os.path.exists(picture)
    check(ok, "chromium rendered the page: %s" % done.stderr[-800:])
    check(not console_of(done.stderr),
          "no console message while rendering: %s" % console_of(done.stderr)[:3])
    if ok:
        with open(picture, "rb") as f:
            check(f.read(8) == b"\x89PNG\r\n\x1a\n", "the picture is a PNG")
        identify = shutil.which("identify")
        if identify:
            colours = subprocess.run([identify, "-format", "%k", picture], capture_output=True,
                                     text=True, timeout=60).stdout
            check(colours.isdigit() and int(colours) > 16, "the picture shows more than a blank page")
    return True


class QuietHandler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


class WebServer(http.server.ThreadingHTTPServer):
    # Room for every client's connect: a backlog of 5 costs a second a SYN.
    request_queue_size = 128


def real_run(cli, work):
    """Two shards and a baseline against a web server on loopback; the page's path."""
    os.makedirs(work)
    messages = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "Messages")
    handler = functools.partial(QuietHandler, directory=os.path.abspath(messages))
    server = WebServer(("127.0.0.1", 0), handler)
    thread = threading.Thread(target=server.serve_forever, daemon=True)
    thread.start()
    try:
        urls = os.path.join(work, "urls")
        with open(urls, "w", encoding="utf-8") as f:
            f.write("/25k.dat\n" * 5 + "/missing.dat\n")
        common = ["http", "--host", "127.0.0.1:%d" % server.server_address[1], "--urls", urls,
                  "--pause", "0", "--timeout", "5000"]
        shards = [os.path.join(work, "shard-%d.jsonl" % i) for i in (1, 2)]
        runs = [subprocess.Popen([cli] + common + ["--count", "6000", "--threads", "16",
                                                   "--run-id", "report-check",
                                                   "--shard", "%d/2" % i, "--out", out],
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                for i, out in zip((1, 2), shards)]
        baseline = os.path.join(work, "baseline.jsonl")
        done = run(cli, common + ["--count", "3000", "--threads", "4", "--out", baseline])
        check(done.returncode == 0, "the baseline run: exit 0, got %d" % done.returncode)
        for process in runs:
            check(process.wait(timeout=120) == 0, "a shard's run: exit 0")
    finally:
        server.shutdown()
        server.server_close()
    page = os.path.join(work, "real.html")
    done = run(cli, ["report"] + shards + ["--baseline", baseline, "-o", page])
    check(done.returncode == 0, "the real run's page: exit 0, got %d: %s"
          % (done.returncode, done.stderr))
    with open(shards[0], encoding="utf-8") as f:
        summary = json.loads(f.read().splitlines()[-1])
    # Five over time; a distribution and a percentile plot per phase.
    plots = 5 + 2 * len(summary["latency_ms"])
    check_page(page, plots, "a real run")
    return page, plots


def main():
    cli, picture = sys.argv[1], os.path.abspath(sys.argv[2])
    os.makedirs(os.path.dirname(picture), exist_ok=True)
    with tempfile.TemporaryDirectory() as work:
        shards = report_sample.write_shards(work, "0123456789abcdef", 2)
        phases = len(report_sample.PHASES)
        # Five over time; a distribution and a percentile plot per phase.
        plots = 5 + 2 * phases

        one = os.path.join(work, "one.html")
        done = run(cli, ["report", shards[0], "-o", one])
        check(done.returncode == 0, "one file: exit 0, got %d: %s" % (done.returncode, done.stderr))
        if done.returncode == 0:
            check_page(one, plots, "one file")

        merged = os.path.join(work, "merged.html")
        done = run(cli, ["report"] + shards + ["-o", merged])
        check(done.returncode == 0, "two shards: exit 0, got %d: %s" % (done.returncode, done.stderr))
        if done.returncode == 0:
            text = check_page(merged, plots, "two shards")
            check("(merged)" in text, "two shards: the page says it is merged")
            total = report_sample.finished_total() * len(shards)
            check("<td>%d</td>" % total in text, "two shards: %d items finished in all" % total)
            check('data-series="HTTP 404"' in text, "two shards: the 404s are drawn")
            check('class="partial"' not in text,
                  "two shards: the page does not call itself partial")

        base = report_sample.write_shards(os.path.join(work, "base"), "00000000baseline", 1, 0.8)
        compared = os.path.join(work, "compared.html")
        done = run(cli, ["report"] + shards + ["--baseline", base[0], "-o", compared])
        check(done.returncode == 0,
              "a baseline: exit 0, got %d: %s" % (done.returncode, done.stderr))
        if done.returncode == 0:
            text = check_page(compared, plots, "a baseline")
            check(text.count("(baseline)</text>") >= plots - phases,
                  "a baseline: a baseline series in every line plot")

        three = report_sample.write_shards(os.path.join(work, "three"), "0000000000000003", 3)
        done = run(cli, ["report"] + three[:2] + ["-o", os.path.join(work, "x.html")])
        check(done.returncode == 2 and "shard 3 is missing" in done.stderr,
              "two of three shards are refused with exit 2: %d %s" % (done.returncode, done.stderr))
        partial = os.path.join(work, "partial.html")
        done = run(cli, ["report", "--partial"] + three[:2] + ["-o", partial])
        check(done.returncode == 0,
              "--partial: exit 0, got %d: %s" % (done.returncode, done.stderr))
        if done.returncode == 0:
            text = check_page(partial, plots, "--partial")
            check('<p class="partial">' in text and "shard 3 is missing" in text,
                  "--partial: the page says the result is partial")

        other = report_sample.write_shards(os.path.join(work, "other"), "fedcba9876543210", 2)
        done = run(cli, ["report", shards[0], other[1], "-o", os.path.join(work, "x.html")])
        check(done.returncode == 2 and "only the shards of one run" in done.stderr,
              "files of two runs are refused with exit 2: %d %s" % (done.returncode, done.stderr))
        done = run(cli, ["report", shards[0]])
        check(done.returncode == 2 and "-o" in done.stderr,
              "no page named: exit 2: %d %s" % (done.returncode, done.stderr))

        real, real_plots = real_run(cli, os.path.join(work, "real"))
        rendered = os.path.exists(real) and render(real, picture, real_plots)
    if failures:
        return 1
    if not rendered:
        return 1 if os.environ.get("CI") == "true" else 77
    print("report page checked and rendered to " + picture)
    return 0


if __name__ == "__main__":
    sys.exit(main())
