#!/usr/bin/env python3
"""Reads a property-list file back with three parsers that are not ours and
checks that each finds the expected values.

Usage: plist_readback.py FILE EXPECTED-JSON DTD

  1. Python's plistlib reads the XML;
  2. libplist's plistutil reads the XML and writes a binary property list,
     which plistlib reads (so the values are those libplist understood);
  3. xmllint validates the document against the property-list DTD, without
     the network.

Exits 0 when all three agree with EXPECTED-JSON, 1 with a message when one
does not, and 77 when a parser is missing.
"""
import json
import os
import plistlib
import shutil
import subprocess
import sys
import tempfile


def differs(reader, read, expected):
    """True, with a message, when `reader` found other values than expected."""
    if read == expected:
        return False
    print(f"{reader} read {read!r}, expected {expected!r}", file=sys.stderr)
    return True


def main():
    path, expected_json, dtd = sys.argv[1:4]
    expected = json.loads(expected_json)
    for tool in ("plistutil", "xmllint"):
        if shutil.which(tool) is None:
            print(f"{tool} is not installed", file=sys.stderr)
            return 77
    if not os.path.exists(dtd):
        print(f"no DTD at {dtd}", file=sys.stderr)
        return 77

    with open(path, "rb") as f:
        if differs("plistlib", plistlib.load(f), expected):
            return 1

    with tempfile.TemporaryDirectory() as work:
        binary = os.path.join(work, "out.bplist")
        run = subprocess.run(["plistutil", "-i", path, "-o", binary, "-f", "bin"], capture_output=True)
        if run.returncode != 0 or not os.path.exists(binary):
            print(f"plistutil failed: {run.stderr!r}", file=sys.stderr)
            return 1
        with open(binary, "rb") as f:
            if differs("libplist", plistlib.load(f), expected):
                return 1

    run = subprocess.run(["xmllint", "--nonet", "--noout", "--dtdvalid", dtd, path], capture_output=True)
    if run.returncode != 0:
        print(f"xmllint: {run.stderr.decode(errors='replace')}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
