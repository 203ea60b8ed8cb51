#!/usr/bin/env python3
"""Checks the Kubernetes manifests without a schema and prints the shard's
shell command, so that a test can run it on this machine.

usage: manifest_check.py JOB_YAML MERGE_YAML
exit: 0 fine, 1 a problem (said on standard error), 77 no YAML module.
"""
import sys

try:
    import yaml
except ImportError:
    print("python3-yaml is not installed", file=sys.stderr)
    sys.exit(77)


def fail(message):
    print("manifest: " + message, file=sys.stderr)
    sys.exit(1)


def load(path):
    with open(path, encoding="utf-8") as f:
        return [d for d in yaml.safe_load_all(f) if d is not None]


def only(docs, kind):
    found = [d for d in docs if d.get("kind") == kind]
    if len(found) != 1:
        fail("expected one %s, found %d" % (kind, len(found)))
    return found[0]


def container_and_claim(job):
    pod = job["spec"]["template"]["spec"]
    if pod.get("restartPolicy") != "Never":
        fail(job["metadata"]["name"] + ": restartPolicy must be Never")
    (container,) = pod["containers"]
    env = {e["name"]: e.get("value") for e in container.get("env", [])}
    (mount,) = container["volumeMounts"]
    volumes = {v["name"]: v for v in pod["volumes"]}
    volume = volumes.get(mount["name"]) or fail("mount of an undeclared volume")
    if env.get("RESULTS") != mount["mountPath"]:
        fail("RESULTS is not the volume's mount path")
    return container, env, volume["persistentVolumeClaim"]["claimName"]


def main():
    job_docs = load(sys.argv[1])
    merge_docs = load(sys.argv[2])
    job = only(job_docs, "Job")
    job_spec = job["spec"]
    if job_spec.get("completionMode") != "Indexed":
        fail("the load Job must be Indexed")
    container, env, claim = container_and_claim(job)
    shards = int(env["SHARDS"])
    if job_spec.get("completions") != shards or job_spec.get("parallelism") != shards:
        fail("completions and parallelism must equal SHARDS")
    command = container["command"] + container["args"]
    if command[:2] != ["/bin/sh", "-c"] or len(command) != 3:
        fail("the container runs one shell command")
    script = command[2]
    for needed in ("--shard", "JOB_COMPLETION_INDEX", "--run-id", "--out", "--metrics-listen"):
        if needed not in script:
            fail("the shard command lacks " + needed)
    # The scrape annotations, the container's port and the listening address agree.
    annotations = job["spec"]["template"].get("metadata", {}).get("annotations", {})
    ports = [p["containerPort"] for p in container.get("ports", []) if p.get("name") == "metrics"]
    listen = env.get("METRICS_LISTEN") or ""
    if annotations.get("prometheus.io/scrape") != "true" or not listen.startswith(":"):
        fail("the pods must be scraped, their metrics served on every interface")
    if ports != [int(annotations.get("prometheus.io/port", 0))] or listen != ":%d" % ports[0]:
        fail("prometheus.io/port, the metrics containerPort and METRICS_LISTEN must agree")
    pvc = only(job_docs, "PersistentVolumeClaim")
    if pvc["metadata"]["name"] != claim or "ReadWriteMany" not in pvc["spec"]["accessModes"]:
        fail("the results claim must be the declared ReadWriteMany one")
    merge = only(merge_docs, "Job")
    _, _, merge_claim = container_and_claim(merge)
    if merge_claim != claim:
        fail("the merge Job must mount the results claim")
    print(script)


main()
