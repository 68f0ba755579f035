#!/usr/bin/python3
"""A stand-in for macOS launchctl, for tests in the sandbox.

It behaves like the real one in what zuv-setup relies on:
  unload -w FILE  of a job that is not loaded writes "Could not find
                  specified service" to standard error (exit status 0);
                  of a loaded job, marks it unloaded, silently, and
                  launchd goes on holding its label while the old daemon
                  exits: for teardown_seconds of the modes (0 by default).
                  That hold is what launchd is reported to do after a
                  bootout; whether the legacy unload returns before the
                  teardown ends is not settled, so this is the worse case.
  either verb, from a user other than root, is refused on standard error;
  load -w FILE    refuses, with launchd's refusal and its hint on standard
                  error (LOAD_REFUSAL and LOAD_HINT of the tree's
                  src/macos/launchd_words.def), a job whose label is still
                  held (loaded, or being torn down); with a line on
                  standard error, a missing file, a file not owned by root,
                  one that group or others can write, one that does not
                  parse as a property list or has no Label; otherwise marks
                  the job loaded and starts its ProgramArguments once, and
                  waits for it to end (up to 30 s); with "daemon":
                  "background" in the modes, it leaves the daemon running,
                  and an unload sends it SIGTERM and holds the label until
                  it has ended.
  print system/LABEL  exits 0 with the job's state on standard output while
                  the label is held, and otherwise with PRINT_NOT_FOUND
                  (113) and "Could not find service" on standard error.
  bootout system/LABEL  of a loaded job, unloads it as unload does;
                  otherwise exits 3 with "Boot-out failed" on standard error.

/sandbox/state/modes, a dict as Python's repr() writes it (sandbox.py's
set_modes), can replace the behaviour per verb (unload, load, print,
bootout):
  stdout-only, exit1-silent, newline-stderr, flood (flood_bytes to each
  stream, interleaved in 64 KiB writes), close-stdout-early (closes standard
  output, then writes 1 MiB to standard error), killed-by-signal (ends
  by SIGSEGV, with nothing written), hang (never ends), close-and-stay
  (closes both streams, then never ends), orphan-holds-stdout (leaves a
  process of its own holding standard output, then goes on as itself; for
  unload and load it exits 0 at once), refused-for-now (load only: launchd's
  refusal and its hint on standard error, exit status 0),
  invalid-property-list (load only: "PATH: Invalid property list" on
  standard error, exit status 0).
Other keys of the modes:
  print_answers   a list of exit statuses that the first questions of
                  print answer, in order, each with a line on standard
                  error; then print is itself again;
  print_answers_after_unload  the same, from the first question after an
                  unload or bootout of a loaded job;
  unload_missing_silent  an unload of a job that is not loaded writes
                  nothing and exits 1 (as on macOS 10.10 and 10.11);
  refusal_without_hint  a refused load writes the refusal line alone (as on
                  macOS 11.2.3);
  exit_timeout_seconds  launchd's exit timeout (20 by default): a
                  background daemon still running that long after its
                  unload is killed with SIGKILL, and the label let go;
  daemon_ignores_term   the background daemon ignores SIGTERM and stays;
  print_delay_seconds   print takes this long before it answers;
  load_refused_after_gone_seconds  a load is refused with the refusal and
                  its hint for this long after print first answered 113
                  following an unload (as macOS 26 was seen to refuse a
                  bootstrap after a bootout; whether print already answers
                  113 then is not known);
  load_refused_on_first_install_seconds  the same refusal for this long
                  from the first load, when no job was ever loaded (the
                  "fresh-install transient");
  print_hangs_after_seconds  a question of print asked this long after the
                  first one never ends.

Every call is appended to /sandbox/state/calls.jsonl: argv, the time on the
monotonic clock, uid, the open
descriptors, what standard input held, the environment and the job file as
it stood at that moment.

Each call starts an interpreter anew, and importing json or signal (re,
enum) would cost about as much as the rest of a call: this stand-in writes
its records itself, reads the modes as a Python literal, and imports
signal, plistlib and subprocess only where they are used.
"""
import os
import select
import stat
import sys
import time

