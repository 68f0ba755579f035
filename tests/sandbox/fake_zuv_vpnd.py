#!/usr/bin/python3 -S
"""A stand-in for the daemon: records how launchd started it and ends; with
ZUV_DAEMON_IGNORES_TERM set, it ignores SIGTERM and stays until killed."""
import json
import os
import signal
import sys
import time

with open("/sandbox/state/daemon-runs.jsonl", "a") as f:
    f.write(json.dumps({"argv": sys.argv, "uid": os.getuid()}) + "\n")
if os.environ.get("ZUV_DAEMON_IGNORES_TERM"):
    signal.signal(signal.SIGTERM, signal.SIG_IGN)
    while True:
        time.sleep(3600)
