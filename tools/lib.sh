#!/usr/bin/env bash
# Sourced by the scripts of tools/ (test-all and quick-start also on a Mac,
# so it keeps to bash 3.2), from the top of the tree: . tools/lib.sh
# Sets $jobs, the number of CPUs, and defines quietly.

# shellcheck disable=SC2034 # read by the scripts that source this
jobs=$(nproc 2>/dev/null || sysctl -n hw.ncpu)

# quietly LOG COMMAND...: runs COMMAND with its output in LOG, and shows LOG
# on standard error when it fails; returns COMMAND's status.
quietly() {
  local log=$1 status=0
  shift
  "$@" >"$log" 2>&1 || status=$?
  [ "$status" = 0 ] || cat "$log" >&2
  return "$status"
}
