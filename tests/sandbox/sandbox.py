"""A throw-away root in which the real zuv-setup runs with its real
constants: /Library/LaunchDaemons is the sandbox's own, /bin is a directory
of its own whose launchctl is the stand-in fake_launchctl.py (behind
launchctl_wrapper.sh, which records the signal state it starts with), and
zuv-vpnd beside the tool is fake_zuv_vpnd.py.
Running it needs root (a private mount namespace and chroot): see
run-in-sandbox.
"""
import json
import os
import shutil
import stat
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
RUN_IN_SANDBOX = os.path.join(HERE, "run-in-sandbox")
# Whether a sandbox can be made here, and if not why and how to fix it.
CAN_SANDBOX = os.path.join(HERE, "..", "..", "tools", "can-sandbox")
JOB_FILE = "/Library/LaunchDaemons/net.talvane.vpn.daemon.plist"
SANDBOX_PATH = "/sandbox/bin:/usr/bin:/bin"
# What install-service writes when the unload fails, as on a first
# installation, whose run still succeeds.
UNLOAD_LINE = b"Launchd failed to unload config\n"


def asan_build(tool):
    """Whether TOOL was built with AddressSanitizer, which makes system calls
    of its own, cannot run under ptrace or a small RLIMIT_AS, and reports a
    crash itself."""
    with open(tool, "rb") as f:
        return b"__asan_init" in f.read()


def lay_out_product(box, bash32, branch="linux"):
    """Lays BOX (made with the programs' directory as its tool_dir) out as
    the product's package leaves it, for the example scripts of
    doc/examples, which it puts in /sandbox/bin: the programs, every
    directory above them and /Library/LaunchDaemons root's, 0755; as
    /bin/sh the bash 3.2 at BASH32 (a Mac's, in POSIX mode as sh), or
    without it this system's; for the "mac" BRANCH, a Mac's uname and ls
    (tests/mac/standins) at /bin, where the scripts, which run only the
    system's programs, find them first."""
    for script in ("postinstall", "uninstall"):
        shutil.copy(os.path.join(HERE, "..", "..", "doc", "examples", script),
                    box.path("/sandbox/bin/" + script))
    if bash32:
        shutil.copy(bash32, box.path(b"/bin/sh"))
    else:
        os.symlink("/usr/bin/sh", box.path(b"/bin/sh"))
    if branch == "mac":
        for name in ("uname", "ls"):
            shutil.copy(os.path.join(HERE, "..", "mac", "standins", name), box.path("/bin/" + name))
    for path in (b"", b"/Library", b"/Library/PrivilegedHelperTools", box.tool_dir, box.tool_dir + b"/zuv-setup",
                 box.tool_dir + b"/zuv-vpnd", b"/Library/LaunchDaemons"):
        os.chown(box.path(path), 0, 0)
        os.chmod(box.path(path), 0o755)


def tree_state(root):
    """Every entry under ROOT (a sandbox's root, bytes) with its type,
    owner, mode, link count and content (or link target); but /sandbox, the
    stand-ins' own. Two states are equal when nothing was changed."""
    state = {}
    for directory, dirs, files in os.walk(root):
        if directory == root:
            dirs[:] = [d for d in dirs if d != b"sandbox"]
        for name in dirs + files:
            path = os.path.join(directory, name)
            info = os.lstat(path)
            content = None
            if stat.S_ISREG(info.st_mode):
                with open(path, "rb") as f:
                    content = f.read()
            elif stat.S_ISLNK(info.st_mode):
                content = os.readlink(path)
            state[path] = (info.st_mode, info.st_uid, info.st_gid, info.st_nlink, content)
    return state


