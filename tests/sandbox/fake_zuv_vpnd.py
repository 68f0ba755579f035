#!/usr/bin/python3
"""A stand-in for the daemon: records how launchd started it and ends."""
import json
import os
import sys

with open("/sandbox/state/daemon-runs.jsonl", "a") as f:
    f.write(json.dumps({"argv": sys.argv, "uid": os.getuid()}) + "\n")
