#!/usr/bin/python3
"""Inside the sandbox: starts PATH with the argument vector ARGV0 ARGS... from
the working directory CWD, by execve, so that the new program sees exactly
the path it was started with. The environment passed on is the one this
process was started with, read from /proc: Python may add LC_CTYPE to its
own.

Usage: launch.py CWD PATH ARGV0 [ARGS...]
"""
import os
import sys

cwd, path, argv0 = (os.fsencode(a) for a in sys.argv[1:4])
os.chdir(cwd)
with open("/proc/self/environ", "rb") as f:
    env = dict(entry.split(b"=", 1) for entry in f.read().split(b"\0") if entry)
os.execve(path, [argv0] + [os.fsencode(a) for a in sys.argv[4:]], env)