def can_run():
    """None when sandboxes can be made here; otherwise (why not, whether
    that is a skip), as tools/can-sandbox, which makes one to see, tells:
    only the absence of Linux or of root is a skip; on Linux as root, a
    sandbox that cannot be made is a fault of the machine, named with its
    fix."""
    probe = subprocess.run([CAN_SANDBOX], capture_output=True, stdin=subprocess.DEVNULL)
    if probe.returncode == 0:
        return None
    why = probe.stderr.decode(errors="replace").strip()
    prefix = "can-sandbox: "
    return (why[len(prefix):] if why.startswith(prefix) else why), probe.returncode == 77


def start_suite(name, extra_skip=None):
    """The start of a sandbox suite NAME: the tool's path, taken from the
    arguments. Exits 77 (skipped) with its reason when sandboxes cannot be
    made here because this is not Linux or not root, or when EXTRA_SKIP(tool)
    gives a reason; exits 1 with the cause and its fix for any other reason
    they cannot be made."""
    if len(sys.argv) < 2:
        sys.exit(f"usage: {name} PATH-TO-ZUV-SETUP [TEST...]")
    tool = sys.argv.pop(1)
    why_not = can_run()
    if why_not and not why_not[1]:
        sys.exit(f"{name}: {why_not[0]}")
    reason = why_not[0] if why_not else (extra_skip(tool) if extra_skip else None)
    if reason:
        print(f"skipped: {reason}")
        sys.exit(77)
    return tool


# Why a suite's Mac scripts ran under this system's shells, not a Mac's:
# the end of the reason its skip of the shell row gives.
NO_BASH32 = ("ZUV_BASH32 is not set: it names a bash 3.2, a Mac's /bin/bash and /bin/sh (tests/bash32/build"
             " builds one; on Linux, ctest's bash32_built does)")


def bash32(suite):
    """The bash 3.2 that ZUV_BASH32 names, or None when it is not set.
    SUITE exits with the cause when ZUV_BASH32 names no bash 3.2."""
    path = os.environ.get("ZUV_BASH32", "")
    if not path:
        return None
    try:
        version = subprocess.run([path, "-c", "echo $BASH_VERSION"], capture_output=True, text=True).stdout
    except OSError as e:
        sys.exit(f"{suite}: ZUV_BASH32={path} cannot be run: {e.strerror}")
    if not version.startswith("3.2."):
        sys.exit(f"{suite}: ZUV_BASH32={path} is bash {version.strip() or '(no version)'}, not 3.2")
    return path