STATE = "/sandbox/state"
CHUNK = 65536


def open_descriptors():
    # The listing's own descriptor is closed by the time readlink runs.
    fds = []
    for name in os.listdir("/proc/self/fd"):
        try:
            os.readlink("/proc/self/fd/" + name)
        except OSError:
            continue
        fds.append(int(name))
    return sorted(fds)


def initial_environment():
    """The environment launchctl was started with, as its wrapper saved it
    (Python may add LC_CTYPE to os.environ, and the wrapper's shell PWD)."""
    with open(os.path.join(STATE, "launchctl-environ"), "rb") as f:
        entries = [e for e in f.read().split(b"\0") if e]
    return dict(e.decode("latin-1").split("=", 1) for e in entries)


def read_stdin():
    data = b""
    try:
        while select.select([0], [], [], 0)[0]:
            chunk = os.read(0, CHUNK)
            if not chunk:
                break
            data += chunk
    except OSError:
        pass
    return data


def job_file(path):
    try:
        with open(path, "rb") as f:
            return f.read().decode("latin-1")
    except OSError:
        return None


def loaded_marker(label):
    return os.path.join(STATE, "loaded", label.replace("/", "_"))


def held_marker(label):
    return os.path.join(STATE, "held", label.replace("/", "_"))


def teardown_left(label):
    """Seconds for which launchd still tears down LABEL's unloaded job."""
    try:
        with open(held_marker(label)) as f:
            return max(0.0, float(f.read()) - time.monotonic())
    except (OSError, ValueError):
        return 0.0


def daemon_pid(label):
    """The running daemon of LABEL's job, in the background mode, or None."""
    try:
        with open(os.path.join(STATE, "daemon-pid", label)) as f:
            pid = int(f.read())
        with open(f"/proc/{pid}/stat") as f:
            state = f.read().rpartition(")")[2].split()[0]
    except (OSError, ValueError, IndexError):
        return None
    return None if state in ("Z", "X") else pid


def unloaded_at(label):
    try:
        with open(os.path.join(STATE, "unloaded-at", label)) as f:
            return float(f.read())
    except (OSError, ValueError):
        return None


def running_daemon(label):
    """The background daemon of LABEL, once launchd's exit timeout has
    killed one that outlived it: None."""
    pid = daemon_pid(label)
    since = unloaded_at(label)
    if pid is not None and since is not None and time.monotonic() - since >= EXIT_TIMEOUT_SECONDS:
        import signal
        os.kill(pid, signal.SIGKILL)
        while daemon_pid(label) is not None:
            time.sleep(0.01)
        return None
    return pid


def held(label):
    return os.path.exists(loaded_marker(label)) or teardown_left(label) > 0 or running_daemon(label) is not None


def gone_marker(label):
    return os.path.join(STATE, "gone-since", label)


def load_refused_left(label):
    """Seconds for which a load is still refused after LABEL's label went."""
    try:
        with open(gone_marker(label)) as f:
            return float(f.read()) + LOAD_REFUSED_AFTER_GONE - time.monotonic()
    except (OSError, ValueError):
        return 0.0


def first_install_refusal_left():
    """Seconds for which a first installation's load is still refused; the
    first load of a sandbox where no job was ever loaded starts the count."""
    if LOAD_REFUSED_ON_FIRST_INSTALL <= 0:
        return 0.0
    path = os.path.join(STATE, "first-load-at")
    try:
        with open(path) as f:
            since = float(f.read())
    except (OSError, ValueError):
        if os.listdir(os.path.join(STATE, "loaded")) or os.path.isdir(os.path.join(STATE, "unloaded-at")):
            return 0.0
        since = time.monotonic()
        with open(path, "w") as f:
            f.write(repr(since))
    return since + LOAD_REFUSED_ON_FIRST_INSTALL - time.monotonic()


