#!/usr/bin/env python3
"""Breaks one security or resource field at a time in a copy of the
Kubernetes folder and checks that manifest_check.py refuses each copy and
says why: a Job that a restricted, quota-enforced namespace would reject
must not pass offline.

usage: manifest_faults_check.py KUBERNETES_FOLDER
exit: 0 every fault refused, 1 otherwise, 77 no YAML or schema module.
"""
import os
import shutil
import subprocess
import sys
import tempfile

CHECK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "manifest_check.py")
JOB, MERGE = "brennick-job.yaml", os.path.join("merge", "merge-job.yaml")
# (file, text, its replacement, what the refusal says)
FAULTS = [
    (JOB, "runAsNonRoot: true", "runAsNonRoot: false", "runAsNonRoot must be true"),
    (MERGE, "runAsUser: 10001", "runAsUser: 0", "runAsUser must be the image's user"),
    (JOB, "allowPrivilegeEscalation: false", "allowPrivilegeEscalation: true",
     "allowPrivilegeEscalation must be false"),
    (MERGE, 'drop: ["ALL"]', 'drop: ["NET_RAW"]', "every capability is dropped"),
    (JOB, "type: RuntimeDefault", "type: Unconfined", "seccompProfile must be RuntimeDefault"),
    (MERGE, "readOnlyRootFilesystem: true", "readOnlyRootFilesystem: false",
     "the root file system must be read-only"),
    (JOB, "mountPath: /results", "mountPath: /results\n              readOnly: true",
     "the results volume must be writable"),
    (JOB, "              memory: 256Mi\n", "", "memory needs a request and a limit"),
    (MERGE, "cpu: 100m", "cpu: 1500m", "the cpu request exceeds its limit"),
    ("Dockerfile", "USER 10001:10001", "USER brennick", "name its user by number"),
    ("Dockerfile", "USER 10001:10001", "USER 0:0", "the image runs as root"),
    ("Dockerfile", "/tmp/package/brennick-cli_*.deb", "/tmp/package/*.deb",
     "it holds the command line's package only"),
]


def main():
    source = sys.argv[1]
    failures = 0
    for name, text, replacement, said in FAULTS:
        with tempfile.TemporaryDirectory() as work:
            folder = os.path.join(work, "kubernetes")
            shutil.copytree(source, folder)
            path = os.path.join(folder, name)
            with open(path, encoding="utf-8") as f:
                content = f.read()
            if text not in content:
                print("FAILED: %s no longer holds %r" % (name, text))
                failures += 1
                continue
            with open(path, "w", encoding="utf-8") as f:
                f.write(content.replace(text, replacement, 1))
            done = subprocess.run(
                [sys.executable, CHECK, os.path.join(folder, JOB), os.path.join(folder, MERGE)],
                capture_output=True, text=True, timeout=120)
            if done.returncode == 77:
                print(done.stderr.strip())
                sys.exit(77)
            if done.returncode != 1 or said not in done.stderr:
                print("FAILED: %s with %r: exit %d, %s"
                      % (name, replacement, done.returncode, done.stderr.strip()))
                failures += 1
    print("%d passed, %d failed" % (len(FAULTS) - failures, failures))
    sys.exit(1 if failures else 0)


main()
