#!/usr/bin/env bash
# Sourced by the scripts that run the tool for real against a Mac's launchd
# (test-launchd, test-package, measure-reload), from the script itself:
#   . "$(dirname "$0")/for-real.sh"; start_for_real "$@"
# Keeps to bash 3.2 and BSD tools. start_for_real refuses, with status 2 and
# nothing done, but as root with ZUV_SYSTEM_TEST=1 on a Mac where launchd
# does not hold net.talvane.vpn.daemon and nothing (a dangling link too) is
# at its job file's path, nor, when the script set makes_product=1, at the
# programs' directory. It then makes the test directory $dir with the
# stand-in daemon and the tool as $dir/zuv-setup (BINARY, named from where
# the script was started, or else the tree's own, which it builds first
# with the mac preset), and sets the cleanup that runs on every path: the
# job booted out, launchd asked until it has let the label go, the job
# file, the programs' directory (when the script made it) and $dir removed.
# Also: check NAME COMMAND... (which shows what the last program run wrote
# on standard error when the check fails) and report, run_tool,
# unload_missing_job and first_install_said, started_within_10_s, running,
# print_status and gone, launchd_word and show_bytes, now and elapsed.

me=$(basename "$0")
caller=$PWD
cd "$(dirname "$0")/../.." || exit 2
# shellcheck source=tools/lib.sh
. tools/lib.sh

LABEL=net.talvane.vpn.daemon
JOB=/Library/LaunchDaemons/$LABEL.plist
PRODUCT=/Library/PrivilegedHelperTools/net.talvane.vpn
BUILD=build-mac
# launchd's words that the tool judges, written once for the tool's build,
# the Linux tests' launchctl stand-in and these scripts.
WORDS=src/macos/launchd_words.def

refuse() {
  echo "$me: $*" >&2
  exit 2
}

# An entry of WORDS by its NAME: the text of its LAUNCHD_TEXT, its escapes
# (\" and \\) undone, or the number of its LAUNCHD_NUMBER. Without the
# entry, it says so and fails with status 2.
launchd_word() {  # NAME
  local word
  word=$(sed -n -e "s/^LAUNCHD_TEXT($1, \"\(.*\)\")\$/\1/p" -e "s/^LAUNCHD_NUMBER($1, \([0-9]*\))\$/\1/p" "$WORDS" |
    sed 's/\\\(["\\]\)/\1/g')
  [ -n "$word" ] || refuse "$WORDS has no entry $1"
  printf '%s\n' "$word"
}
NOT_FOUND=$(launchd_word PRINT_NOT_FOUND)

# launchctl print's answer for the label: 0 while launchd holds it,
# NOT_FOUND (113) once it does not; any other status means launchctl could
# not tell.
print_status() {
  local status=0
  launchctl print "system/$LABEL" >/dev/null 2>&1 || status=$?
  echo "$status"
}
gone() { [ "$(print_status)" = "$NOT_FOUND" ]; }

# Any entry at these paths, a dangling link too, is someone's.
refuse_any_entry() {  # PATH
  if [ -L "$1" ]; then
    refuse "$1 is a symbolic link on this machine; not touching it"
  elif [ -e "$1" ]; then
    refuse "$1 exists on this machine; not touching it"
  fi
}