def launchd_words(path):
    """The words of launchd that the tool judges, as the file at PATH writes
    them: each entry's name to its text or number. Its literals, C's with \\"
    and \\\\ as their only escapes, are Python's too."""
    words = {}
    with open(path) as f:
        for line in f:
            line = line.strip()
            if not line or line.startswith("//"):
                continue
            kind, _, rest = line.partition("(")
            name, _, value = rest.partition(", ")
            if kind not in ("LAUNCHD_TEXT", "LAUNCHD_NUMBER") or not value.endswith(")"):
                raise ValueError(f"{path}: not an entry: {line}")
            words[name] = eval(value[:-1], {"__builtins__": {}})
    return words


# The tree's, found from this stand-in where it lies in the tree, and in a
# sandbox, which holds both where they lie from each other (sandbox.py).
WORDS = launchd_words(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "src", "macos",
                                   "launchd_words.def"))


def write_all(fd, data):
    while data:
        data = data[os.write(fd, data):]


def unload_label(label):
    os.unlink(loaded_marker(label))
    pid = daemon_pid(label)
    if pid is not None:
        import signal
        os.kill(pid, signal.SIGTERM)
    if os.path.exists(gone_marker(label)):
        os.unlink(gone_marker(label))
    os.makedirs(os.path.join(STATE, "unloaded-at"), exist_ok=True)
    with open(os.path.join(STATE, "unloaded-at", label), "w") as f:
        f.write(repr(time.monotonic()))
    # The removal returns at once; the old daemon exits meanwhile.
    os.makedirs(os.path.dirname(held_marker(label)), exist_ok=True)
    with open(held_marker(label), "w") as f:
        f.write(repr(time.monotonic() + TEARDOWN_SECONDS))


def real_unload(path):
    import plistlib
    try:
        with open(path, "rb") as f:
            label = plistlib.load(f).get("Label")
    except Exception:
        label = None
    if label and os.path.exists(loaded_marker(label)):
        unload_label(label)
        return 0
    if MODES.get("unload_missing_silent"):
        return 1
    sys.stderr.write(f"{path}: Could not find specified service\n")
    return 0


def real_load(path):
    import plistlib
    try:
        info = os.stat(path)
    except OSError as e:
        sys.stderr.write(f"{path}: {e.strerror}\n")
        return 0
    if info.st_uid != 0:
        sys.stderr.write(f"Dubious ownership on file (skipping): {path}\n")
        return 0
    if info.st_mode & (stat.S_IWGRP | stat.S_IWOTH):
        sys.stderr.write(f"Dubious permissions on file (skipping): {path}\n")
        return 0
    try:
        with open(path, "rb") as f:
            job = plistlib.load(f)
    except Exception:
        sys.stderr.write(f"{path}: Invalid property list\n")
        return 0
    label = job.get("Label") if isinstance(job, dict) else None
    if not label:
        sys.stderr.write(f"{path}: Invalid property list: no Label\n")
        return 0
    if held(label) or load_refused_left(label) > 0 or first_install_refusal_left() > 0:
        sys.stderr.write(LOAD_FAILED)
        return 0
    os.makedirs(os.path.dirname(loaded_marker(label)), exist_ok=True)
    with open(loaded_marker(label), "w") as f:
        f.write(" ".join(job.get("ProgramArguments", [])))
    # launchd starts the program on its own; a missing one does not fail the load.
    import subprocess
    try:
        if DAEMON_IN_BACKGROUND:
            env = dict(os.environ, ZUV_DAEMON_IGNORES_TERM="1") if MODES.get("daemon_ignores_term") else None
            daemon = subprocess.Popen(job.get("ProgramArguments", []), cwd="/", env=env, stdin=subprocess.DEVNULL,
                                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                      start_new_session=True)
            os.makedirs(os.path.join(STATE, "daemon-pid"), exist_ok=True)
            with open(os.path.join(STATE, "daemon-pid", label), "w") as f:
                f.write(str(daemon.pid))
            return 0
        subprocess.run(job.get("ProgramArguments", []), cwd="/", stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=30)
    except (OSError, subprocess.SubprocessError) as e:
        with open(os.path.join(STATE, "daemon-failures.txt"), "a") as f:
            f.write(f"{job.get('ProgramArguments')}: {e}\n")
    return 0


