#!/usr/bin/env python3
"""The report page: it parses, holds one SVG per plot, refers to nothing
outside itself, and a headless Chromium renders it to a picture.

usage: report_check.py BRENNICK_CLI PICTURE.png
Exit 0 when every check passes, 77 when Chromium is missing outside CI.
"""
import html.parser
import os
import shutil
import subprocess
import sys
import tempfile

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


def render(page, picture):
    chromium = shutil.which("chromium")
    if chromium is None:
        print("chromium is missing")
        return False
    with tempfile.TemporaryDirectory() as profile:
        command = [chromium, "--headless", "--disable-gpu", "--no-first-run",
                   "--disable-background-networking", "--disable-component-update",
                   "--disable-sync", "--user-data-dir=" + profile,
                   "--window-size=1280,4200", "--screenshot=" + picture, "file://" + page]
        # The browser looks up names of its own services; none may leave the
        # machine, and as root it gets no network at all.
        command.insert(1, "--host-resolver-rules=MAP * ~NOTFOUND")
        if os.geteuid() == 0:
            command.insert(1, "--no-sandbox")
            if shutil.which("unshare"):
                command = ["unshare", "-n"] + command
        if os.path.exists(picture):
            os.remove(picture)
        done = subprocess.run(command, capture_output=True, text=True, timeout=120)
    ok = done.returncode == 0 and os.path.exists(picture)
    check(ok, "chromium rendered the page: %s" % done.stderr[-800:])
    if ok:
        with open(picture, "rb") as f:
            check(f.read(8) == b"\x89PNG\r\n\x1a\n", "the picture is a PNG")
        identify = shutil.which("identify")
        if identify:
            colours = subprocess.run([identify, "-format", "%k", picture], capture_output=True,
                                     text=True, timeout=60).stdout
            check(colours.isdigit() and int(colours) > 16, "the picture shows more than a blank page")
    return True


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

        rendered = os.path.exists(compared) and render(compared, picture)
    if failures:
        return 1
    if not rendered:
        return 1 if os.environ.get("CI") == "true" else 77
    print("report page checked and rendered to " + picture)
    return 0


if __name__ == "__main__":
    sys.exit(main())
