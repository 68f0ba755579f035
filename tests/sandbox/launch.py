#!/usr/bin/python3
"""Inside the sandbox: starts PATH with the argument vector ARGV0 ARGS... from
the working directory CWD, by execve, so that the new program sees exactly
the path it was started with. The environment passed on is the one this
process was started with, read from /proc: Python may add LC_CTYPE to its
own.

Before the exec, the options set what a careless parent might leave behind
(all of it survives exec): --ignore SIGNAL leaves SIGNAL ignored, --block
SIGNAL leaves it blocked, --limit NAME=VALUE sets the soft and hard resource
limit RLIMIT_NAME (bytes or a count), --soft-limit NAME=VALUE the soft limit
alone (which the launchctl stand-in lifts for itself), --close-standard
closes descriptors 0, 1 and 2. Python's own start-up ignores SIGPIPE
and SIGXFSZ; both go back to their defaults first, as a shell would start
the tool.

Usage: launch.py [--ignore SIGNAL] [--block SIGNAL] [--limit NAME=VALUE] [--soft-limit NAME=VALUE]
                 [--close-standard]...
                 CWD PATH ARGV0 [ARGS...]
"""
import os
import resource
import signal
import sys

for name in ("SIGPIPE", "SIGXFSZ"):
    signal.signal(getattr(signal, name), signal.SIG_DFL)
args = sys.argv[1:]
close_standard = False
while args and args[0] in ("--ignore", "--block", "--limit", "--soft-limit", "--close-standard"):
    if args[0] == "--close-standard":
        close_standard = True
        del args[0]
        continue
    option, value = args[0], args[1]
    del args[:2]
    if option == "--ignore":
        signal.signal(getattr(signal, value), signal.SIG_IGN)
    elif option == "--block":
        signal.pthread_sigmask(signal.SIG_BLOCK, {getattr(signal, value)})
    else:
        name, limit = value.split("=")
        resource_id = getattr(resource, "RLIMIT_" + name)
        hard = int(limit) if option == "--limit" else resource.getrlimit(resource_id)[1]
        resource.setrlimit(resource_id, (int(limit), hard))
cwd, path, argv0 = (os.fsencode(a) for a in args[:3])
os.chdir(cwd)
with open("/proc/self/environ", "rb") as f:
    env = dict(entry.split(b"=", 1) for entry in f.read().split(b"\0") if entry)
argv = [argv0] + [os.fsencode(a) for a in args[3:]]
if close_standard:
    for fd in (0, 1, 2):
        os.close(fd)
os.execve(path, argv, env)
