#!/usr/bin/env python3
"""Reads property-list files back with readers that are not ours and checks
that each finds the expected values.

Usage: plist_readback.py DTD CASE-DIR

CASE-DIR holds pairs NAME.plist and NAME.json (the values expected). Each
file is read by Python's plistlib, and then, where Apple's plutil is on
PATH (every Mac), by CoreFoundation through it:
  1. plutil -lint accepts the file;
  2. plutil -convert json, and plutil -convert xml1 read by plistlib, give
     the values expected;
and elsewhere:
  1. libplist's plistutil reads the XML and writes a binary property list,
     which plistlib reads (so the values are those libplist understood);
  2. xmllint validates the document against DTD, without the network.

Exits 0 when all agree, 1 with a message for each that does not, and 77
naming the reader that is missing; under CI (CI set) a missing reader is a
failure, exit 1.
"""
import json
import os
import plistlib
import shutil
import subprocess
import sys
import tempfile


def check_with_plutil(path, expected):
    """The problems that CoreFoundation, through plutil, finds with one file."""
    problems = []
    run = subprocess.run(["plutil", "-lint", path], capture_output=True)
    if run.returncode != 0:
        problems.append(f"plutil -lint: {run.stdout + run.stderr!r}")
    run = subprocess.run(["plutil", "-convert", "json", "-o", "-", path], capture_output=True)
    if run.returncode != 0 or json.loads(run.stdout or b"null") != expected:
        problems.append(f"plutil -convert json gave {run.stdout + run.stderr!r}, expected {expected!r}")
    run = subprocess.run(["plutil", "-convert", "xml1", "-o", "-", path], capture_output=True)
    read = plistlib.loads(run.stdout) if run.returncode == 0 else None
    if read != expected:
        problems.append(f"plutil -convert xml1 gave {run.stdout + run.stderr!r}, expected {expected!r}")
    return problems


def check(path, expected, dtd, work):
    """The problems that plistlib and the system's readers find with one file."""
    problems = []
    with open(path, "rb") as f:
        read = plistlib.load(f)
    if read != expected:
        problems.append(f"plistlib read {read!r}, expected {expected!r}")
    if shutil.which("plutil"):
        return problems + check_with_plutil(path, expected)

    binary = os.path.join(work, "out.bplist")
    run = subprocess.run(["plistutil", "-i", path, "-o", binary, "-f", "bin"], capture_output=True)
    if run.returncode != 0 or not os.path.exists(binary):
        problems.append(f"plistutil failed: {run.stderr!r}")
    else:
        with open(binary, "rb") as f:
            read = plistlib.load(f)
        if read != expected:
            problems.append(f"libplist read {read!r}, expected {expected!r}")

    run = subprocess.run(["xmllint", "--nonet", "--noout", "--dtdvalid", dtd, path], capture_output=True)
    if run.returncode != 0:
        problems.append("xmllint: " + run.stderr.decode(errors="replace"))
    return problems


def main():
    dtd, cases = sys.argv[1:3]
    readers = [] if shutil.which("plutil") else [("plistutil", "libplist-utils"), ("xmllint", "libxml2-utils")]
    for tool, package in readers:
        if shutil.which(tool) is None:
            print(f"{tool} ({package}) is not installed: read-back not checked")
            return 1 if os.environ.get("CI") else 77
    names = sorted(n[:-len(".plist")] for n in os.listdir(cases) if n.endswith(".plist"))
    failed = False
    with tempfile.TemporaryDirectory() as work:
        for name in names:
            with open(os.path.join(cases, name + ".json")) as f:
                expected = json.load(f)
            for problem in check(os.path.join(cases, name + ".plist"), expected, dtd, work):
                print(f"{name}: {problem}")
                failed = True
    print(f"{len(names)} files read back")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
