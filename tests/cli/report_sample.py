"""Result files of a made-up HTTP run in the shared JSON Lines form, the
same every time: shards of one run, each second with its histogram."""
import json
import os

SECONDS = 12
FINISHED_PER_SECOND = 40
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


def latencies(second, shard, share):
    # A slow patch in the middle of the run, so the plots have a shape.
    slow = 4 if 5 <= second <= 7 else 1
    return [int((800 + 37 * ((k * 7919 + shard * 104729) % 97)) * share * slow)
            for k in range(FINISHED_PER_SECOND)]


def write_shards(folder, run, count):
    os.makedirs(folder, exist_ok=True)
    paths = []
    for shard in range(1, count + 1):
        label = "%d/%d" % (shard, count)
        lines = []
        whole = {name: [] for name in PHASES}
        errors_total = 0
        for t in range(1, SECONDS + 1):
            items = latencies(t, shard, 10)
            for name, share in zip(PHASES, (1, 1, 6, 2, 10)):
                whole[name] += latencies(t, shard, share)
            errors = {"reset": 2} if 5 <= t <= 7 else {}
            errors_total += sum(errors.values())
            lines.append({"type": "second", "run": run, "shard": label, "t": t,
                          "wall": WALL_START + t * 1000 + shard, "started": FINISHED_PER_SECOND + 2,
                          "finished": FINISHED_PER_SECOND, "alive": 8 + (t % 3),
                          "items_per_sec": float(FINISHED_PER_SECOND),
                          "kb_per_sec": FINISHED_PER_SECOND * 1.5, "errors": errors,
                          "p50_ms": percentile(items, 0.5), "p99_ms": percentile(items, 0.99),
                          "histogram": histogram(items), "bytes": FINISHED_PER_SECOND * 1536})
        latency = {}
        for name in PHASES:
            values = whole[name]
            row = {key: percentile(values, q) for key, q in
                   (("p50", 0.5), ("p90", 0.9), ("p99", 0.99), ("p99_9", 0.999))}
            row.update({"max": max(values) / 1000, "count": len(values),
                        "histogram": histogram(values)})
            latency[name] = row
        finished = FINISHED_PER_SECOND * SECONDS
        lines.append({"type": "summary", "run": run, "shard": label, "state": "Done",
                      "target": finished, "finished": finished,
                      "started": finished + errors_total, "active": 0, "socket_failures": 0,
                      "refused_connects": 0, "bytes": finished * 1536,
                      "elapsed_ms": SECONDS * 1000, "items_per_sec": float(FINISHED_PER_SECOND),
                      "kb_per_sec": FINISHED_PER_SECOND * 1.5, "failure_codes": {},
                      "unopened_files": {}, "latency_ms": latency,
                      "errors": [{"kind": "reset", "phase": "header", "code": 104,
                                  "count": errors_total}],
                      "http_errors": 0, "http_status": {"200": finished}})
        path = os.path.join(folder, "shard-%d.jsonl" % shard)
        with open(path, "w", encoding="utf-8") as f:
            for line in lines:
                f.write(json.dumps(line) + "\n")
        paths.append(path)
    return paths