def real_bootout(target):
    label = target[len("system/"):] if target.startswith("system/") else ""
    if not label or not os.path.exists(loaded_marker(label)):
        sys.stderr.write("Boot-out failed: 3: No such process\n")
        return 3
    unload_label(label)
    return 0


def real_print(target):
    label = target[len("system/"):] if target.startswith("system/") else None
    if not label or not held(label):
        if label and unloaded_at(label) is not None and not os.path.exists(gone_marker(label)):
            os.makedirs(os.path.dirname(gone_marker(label)), exist_ok=True)
            with open(gone_marker(label), "w") as f:
                f.write(repr(time.monotonic()))
        sys.stderr.write(f'Bad request.\nCould not find service "{label or target}" in domain for system\n')
        return WORDS["PRINT_NOT_FOUND"]
    lines = ["state = " + ("running" if os.path.exists(loaded_marker(label)) else "SIGTERMed")]
    if os.path.exists(loaded_marker(label)):
        with open(loaded_marker(label)) as f:
            lines.append("program = " + f.read())
    sys.stdout.write(f"{target} = {{\n" + "".join(f"\t{line}\n" for line in lines) + "}\n")
    return 0


def read_modes():
    try:
        with open(os.path.join(STATE, "modes")) as f:
            text = f.read()
    except OSError:
        return {}
    # The suite's own literal of strings, numbers, booleans and lists
    # (ast.literal_eval would import what json does).
    return eval(text, {"__builtins__": {}})


def json_text(value):
    """VALUE (None, a boolean, a number, a string, or a list or dict of
    them) as JSON, each character outside printable ASCII as a \\u escape."""
    if value is None:
        return "null"
    if isinstance(value, bool):
        return "true" if value else "false"
    if isinstance(value, (int, float)):
        return repr(value)
    if isinstance(value, str):
        out = []
        for c in value:
            code = ord(c)
            if c in '"\\':
                out.append("\\" + c)
            elif 0x20 <= code < 0x7F:
                out.append(c)
            elif code > 0xFFFF:
                code -= 0x10000
                out.append("\\u%04x\\u%04x" % (0xD800 | code >> 10, 0xDC00 | code & 0x3FF))
            else:
                out.append("\\u%04x" % code)
        return '"' + "".join(out) + '"'
    if isinstance(value, list):
        return "[" + ", ".join(json_text(v) for v in value) + "]"
    return "{" + ", ".join(json_text(k) + ": " + json_text(v) for k, v in value.items()) + "}"


MODES = read_modes()
TEARDOWN_SECONDS = float(MODES.get("teardown_seconds", 0))
DAEMON_IN_BACKGROUND = MODES.get("daemon") == "background"
EXIT_TIMEOUT_SECONDS = float(MODES.get("exit_timeout_seconds", 20))
LOAD_REFUSED_AFTER_GONE = float(MODES.get("load_refused_after_gone_seconds", 0))
LOAD_REFUSED_ON_FIRST_INSTALL = float(MODES.get("load_refused_on_first_install_seconds", 0))
# What the legacy load writes when launchd refuses it for now.
LOAD_FAILED = WORDS["LOAD_REFUSAL"] + "\n" + ("" if MODES.get("refusal_without_hint") else WORDS["LOAD_HINT"] + "\n")


