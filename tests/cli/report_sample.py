"""Result files of a made-up HTTP run in the shared JSON Lines form, the
same every time: shards of one run, each second with its histogram, one
item in six answered 404 and one second in which nothing finished."""
import json
import os

SECONDS = 12
FINISHED_PER_SECOND = 40
STALLED_SECOND = 9
PHASES = ("connect", "request", "header", "response body", "item")
WALL_START = 1_798_761_600_000  # any fixed Unix time in milliseconds


def bucket(micros):
    v = max(1, micros)
    shift = max(0, (v | 64).bit_length() - 7)
    return (shift << 6) + (v >> shift)


def histogram(values):
    counts = {}
    for v in values:
        counts[bucket(v)] = counts.get(bucket(v), 0) + 1
    return {"unit": "us", "sub_bucket_bits": 6, "min": min(values) if values else 0,
            "max": max(values) if values else 0,
            "buckets": [[i, counts[i]] for i in sorted(counts)]}


def percentile(values, q):
    ordered = sorted(values)
    return ordered[max(1, -(-int(q * 1000) * len(ordered) // 1000)) - 1] / 1000


def latencies(second, shard, share, slower):
    # A slow patch in the middle of the run, so the plots have a shape.
    slow = (4 if 5 <= second <= 7 else 1) * slower
    return [int((800 + 37 * ((k * 7919 + shard * 104729) % 97)) * share * slow)
            for k in range(finished_in(second))]


def finished_in(second):
    # One second in which nothing finished: it has no latency.
    return 0 if second == STALLED_SECOND else FINISHED_PER_SECOND


def finished_total():
    return sum(finished_in(t) for t in range(1, SECONDS + 1))


def write_shards(folder, run, count, slower=1):
    """The files of `count` shards; `slower` scales every latency, for a
    baseline that differs from the run."""
    os.makedirs(folder, exist_ok=True)
    paths = []
    for shard in range(1, count + 1):
        label = "%d/%d" % (shard, count)
        lines = []
        whole = {name: [] for name in PHASES}
        errors_total = 0
        not_found_total = 0
        for t in range(1, SECONDS + 1):
            finished = finished_in(t)
            items = latencies(t, shard, 10, slower)
            for name, share in zip(PHASES, (1, 1, 6, 2, 10)):
                whole[name] += latencies(t, shard, share, slower)
            not_found = finished // 6  # one item in six is answered 404
            not_found_total += not_found
            errors = {"reset": 2} if 5 <= t <= 7 else {}
            errors_total += sum(errors.values())
            if not_found:
                errors["rejected"] = not_found
            status = {"200": finished - not_found}
            if not_found:
                status["404"] = not_found
            line = {"type": "second", "run": run, "shard": label, "t": t,
                    "wall": WALL_START + t * 1000 + shard, "started": FINISHED_PER_SECOND + 2,
                    "finished": finished, "succeeded": finished - not_found,
                    "failed": not_found, "alive": 8 + (t % 3), "alive_max": 10 + (t % 3),
                    "alive_mean": 7.5 + (t % 3), "items_per_sec": float(finished),
                    "kb_per_sec": finished * 1.5, "errors": errors, "http_status": status,
                    "p50_ms": percentile(items, 0.5) if items else 0,
                    "p99_ms": percentile(items, 0.99) if items else 0,
                    "histogram": histogram(items), "bytes": finished * 1536, "ms": 1000}
            lines.append(line)
        latency = {}
        for name in PHASES:
            values = whole[name]
            row = {key: percentile(values, q) for key, q in
                   (("p50", 0.5), ("p90", 0.9), ("p99", 0.99), ("p99_9", 0.999))}
            row.update({"max": max(values) / 1000, "count": len(values),
                        "histogram": histogram(values)})
            latency[name] = row
        finished = finished_total()
        test = {"command": "http", "server": "127.0.0.1:8080", "uri": "/1k.dat", "threads": 8,
                "pause_ms": 0, "started_wall": WALL_START + shard, "version": "4.4.0"}
        lines.append({"type": "summary", "run": run, "shard": label, "state": "Done",
                      "test": test, "target": finished, "finished": finished,
                      "succeeded": finished - not_found_total, "failed": not_found_total,
                      "started": finished + errors_total, "active": 0, "socket_failures": 0,
                      "refused_connects": 0, "bytes": finished * 1536,
                      "elapsed_ms": SECONDS * 1000,
                      "items_per_sec": finished / SECONDS, "kb_per_sec": finished * 1.5 / SECONDS,
                      "failure_codes": {}, "unopened_files": {}, "latency_ms": latency,
                      "errors": [{"kind": "rejected", "phase": "header", "code": 404,
                                  "count": not_found_total},
                                 {"kind": "reset", "phase": "header", "code": 104,
                                  "count": errors_total}],
                      "http_errors": not_found_total,
                      "http_status": {"200": finished - not_found_total,
                                      "404": not_found_total}})
        path = os.path.join(folder, "shard-%d.jsonl" % shard)
        with open(path, "w", encoding="utf-8") as f:
            for line in lines:
                f.write(json.dumps(line) + "\n")
        paths.append(path)
    return paths
