#!/usr/bin/env python3
"""Checks the Kubernetes manifests offline and prints the shard's shell
command, so that a test can run it on this machine.

Every YAML file under the manifests' folder, and what `kubectl kustomize`
makes of its two kustomizations (where kubectl is installed), is validated
against the schema of the Kubernetes and kustomize fields they use
(kubernetes_subset.schema.json beside this file); then what the API cannot
say: that a shard's ending is reported and not retried, that both Jobs
run the one image with the one pull policy, and that both pass a namespace
that enforces the restricted Pod Security Standard and a resource quota, as
the user the image itself runs as (the Dockerfile beside the manifests).

usage: manifest_check.py JOB_YAML MERGE_YAML
exit: 0 fine, 1 a problem (said on standard error), 77 no YAML or schema module.
"""
import json
import os
import re
import shutil
import subprocess
import sys

try:
    import jsonschema
    import yaml
except ImportError as missing:
    print("%s is not installed (python3-yaml, python3-jsonschema)" % missing.name, file=sys.stderr)
    sys.exit(77)

SCHEMA = os.path.join(os.path.dirname(os.path.abspath(__file__)), "kubernetes_subset.schema.json")
# The command line's exit statuses: a shard that ran and ended badly, and a
# bad option, which every shard would meet alike.
RAN_BADLY = [1, 3, 4]
BAD_OPTION = 2
QUANTITY = re.compile(r"^([0-9]+(?:\.[0-9]+)?)(m|k|M|G|T|Ki|Mi|Gi|Ti)?$")
SCALE = {None: 1, "m": 1e-3, "k": 1e3, "M": 1e6, "G": 1e9, "T": 1e12,
         "Ki": 2**10, "Mi": 2**20, "Gi": 2**30, "Ti": 2**40}


def fail(message):
    print("manifest: " + message, file=sys.stderr)
    sys.exit(1)


def load(path):
    with open(path, encoding="utf-8") as f:
        return [d for d in yaml.safe_load_all(f) if d is not None]


def validate(docs, where, validator):
    for doc in docs:
        errors = sorted(validator.iter_errors(doc), key=lambda e: list(e.absolute_path))
        if errors:
            # oneOf hides the reason; the kind's own schema names it.
            kind = doc.get("kind") if isinstance(doc, dict) else None
            own = validator.schema["$defs"].get(kind)
            if own is not None:
                inner = jsonschema.Draft202012Validator(
                    dict(own, **{"$defs": validator.schema["$defs"]}))
                errors = list(inner.iter_errors(doc)) or errors
            error = errors[0]
            fail("%s: %s at %s" % (where, error.message,
                                   "/".join(str(p) for p in error.absolute_path) or "the top"))


def validate_folder(folder, validator):
    for root, _, files in os.walk(folder):
        for name in sorted(files):
            if name.endswith((".yaml", ".yml")):
                path = os.path.join(root, name)
                validate(load(path), os.path.relpath(path, folder), validator)


def kustomized(folder, validator):
    """The two kustomizations as kubectl makes them; None without kubectl."""
    kubectl = shutil.which("kubectl")
    if kubectl is None:
        print("manifest: kubectl is missing: the kustomizations are not rendered",
              file=sys.stderr)
        return None
    rendered = []
    for part in (folder, os.path.join(folder, "merge")):
        done = subprocess.run([kubectl, "kustomize", part], capture_output=True, text=True,
                              timeout=60)
        if done.returncode != 0:
            fail("kubectl kustomize %s: %s" % (part, done.stderr.strip()))
        docs = [d for d in yaml.safe_load_all(done.stdout) if d is not None]
        validate(docs, "kubectl kustomize " + os.path.relpath(part, folder), validator)
        rendered.append(docs)
    return rendered


def check_one_image(rendered):
    images = set()
    for docs in rendered:
        job = only(docs, "Job")
        (container,) = job["spec"]["template"]["spec"]["containers"]
        if "imagePullPolicy" not in container:
            fail(job["metadata"]["name"] + ": the kustomization sets no pull policy")
        images.add((container["image"], container["imagePullPolicy"]))
    if len(images) != 1:
        fail("the Jobs run different images or pull policies: %s" % sorted(images))


def check_failure_policy(job, container):
    """A shard that ran is reported as failed, once; a bad option fails the Job."""
    spec = job["spec"]
    if "backoffLimitPerIndex" not in spec:
        fail("the load Job needs backoffLimitPerIndex, so that one shard fails alone")
    if spec.get("backoffLimitPerIndex") != 0:
        fail("a shard's load is sent once: backoffLimitPerIndex must be 0")
    actions = {}
    for rule in spec.get("podFailurePolicy", {}).get("rules", []):
        codes = rule.get("onExitCodes")
        if codes is None:
            if rule["action"] == "Ignore" and any(
                    c["type"] != "DisruptionTarget" for c in rule["onPodConditions"]):
                fail("only a disrupted pod may be run again")
            continue
        if codes.get("containerName") != container["name"]:
            fail("an exit code rule names another container")
        if codes["operator"] != "In":
            fail("exit code rules name their codes (In)")
        for code in codes["values"]:
            actions[code] = rule["action"]
    for code in RAN_BADLY:
        if actions.get(code) != "FailIndex":
            fail("exit %d must fail its own shard (FailIndex), not %s" % (code, actions.get(code)))
    if actions.get(BAD_OPTION) != "FailJob":
        fail("exit %d, a bad option, must fail the Job at once" % BAD_OPTION)