class Sandbox:
    """A throw-away root; a context manager that removes it at the end."""

    def __init__(self, tool, tool_dir=b"/opt/vpn", daemon=True, library=True, launchctl=True):
        self.root = tempfile.mkdtemp(prefix="zuv-sandbox-").encode()
        os.chmod(self.root, 0o755)
        self.tool_dir = tool_dir
        for d in (b"bin", b"sandbox/bin", b"sandbox/state/loaded", b"tmp", b"usr", b"dev", b"proc"):
            os.makedirs(self.path(b"/" + d), exist_ok=True)
        # What run-in-sandbox would link to /usr on each run.
        for link in (b"lib", b"lib64", b"sbin"):
            if os.path.exists(b"/usr/" + link):
                os.symlink(b"usr/" + link, self.path(b"/" + link))
        os.chmod(self.path(b"/sandbox/state"), 0o777)
        os.chmod(self.path(b"/sandbox/state/loaded"), 0o777)
        # The stand-ins record to these also when they run as another user.
        for record in (b"calls.jsonl", b"daemon-runs.jsonl", b"daemon-failures.txt", b"signals.txt",
                       b"launchctl-environ"):
            open(self.path(b"/sandbox/state/" + record), "w").close()
            os.chmod(self.path(b"/sandbox/state/" + record), 0o666)
        os.chmod(self.path(b"/tmp"), 0o1777)
        if library:
            os.makedirs(self.path(os.path.dirname(JOB_FILE).encode()))
        shutil.copy(os.path.join(HERE, "launch.py"), self.path(b"/sandbox/bin/launch.py"))
        shutil.copy(os.path.join(HERE, "fake_launchctl.py"), self.path(b"/sandbox/bin/fake_launchctl.py"))
        # launchd's words, where the stand-in finds them in the tree too.
        os.makedirs(self.path(b"/src/macos"))
        shutil.copy(os.path.join(HERE, "..", "..", "src", "macos", "launchd_words.def"),
                    self.path(b"/src/macos/launchd_words.def"))
        if launchctl:
            shutil.copy(os.path.join(HERE, "launchctl_wrapper.sh"), self.path(b"/bin/launchctl"))
        self.install_tool(tool, tool_dir, daemon)

    def install_tool(self, tool, tool_dir, daemon=True):
        os.makedirs(self.path(tool_dir), exist_ok=True)
        shutil.copy(tool, self.path(tool_dir + b"/zuv-setup"))
        if daemon:
            shutil.copy(os.path.join(HERE, "fake_zuv_vpnd.py"), self.path(tool_dir + b"/zuv-vpnd"))

    def path(self, inside):
        """Where INSIDE lies on the host: bytes for bytes, a str for a str."""
        if isinstance(inside, str):
            return self.root.decode() + inside
        return self.root + inside

    def set_modes(self, **modes):
        """The launchctl stand-in's modes (fake_launchctl.py), as a literal
        that it reads without importing json."""
        with open(self.path(b"/sandbox/state/modes"), "w") as f:
            f.write(repr(modes))

    def run(self, args, exec_path=None, argv0=None, cwd=b"/", env=None, stdin=subprocess.DEVNULL,
            stderr=subprocess.PIPE, user="", library_mode="plain", timeout=300, launch_options=()):
        """Runs zuv-setup ARGS inside; returns the CompletedProcess (bytes).
        LAUNCH_OPTIONS go to launch.py (signals ignored or blocked, limits)."""
        exec_path = exec_path or self.tool_dir + b"/zuv-setup"
        argv0 = argv0 if argv0 is not None else exec_path
        env = {"PATH": SANDBOX_PATH} if env is None else env
        command = [RUN_IN_SANDBOX.encode(), self.root, library_mode.encode(), user.encode(), b"--",
                   b"/usr/bin/env", b"-i"]
        command += [k.encode() + b"=" + v.encode() for k, v in env.items()]
        command += [b"/usr/bin/python3", b"-S", b"/sandbox/bin/launch.py"] + [o.encode() for o in launch_options]
        command += [cwd, exec_path, argv0]
        command += [a if isinstance(a, bytes) else a.encode() for a in args]
        return subprocess.run(command, stdin=stdin, stdout=subprocess.PIPE, stderr=stderr, timeout=timeout)

    def calls(self):
        """The launchctl calls recorded so far, in order."""
        with open(self.path(b"/sandbox/state/calls.jsonl")) as f:
            return [json.loads(line) for line in f]

    def signal_states(self):
        """The SigBlk and SigIgn lines of each launchctl start, in order."""
        with open(self.path(b"/sandbox/state/signals.txt")) as f:
            lines = f.read().splitlines()
        return [lines[i:i + 2] for i in range(0, len(lines), 2)]

    def daemon_runs(self):
        with open(self.path(b"/sandbox/state/daemon-runs.jsonl")) as f:
            return [json.loads(line) for line in f]

    def job_file(self):
        """The job file's bytes as the sandbox's root holds it, or None."""
        try:
            with open(self.path(JOB_FILE), "rb") as f:
                return f.read()
        except (FileNotFoundError, IsADirectoryError):
            return None

    def after_library(self, library_mode):
        """The job file as /Library/LaunchDaemons held it inside the
        namespace when the last command, run in LIBRARY_MODE, ended: a plain
        one is the root's own, the others a file system of the namespace's."""
        if library_mode == "plain":
            return self.job_file()
        try:
            with open(self.path(b"/sandbox/after-library/" + os.path.basename(JOB_FILE).encode()), "rb") as f:
                return f.read()
        except (FileNotFoundError, IsADirectoryError):
            return None

    def cleanup(self):
        shutil.rmtree(self.root, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.cleanup()