start_for_real() {  # [BINARY]
  local held=0
  binary=${1-}
  [ "$#" -le 1 ] || refuse "unexpected argument '$2'; usage: tools/macos/$me [BINARY]"
  case $binary in "" | /*) ;; *) binary=$caller/$binary ;; esac
  [ "$(id -u)" = 0 ] || refuse "it installs a launch daemon and needs root (sudo)"
  [ "${ZUV_SYSTEM_TEST-}" = 1 ] ||
    refuse "it changes this machine's launchd; set ZUV_SYSTEM_TEST=1 on a throw-away VM or CI runner"
  [ "$(uname -s)" = Darwin ] || refuse "this is not a Mac ($(uname -s)); on Linux run tools/test-all"
  # Never touch a real installation.
  launchctl print "system/$LABEL" >/dev/null 2>&1 || held=$?
  case $held in
    "$NOT_FOUND") ;;
    0) refuse "$LABEL is loaded on this machine; not touching it" ;;
    *) refuse "launchctl print system/$LABEL exited with status $held, so whether it is loaded is not known; not touching it" ;;
  esac
  refuse_any_entry "$JOB"
  [ "${makes_product-}" != 1 ] || refuse_any_entry "$PRODUCT"
  # Without BINARY, the tree's own, built now as test-on-mac builds it: a
  # build left from another commit is not what is tested.
  if [ -z "$binary" ]; then
    binary=$BUILD/src/zuv-setup
    cmake --preset mac
    cmake --build --preset mac -j "$jobs"
  fi
  { [ -f "$binary" ] && [ -x "$binary" ]; } || refuse "$binary is not an executable file"

  dir=$(mktemp -d /private/tmp/zuv-system-test.XXXXXX)
  trap cleanup EXIT
  trap 'exit 130' INT TERM
  cp "$binary" "$dir/zuv-setup"
  # The stand-in daemon: notes each start, then stays up as a daemon would.
  # On SIGTERM it takes 3 s to exit, as a daemon that shuts down cleanly
  # does, so that an unload meets a job that is still ending.
  cat >"$dir/zuv-vpnd" <<EOF
#!/bin/sh
echo "\$\$ \$*" >> "$dir/starts"
sleep 3600 &
child=\$!
trap 'sleep 3; kill \$child; exit 0' TERM
wait \$child
EOF
  chmod 755 "$dir" "$dir/zuv-setup" "$dir/zuv-vpnd"
}

# The job goes, and launchd is asked until it has let the label go, so that
# what runs next (the release job's test-package) does not find it held:
# the daemon's TERM trap takes 3 s, launchd's exit timeout is 20 s. The
# bound is 60 questions 0.5 s apart, counted rather than read from the
# clock; a label still held then fails the run.
cleanup() {
  local status=$? asked=1
  launchctl bootout "system/$LABEL" >/dev/null 2>&1 || true
  until gone; do
    if [ "$asked" -ge 60 ]; then
      echo "$me: launchd still held $LABEL at each of 60 questions, 0.5 s apart, after the cleanup's" \
           "bootout; see: launchctl print system/$LABEL" >&2
      [ "$status" != 0 ] || status=1
      break
    fi
    asked=$((asked + 1))
    sleep 0.5
  done
  rm -f "$JOB"
  # Only test-package makes it, having refused where it was.
  [ "${makes_product-}" != 1 ] || rm -rf "$PRODUCT"
  rm -rf "$dir"
  exit "$status"
}

# FILE's bytes, as od -c shows them, under the heading WHAT; or that it
# holds nothing.
show_bytes() {  # WHAT FILE
  if [ -s "$2" ]; then
    echo "$me: $1 (od -c):"
    od -c "$2" | sed "s/^/$me:   /"
  else
    echo "$me: $1: nothing"
  fi
}

# The program whose standard error $dir/stderr holds, named where it is run.
ran=install-service
failures=0
results=()
# A check that fails shows what the last program run wrote on standard
# error, which the cleanup removes with $dir.
check() {  # NAME, then a command that passes or fails
  local name=$1
  shift
  if "$@"; then
    results+=("passed  $name")
    return 0
  fi
  results+=("FAILED  $name")
  failures=$((failures + 1))
  if [ -s "$dir/stderr" ]; then
    echo "$me: failed: $name; $ran's standard error:"
    sed "s/^/$me: $ran said: /" "$dir/stderr"
  else
    echo "$me: failed: $name; $ran wrote nothing on standard error"
  fi
}
report() {
  printf '%s\n' ${results[@]+"${results[@]}"}
  echo "$failures of ${#results[@]} checks failed"
  [ "$failures" = 0 ]
}

# What the tool printed and returned, and how long it took, one run at a
# time; the times are the monotonic clock's.
now() { python3 -c 'import time; print(time.monotonic())'; }
elapsed() {  # START [END]: seconds from START to END (default: now)
  python3 -c 'import sys, time; end = float(sys.argv[2]) if len(sys.argv) > 2 else time.monotonic()
print("%.1f" % (end - float(sys.argv[1])))' "$@"
}
run_tool() {
  local start
  status=0 ran=install-service
  start=$(now)
  "$dir/zuv-setup" install-service 2>"$dir/stderr" || status=$?
  echo "$me: install-service ended with status $status after $(elapsed "$start") s"
}
starts() { if [ -e "$dir/starts" ]; then wc -l <"$dir/starts" | tr -d ' '; else echo 0; fi; }
started_within_10_s() {  # N: the daemon's Nth start comes within 10 s
  local _
  for _ in $(seq 1 20); do
    [ "$(starts)" -ge "$1" ] && return 0
    sleep 0.5
  done
  return 1
}
# launchctl print's whole output, read before it is searched: grep -q in a
# pipe would exit at the first match and, under pipefail, the launchctl it
# cut off (SIGPIPE) would fail a check whose text was there.
job_state() { launchctl print "system/$LABEL" 2>/dev/null || true; }
running() { case $(job_state) in *"state = running"*) return 0 ;; *) return 1 ;; esac; }
stderr_empty() { [ ! -s "$dir/stderr" ]; }
names_the_daemon() { case $(job_state) in *"$1"*) return 0 ;; *) return 1 ;; esac; }
unload_line_alone() { printf 'Launchd failed to unload config\n' | cmp -s - "$dir/stderr"; }
# launchctl unload -w of the job file, which is not there yet (start_for_real
# saw to it), as the tool's first installation runs it: what it writes and
# exits with, shown, and kept for first_install_said. Whether it writes
# anything on today's macOS is not known.
unload_missing_job() {
  local unload_status=0
  launchctl unload -w "$JOB" >"$dir/unload-stdout" 2>"$dir/unload-stderr" || unload_status=$?
  echo "$me: launchctl unload -w of the job file, which does not exist, exited with status $unload_status"
  show_bytes "its standard output" "$dir/unload-stdout"
  show_bytes "its standard error" "$dir/unload-stderr"
  # shellcheck disable=SC2034 # read by the scripts that source this
  if [ -s "$dir/unload-stderr" ]; then
    first_install_stderr="the first install's unload line alone, as the unload wrote on standard error"
  else
    first_install_stderr="empty, as the unload wrote nothing on standard error"
  fi
}
# The first installation's standard error: the unload line when the unload
# of the missing job file wrote on standard error, otherwise nothing.
first_install_said() {
  if [ -s "$dir/unload-stderr" ]; then unload_line_alone; else stderr_empty; fi
}
# The job file of a first installation whose daemon is DAEMON: the golden
# document the Linux tests use, with that path; replaced in bash, since BSD
# sed up to 10.15 adds a final line feed.
check_job() {  # DAEMON
  local golden old_daemon new_daemon
  golden=$(cat tests/testdata/daemon-opt-vpn.plist)
  old_daemon='<string>/opt/vpn/zuv-vpnd</string>' new_daemon="<string>$1</string>"
  printf '%s' "${golden//"$old_daemon"/$new_daemon}" >"$dir/expected.plist"
  check "the job file is the expected document" cmp -s "$JOB" "$dir/expected.plist"
  check "the job file has mode 0644 and owner root:wheel" test "$(stat -f '%Lp %Su:%Sg' "$JOB" 2>&1)" = "644 root:wheel"
  check "launchctl print system/$LABEL names the stand-in" names_the_daemon "$1"
  check "launchd started the stand-in within 10 s (RunAtLoad)" started_within_10_s 1
}