def image_user(dockerfile):
    """The numeric user the image's last stage runs as; it installs the command line alone."""
    with open(dockerfile, encoding="utf-8") as f:
        stages = re.split(r"(?m)^FROM\s", f.read())
    last = stages[-1]
    users = re.findall(r"(?m)^USER\s+(\S+)", last)
    if not users or not re.fullmatch(r"[0-9]+(:[0-9]+)?", users[-1]):
        fail("the image must name its user by number (USER UID:GID), for runAsNonRoot")
    uid = int(users[-1].split(":")[0])
    if uid == 0:
        fail("the image runs as root")
    for deb in re.findall(r"[^\s/]+\.deb\b", last):
        if not deb.startswith("brennick-cli_"):
            fail("the image installs %s: it holds the command line's package only" % deb)
    return uid


def quantity(text):
    match = QUANTITY.match(str(text))
    if match is None:
        fail("not a quantity: %r" % text)
    return float(match.group(1)) * SCALE[match.group(2)]


def check_restricted(job, user):
    """What the restricted Pod Security Standard and a quota ask of every container."""
    name = job["metadata"]["name"]
    pod = job["spec"]["template"]["spec"]
    pod_context = pod.get("securityContext", {})
    for container in pod["containers"]:
        context = container.get("securityContext", {})
        # The container's own setting wins over the pod's.
        def effective(key):
            return context.get(key, pod_context.get(key))
        if effective("runAsNonRoot") is not True:
            fail(name + ": runAsNonRoot must be true")
        if effective("runAsUser") != user:
            fail("%s: runAsUser must be the image's user %d, not %s"
                 % (name, user, effective("runAsUser")))
        if context.get("allowPrivilegeEscalation") is not False or context.get("privileged"):
            fail(name + ": allowPrivilegeEscalation must be false, and nothing privileged")
        capabilities = context.get("capabilities", {})
        if capabilities.get("drop") != ["ALL"] or capabilities.get("add"):
            fail(name + ": every capability is dropped (ALL) and none added")
        if (effective("seccompProfile") or {}).get("type") != "RuntimeDefault":
            fail(name + ": seccompProfile must be RuntimeDefault")
        if context.get("readOnlyRootFilesystem") is not True:
            fail(name + ": the root file system must be read-only")
        resources = container.get("resources", {})
        for resource in ("cpu", "memory"):
            request = resources.get("requests", {}).get(resource)
            limit = resources.get("limits", {}).get(resource)
            if request is None or limit is None:
                fail("%s: %s needs a request and a limit" % (name, resource))
            if quantity(request) > quantity(limit):
                fail("%s: the %s request exceeds its limit" % (name, resource))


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
    # The one place the read-only image may write.
    if mount.get("readOnly") or volume["persistentVolumeClaim"].get("readOnly"):
        fail(job["metadata"]["name"] + ": the results volume must be writable")
    if env.get("RESULTS") != mount["mountPath"]:
        fail("RESULTS is not the volume's mount path")
    return container, env, volume["persistentVolumeClaim"]["claimName"]


def main():
    with open(SCHEMA, encoding="utf-8") as f:
        validator = jsonschema.Draft202012Validator(json.load(f))
    folder = os.path.dirname(os.path.abspath(sys.argv[1]))
    validate_folder(folder, validator)
    rendered = kustomized(folder, validator)
    if rendered is not None:
        check_one_image(rendered)
    job_docs = load(sys.argv[1])
    merge_docs = load(sys.argv[2])
    job = only(job_docs, "Job")
    job_spec = job["spec"]
    if job_spec.get("completionMode") != "Indexed":
        fail("the load Job must be Indexed")
    container, env, claim = container_and_claim(job)
    check_failure_policy(job, container)
    user = image_user(os.path.join(folder, "Dockerfile"))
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
    with open(sys.argv[1], encoding="utf-8") as f:
        if "storageClassName" not in f.read():
            fail("the results claim must say which storage class it needs")
    merge = only(merge_docs, "Job")
    for each in (job, merge):
        check_restricted(each, user)
    merge_container, merge_env, merge_claim = container_and_claim(merge)
    if merge_claim != claim:
        fail("the merge Job must mount the results claim")
    merge_script = (merge_container["command"] + merge_container["args"])[-1]
    # Without --partial, merge names the shards that are missing and fails.
    if "brennick-cli merge $PARTIAL " not in merge_script or merge_env.get("PARTIAL") != "":
        fail("the merge Job merges every shard unless PARTIAL says --partial")
    print(script)


main()
