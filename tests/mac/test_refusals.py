#!/usr/bin/env python3
"""The refusals that the scripts make on Linux, each one line on standard
error, with nothing done: tools/macos/test-on-mac off a Mac, without root
for --system and without ZUV_SYSTEM_TEST=1; tools/install-deps run by
another user with something to install (a stand-in apt-get notes any
call). Each script runs from a copy in a tree that every user can reach,
since the tree itself may stand where only root can (a clone in /root); the
refusals come before a script reads anything else of its tree.

Usage: test_refusals.py
Exits 77 (skipped) off Linux; the rows that switch users need root.
"""
import contextlib
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tests"))
from expected import run_suite  # noqa: E402

NOBODY = 65534


@contextlib.contextmanager
def copy_of(script):
    """A copy of SCRIPT (a path under tools/) in a new tree that every user
    can reach; yields the tree."""
    with tempfile.TemporaryDirectory() as tree:
        os.chmod(tree, 0o755)
        os.makedirs(os.path.join(tree, os.path.dirname(script)))
        shutil.copy(os.path.join(ROOT, script), os.path.join(tree, script))
        yield tree


def run(tree, script, args, env=None, user=None):
    """Runs TREE's SCRIPT with ARGS, as USER (None: as we are), without
    ZUV_SYSTEM_TEST unless ENV sets it."""
    command = [os.path.join(tree, script)] + args
    if user is not None:
        command = ["setpriv", "--reuid=%d" % user, "--regid=%d" % user, "--clear-groups"] + command
    environment = {k: v for k, v in os.environ.items() if k != "ZUV_SYSTEM_TEST"}
    environment.update(env or {})
    return subprocess.run(command, capture_output=True, env=environment, stdin=subprocess.DEVNULL)


class Refusals(unittest.TestCase):
    def test_test_on_mac_refuses_off_a_mac_and_without_root_or_the_switch(self):
        not_a_mac = b"test-on-mac: this is not a Mac (Linux); on Linux run tools/test-all\n"
        # what is run, the environment, as whom (None: as we are), what it must say
        cases = [([], {}, None, not_a_mac)]
        for mode in ("--system", "--package"):
            cases += [
                ([mode], {"ZUV_SYSTEM_TEST": "1"}, NOBODY,
                 b"test-on-mac: %s installs a launch daemon and needs root (sudo)\n" % mode.encode()),
                ([mode], {}, None, b"test-on-mac: %s changes this machine's launchd; set ZUV_SYSTEM_TEST=1 on a "
                                   b"throw-away VM or CI runner\n" % mode.encode()),
                ([mode], {"ZUV_SYSTEM_TEST": "1"}, None, not_a_mac),
            ]
        for args, env, user, said in cases:
            with self.subTest(args=args, env=env, user=user):
                if (user is not None or args) and os.geteuid() != 0:
                    self.skipTest("the --system and --package rows need root (to be root, or to switch users)")
                with copy_of("tools/macos/test-on-mac") as tree:
                    result = run(tree, "tools/macos/test-on-mac", args, env, user)
                self.assertEqual((result.returncode, result.stdout, result.stderr), (2, b"", said))

    def test_install_deps_names_the_command_for_root_and_installs_nothing(self):
        if os.geteuid() != 0:
            self.skipTest("install-deps' refusal of another user needs root to switch to one")

        said = (b"install-deps: needs root to install: zuv-no-such-package; as root (sudo, or su - where there is no"
                b" sudo), run: tools/install-deps zuv-no-such-package\n")
        with copy_of("tools/install-deps") as tree:
            os.mkdir(os.path.join(tree, "bin"))
            calls = os.path.join(tree, "apt-get-calls")
            open(calls, "w").close()
            os.chmod(calls, 0o666)
            with open(os.path.join(tree, "bin", "apt-get"), "w") as f:
                f.write("#!/bin/sh\necho \"$*\" >> %s\n" % calls)
            os.chmod(os.path.join(tree, "bin", "apt-get"), 0o755)
            env = {"PATH": os.path.join(tree, "bin") + ":/usr/bin:/bin"}
            result = run(tree, "tools/install-deps", ["zuv-no-such-package"], env, NOBODY)
            with open(calls) as f:
                apt_get = f.read()
        self.assertEqual((result.returncode, result.stdout, result.stderr, apt_get), (1, b"", said, ""))

if __name__ == "__main__":
    if not sys.platform.startswith("linux"):
        print("skipped: these are the refusals that the scripts make on Linux")
        sys.exit(77)
    run_suite()