def next_print_answer():
    """The status that this question of print answers from print_answers,
    or None once they are used up."""
    answers = MODES.get("print_answers", [])
    if "print_answers_after_unload" in MODES:
        if not os.path.isdir(os.path.join(STATE, "unloaded-at")):
            return None
        answers = MODES["print_answers_after_unload"]
    path = os.path.join(STATE, "print-questions")
    try:
        with open(path) as f:
            asked = int(f.read())
    except (OSError, ValueError):
        asked = 0
    with open(path, "w") as f:
        f.write(str(asked + 1))
    return answers[asked] if asked < len(answers) else None


def asked_since():
    """Seconds since the first question of print."""
    path = os.path.join(STATE, "first-print-at")
    try:
        with open(path) as f:
            return time.monotonic() - float(f.read())
    except (OSError, ValueError):
        with open(path, "w") as f:
            f.write(repr(time.monotonic()))
        return 0.0


def never_end():
    while True:
        time.sleep(3600)


def main():
    args = sys.argv[1:]
    record = {
        "argv": args,
        "at": time.monotonic(),
        "uid": os.getuid(),
        "fds": open_descriptors(),
        "stdin": read_stdin().decode("latin-1"),
        "env": initial_environment(),
        "job_file": job_file(args[-1]) if args else None,
    }
    with open(os.path.join(STATE, "calls.jsonl"), "a") as f:
        f.write(json_text(record) + "\n")

    verb = args[0] if args else ""
    mode = MODES.get(verb, "real")
    if mode == "stdout-only":
        write_all(1, b"launchctl: done\n")
        return 0
    if mode == "exit1-silent":
        return 1
    if mode == "newline-stderr":
        write_all(2, b"\n")
        return 0
    if mode == "flood":
        left = int(MODES.get("flood_bytes", 4 << 20))
        out, err = b"o" * CHUNK, b"e" * CHUNK
        while left > 0:
            n = min(CHUNK, left)
            write_all(1, out[:n])
            write_all(2, err[:n])
            left -= n
        return 0
    if mode == "killed-by-signal":
        import signal
        signal.signal(signal.SIGSEGV, signal.SIG_DFL)
        os.kill(os.getpid(), signal.SIGSEGV)
    if mode == "hang":
        never_end()
    if mode == "close-and-stay":
        os.close(1)
        os.close(2)
        never_end()
    if mode == "orphan-holds-stdout":
        if os.fork() == 0:
            os.close(2)
            never_end()
        if verb != "print":
            return 0
    if mode == "refused-for-now":
        write_all(2, LOAD_FAILED.encode())
        return 0
    if mode == "invalid-property-list":
        write_all(2, f"{args[-1]}: Invalid property list\n".encode())
        return 0
    if verb == "print":
        time.sleep(float(MODES.get("print_delay_seconds", 0)))
        if "print_hangs_after_seconds" in MODES and asked_since() >= float(MODES["print_hangs_after_seconds"]):
            never_end()
    if verb == "print" and ("print_answers" in MODES or "print_answers_after_unload" in MODES):
        status = next_print_answer()
        if status is not None:
            sys.stderr.write(f"launchctl print: answered {status}\n")
            return status
    if mode == "close-stdout-early":
        os.close(1)
        for _ in range(16):
            write_all(2, b"e" * CHUNK)
        return 0
    if verb == "print" and len(args) == 2:
        return real_print(args[1])
    if verb == "bootout" and len(args) == 2:
        return real_bootout(args[1])
    if len(args) != 3 or args[1] != "-w":
        sys.stderr.write("usage: launchctl load|unload -w PATH\n")
        return 1
    if os.getuid() != 0:
        # launchd takes requests for system daemons from root only.
        sys.stderr.write(f"{verb.capitalize()} failed: 1: Operation not permitted\n")
        return 0
    if verb == "unload":
        return real_unload(args[2])
    if verb == "load":
        return real_load(args[2])
    sys.stderr.write(f"unknown subcommand {verb}\n")
    return 1


if __name__ == "__main__":
    sys.exit(main())
