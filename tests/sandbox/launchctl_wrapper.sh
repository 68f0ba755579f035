#!/usr/bin/sh
# /bin/launchctl in the sandbox: records the signal state it was started
# with, then becomes the stand-in fake_launchctl.py. The signal state is read
# with shell built-ins, before anything is forked (a forked command would see
# signals blocked for a moment, and Python changes SIGPIPE and SIGXFSZ as it
# starts); the one command run after that, cat, records the environment.
set -e
# A stack or file-size limit that a test set for the tool as a soft limit
# alone is lifted first, so that this script's records and the stand-in
# work; a hard limit, set for every process, stays.
# The sandbox's sh is dash, whose ulimit takes -S.
# shellcheck disable=SC3045
ulimit -S -s unlimited 2>/dev/null || :
# shellcheck disable=SC3045
ulimit -S -f unlimited 2>/dev/null || :
while read -r key value; do
  case $key in
    SigIgn:|SigBlk:) printf '%s %s\n' "$key" "$value" >> /sandbox/state/signals.txt ;;
  esac
done < /proc/self/status
# The shell exports PWD; the stand-in records the environment as it came.
/usr/bin/cat /proc/$$/environ > /sandbox/state/launchctl-environ
# -S: without the site module, which the stand-in does not use (each call
# starts an interpreter anew).
exec /usr/bin/python3 -S /sandbox/bin/fake_launchctl.py "$@"
