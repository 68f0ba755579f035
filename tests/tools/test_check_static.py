#!/usr/bin/env python3
"""What tools/check-static asks clang-tidy to read, in a throw-away clone of
the tree with the tree's own check-static, and stand-ins first on PATH for
run-clang-tidy (it notes its header filter and the files it would read,
chosen from the compile commands as the real one chooses them), clang-format
and cppcheck; the compile commands are written by the test. A changed
header makes it read every unit; a changed unit is read alone; a unit that
the compile commands lack (renamed without reconfiguring, or new and not
yet added to git) is named and fails the check, and one that they hold is
read, committed or not; the header filter takes the headers of the tree's
src/, bench/ and tests/, and none above or beside the tree, wherever the
clone stands and by whichever path the compile commands reach it. Names
that git quotes (outside ASCII, or holding a quote) are formatted and read
as they are. Where it cannot look it fails or names the skip: a tree that
git cannot list (another user's without safe.directory, a copy with no
.git) stops it with git's reason; a tool a step needs that is missing fails
it under CI and is a named skip otherwise.

Usage: test_check_static.py
Exits 77 (skipped) off Linux, where check-static does not run.
"""
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tests"))
from expected import bounded, run_suite  # noqa: E402

RUN_BOUND_SECONDS = 120
# What check-static reads of the tree it checks, copied from this tree's
# working files, so that what is tested is what is here, committed or not.
CHECK_STATIC_FILES = ["tools/check-static", "tools/lib.sh", "tools/check-layers", ".clang-tidy"]
# git without the configuration of this system and user (Clone gives it
# one that trusts the tree, which may belong to another user).
GIT_ENV = {"GIT_CONFIG_NOSYSTEM": "1", "GIT_AUTHOR_NAME": "test", "GIT_AUTHOR_EMAIL": "test@invalid",
           "GIT_COMMITTER_NAME": "test", "GIT_COMMITTER_EMAIL": "test@invalid"}

RUN_CLANG_TIDY = r'''
import json, os, re, sys
args, build, header_filter, files = sys.argv[1:], None, None, []
while args:
    arg = args.pop(0)
    if arg == "-p":
        build = args.pop(0)
    elif arg == "-j":
        args.pop(0)
    elif arg == "-header-filter":
        header_filter = args.pop(0)
    elif arg.startswith("-header-filter="):
        header_filter = arg.split("=", 1)[1]
    elif arg != "-quiet":
        files.append(arg)
# As run-clang-tidy 14: every file of the compile commands, absolute, that
# one of the arguments (regular expressions) finds.
with open(os.path.join(build, "compile_commands.json")) as f:
    names = {os.path.normpath(os.path.join(e["directory"], e["file"])) for e in json.load(f)}
chosen = re.compile("|".join(files or [".*"]))
with open(os.environ["STANDIN_RECORD"], "a") as f:
    f.write(json.dumps({"header_filter": header_filter,
                        "read": sorted(n for n in names if chosen.search(n))}) + "\n")
'''


# clang-format's stand-in notes the files it is given, NUL-separated.
CLANG_FORMAT = '#!/bin/sh\nfor file; do printf "%s\\0" "$file"; done >> "$CLANG_FORMAT_RECORD"\n'


def units_of(tree):
    """The units that check-static is to give clang-tidy: every .cc of the
    tree's src/, tests/ and bench/ but platform_macos.cc, tree-relative."""
    units = []
    for top in ("src", "tests", "bench"):
        for folder, _, names in os.walk(os.path.join(tree, top)):
            units += [os.path.relpath(os.path.join(folder, n), tree) for n in names
                      if n.endswith(".cc") and n != "platform_macos.cc"]
    return sorted(units)


class Clone:
    """A clone of the tree at TOP/WHERE, its branch's upstream at its HEAD,
    with the stand-ins in TOP/bin and compile commands (build/) that name
    every unit as REACHED_AS/WHERE (default: TOP/WHERE) reaches it."""

    def __init__(self, top, where="clone", reached_as=None):
        self.top, self.path = top, os.path.join(top, where)
        self.spelled = os.path.join(reached_as or top, where)
        os.makedirs(os.path.dirname(self.path), exist_ok=True)
        self.git_env = dict(GIT_ENV, GIT_CONFIG_GLOBAL=os.path.join(top, "gitconfig"))
        with open(self.git_env["GIT_CONFIG_GLOBAL"], "w") as f:
            f.write("[safe]\n\tdirectory = *\n")
        self.env = {k: v for k, v in os.environ.items() if k != "CI" and not k.startswith("GIT_")}
        self.env.update(self.git_env)
        subprocess.run(["git", "clone", "-q", ROOT, self.path], check=True, env=self.env, stdin=subprocess.DEVNULL)
        for name in CHECK_STATIC_FILES:
            shutil.copy2(os.path.join(ROOT, name), os.path.join(self.path, name))
        self.git("checkout", "-q", "-B", "work")
        self.git("add", "-A")
        self.git("commit", "-q", "--allow-empty", "-m", "The checks as the tree has them")
        self.git("branch", "-q", "base")
        self.git("branch", "-q", "--set-upstream-to=base")
        self.since = self.git("rev-parse", "--short", "HEAD").strip()
        self.units = units_of(self.path)
        self.bin = os.path.join(top, "bin")
        os.makedirs(self.bin, exist_ok=True)
        for name, text in (("run-clang-tidy", "#!%s\n%s" % (sys.executable, RUN_CLANG_TIDY)),
                           ("clang-format", CLANG_FORMAT), ("cppcheck", "#!/bin/sh\nexit 0\n")):
            with open(os.path.join(self.bin, name), "w") as f:
                f.write(text)
            os.chmod(os.path.join(self.bin, name), 0o755)
        self.record = os.path.join(top, "run-clang-tidy.calls")
        self.formatted_record = os.path.join(top, "clang-format.files")
        self.write_commands(self.units)

    def git(self, *args):
        return subprocess.run(["git"] + list(args), cwd=self.path, check=True, capture_output=True, text=True,
                              env=self.env).stdout

    def write_commands(self, units):
        os.makedirs(os.path.join(self.path, "build"), exist_ok=True)
        directory = os.path.join(self.spelled, "build")
        entries = [{"directory": directory, "command": "c++ -c " + os.path.join(self.spelled, u),
                    "file": os.path.join(self.spelled, u)} for u in units]
        with open(os.path.join(self.path, "build", "compile_commands.json"), "w") as f:
            json.dump(entries, f)

    def write(self, name, text):
        os.makedirs(os.path.dirname(os.path.join(self.path, name)), exist_ok=True)
        with open(os.path.join(self.path, name), "a") as f:
            f.write(text)

    def formatted(self):
        """The files that the last run gave clang-format, tree-relative: as
        clang-format reads its arguments, a word beginning with a dash is an
        option, up to a -- after which every word is a file."""
        with open(self.formatted_record, "rb") as f:
            words = [word for word in f.read().split(b"\0") if word]
        end = words.index(b"--") if b"--" in words else len(words)
        files = [word for word in words[:end] if not word.startswith(b"-")] + words[end + 1:]
        return [os.fsdecode(name) for name in files]

    def check_static(self, args, env=None, tree=None, out_too=False):
        """Runs TREE's (default: the clone's) check-static with ARGS and
        BUILD, ENV over the clone's environment; returns its status, the
        scope line, its standard error and the calls of run-clang-tidy, and
        with OUT_TOO its standard output (bounded; on time-out its process
        group is killed)."""
        environment = dict(self.env, PATH=self.bin + ":/usr/bin:/bin", STANDIN_RECORD=self.record,
                           CLANG_FORMAT_RECORD=self.formatted_record)
        environment.update(env or {})
        open(self.record, "w").close()
        open(self.formatted_record, "w").close()
        result = bounded([os.path.join(tree or self.path, "tools/check-static")] + args + ["build"],
                         RUN_BOUND_SECONDS, cwd=self.top, env=environment)
        out, err = result.stdout, result.stderr
        scope = [line for line in out.splitlines() if line.startswith("check-static: clang-tidy (")]
        with open(self.record) as f:
            calls = [json.loads(line) for line in f]
        return (result.returncode, scope, err, calls) + ((out,) if out_too else ())


def not_in_commands(unit):
    return ("check-static: %s is not in build/compile_commands.json, so clang-tidy cannot read it; add it to a "
            "CMakeLists.txt, or reconfigure build if it was added or renamed since\n" % unit)


def renamed(clone):
    """Renames (git mv) the first unit of src/ without reconfiguring;
    returns (its old name, its new one)."""
    old = next(u for u in clone.units if u.startswith("src/"))
    new = old[:-len(".cc")] + "_renamed.cc"
    clone.git("mv", old, new)
    return old, new


class Scope(unittest.TestCase):
    def test_what_clang_tidy_is_asked_to_read(self):
        header = "tests/unit/test_helpers.h"
        scratch = "tests/unit/scratch_test.cc"

        def change_unit(c):
            unit = next(u for u in c.units if u.startswith("src/"))
            c.write(unit, "// changed\n")
            return [unit], [], "1 changed since {since}, where the branch left its upstream; --all reads all {n} files"

        def commit_header(c):
            c.write(header, "// changed\n")
            c.git("commit", "-q", "-am", "A header changed")
            return c.units, [], "all {n} files: a header or the build's configuration changed since {since}"

        def new_header(c):
            c.write("src/text/new_header.h", "#pragma once\n")
            return c.units, [], "all {n} files: a header or the build's configuration changed since {since}"

        def nothing(c):
            return [], [], "0 changed since {since}, where the branch left its upstream; --all reads all {n} files"

        def rename_all(c):
            old, new = renamed(c)
            return ([u for u in c.units if u != old], [new],
                    "{n_less} read of all {n} files")

        def rename_changed(c):
            _, new = renamed(c)
            return ([], [new], "0 read of 1 changed since {since}, where the branch left its upstream; "
                               "--all reads all {n} files")

        def untracked_lacked(c):
            c.write(scratch, "// new\n")
            return c.units, [scratch], "{n} read of all {n_more} files"

        def untracked_held(c):
            c.write(scratch, "// new\n")
            c.write_commands(c.units + [scratch])
            return ([scratch], [], "1 changed since {since}, where the branch left its upstream; "
                                   "--all reads all {n_more} files")

        def quoted_held(c):
            c.write(QUOTED, "// new\n")
            c.write_commands(c.units + [QUOTED])
            return ([QUOTED], [], "1 changed since {since}, where the branch left its upstream; "
                                  "--all reads all {n_more} files")

        # what is done to the clone (returns what clang-tidy must read, the
        # units that check-static must name, the scope line), the arguments
        cases = [
            ("a changed unit", change_unit, []),
            ("a changed header, committed", commit_header, []),
            ("a new header, not yet added to git", new_header, []),
            ("nothing changed", nothing, []),
            ("a unit renamed without reconfiguring, --all", rename_all, ["--all"]),
            ("a unit renamed without reconfiguring", rename_changed, []),
            ("a new unit, not in git nor in the compile commands, --all", untracked_lacked, ["--all"]),
            ("a new unit, not in git, in the compile commands", untracked_held, []),
            ("a new unit whose name git quotes, in the compile commands", quoted_held, []),
        ]
        for name, change, args in cases:
            with self.subTest(name), tempfile.TemporaryDirectory() as top:
                clone = Clone(top)
                n = len(clone.units)
                read, named, scope = change(clone)
                status, scope_line, err, calls = clone.check_static(args)
                expected_calls = [[os.path.join(clone.spelled, u) for u in sorted(read)]] if read else []
                self.assertEqual(
                    (status, scope_line, err, [call["read"] for call in calls]),
                    (1 if named else 0,
                     ["check-static: clang-tidy (%s)" % scope.format(since=clone.since, n=n, n_less=n - 1,
                                                                     n_more=n + 1)],
                     "".join(not_in_commands(u) for u in named), expected_calls))

    def test_the_header_filter_takes_the_trees_headers_wherever_it_is(self):
        # where the clone is in a new directory, and whether its compile
        # commands reach it through a symbolic link to that directory
        cases = [("work/clone", False), ("src/clone", False), ("c++ (1)/src/clone", False), ("src/clone", True)]
        for where, through_a_link in cases:
            with self.subTest(where=where, through_a_link=through_a_link), tempfile.TemporaryDirectory() as top:
                if through_a_link:
                    os.mkdir(os.path.join(top, "real"))
                    os.symlink(os.path.join(top, "real"), os.path.join(top, "link"))
                    clone = Clone(os.path.join(top, "real"), where, reached_as=os.path.join(top, "link"))
                else:
                    clone = Clone(top, where)
                status, _, err, calls = clone.check_static(["--all"])
                self.assertEqual((status, err, len(calls)), (0, "", 1))
                self.assertEqual(calls[0]["read"], [os.path.join(clone.spelled, u) for u in clone.units])
                header_filter = calls[0]["header_filter"]
                if header_filter is None:
                    # Without one, clang-tidy takes .clang-tidy's, or none.
                    with open(os.path.join(clone.path, ".clang-tidy")) as f:
                        found = re.search(r"^HeaderFilterRegex:\s*'([^']*)'", f.read(), re.M)
                    header_filter = found.group(1) if found else None
                tree, beside = clone.spelled, os.path.dirname(clone.spelled)
                headers = {
                    tree + "/src/text/utf8.h": True,
                    tree + "/tests/unit/test_helpers.h": True,
                    tree + "/bench/launchd_print.h": True,
                    "/usr/include/gtest/gtest.h": False,
                    "/usr/src/googletest/googletest/include/gtest/gtest.h": False,
                    tree + "/build/_deps/googletest-src/googletest/include/gtest/gtest.h": False,
                    beside + "/src/other.h": False,
                    beside + "/tests/other.h": False,
                }
                reported = {h: header_filter is not None and re.search(header_filter, h) is not None
                            for h in headers}
                self.assertEqual(reported, headers, "header filter %r" % header_filter)


# A unit whose name git quotes in its lists unless asked for them
# NUL-separated: outside ASCII, and with a quote.
QUOTED = 'tests/unit/zz_b\u00e4d "q"_test.cc'


class WhereItCannotLook(unittest.TestCase):
    def test_files_whose_names_git_quotes_are_formatted(self):
        # and one whose name, at the top of the tree, begins with a dash
        names = ["src/macos/zz_b\u00e4d.cc", "src/text/zz_tab\t.h", 'fuzz/zz_"quoted".c', "-zz_dash.c"]
        with tempfile.TemporaryDirectory() as top:
            clone = Clone(top)
            for name in names:
                clone.write(name, "int  badly ;\n")
            clone.git("add", "--", names[0])
            status, _, err, _ = clone.check_static(["--all"])
            # The unit is seen too, and clang-tidy cannot read it.
            self.assertEqual((status, err), (1, not_in_commands(names[0])))
            self.assertEqual([n for n in names if n not in clone.formatted()], [])

    def test_a_tree_that_git_cannot_list_fails_with_gits_reason(self):
        def another_users(clone):
            # As root after su -: the clone is another user's, and no
            # safe.directory trusts it.
            if os.geteuid() != 0:
                self.skipTest("a clone of another user's needs root to make")
            for folder, dirs, files in os.walk(clone.path):
                for name in dirs + files + ["."]:
                    os.lchown(os.path.join(folder, name), 65534, 65534)
            empty = os.path.join(clone.top, "empty-gitconfig")
            open(empty, "w").close()
            return {"GIT_CONFIG_GLOBAL": empty}, None, "fatal: detected dubious ownership in repository"

        def archived(clone):
            copy = os.path.join(clone.top, "copy")
            os.mkdir(copy)
            archive = subprocess.run(["git", "archive", "HEAD"], cwd=clone.path, env=clone.env, check=True,
                                     capture_output=True).stdout
            subprocess.run(["tar", "-x", "-C", copy], input=archive, check=True)
            shutil.copytree(os.path.join(clone.path, "build"), os.path.join(copy, "build"))
            # git looks no further up than the copy's own directory: the
            # temporary directory may lie in another work tree (a build's).
            return {"GIT_CEILING_DIRECTORIES": clone.top}, copy, "fatal: not a git repository"

        def inside_another_repository(clone):
            # A copy in another repository's work tree, which ignores it: git
            # there lists none of its files.
            outer = os.path.join(clone.top, "outer")
            copy = os.path.join(outer, "sub")
            os.makedirs(copy)
            subprocess.run(["git", "init", "-q", outer], env=clone.env, check=True)
            with open(os.path.join(outer, ".gitignore"), "w") as f:
                f.write("sub/\n")
            archive = subprocess.run(["git", "archive", "HEAD"], cwd=clone.path, env=clone.env, check=True,
                                     capture_output=True).stdout
            subprocess.run(["tar", "-x", "-C", copy], input=archive, check=True)
            shutil.copytree(os.path.join(clone.path, "build"), os.path.join(copy, "build"))
            shutil.copy(os.path.join(clone.path, "src/zz_bad.cc"), os.path.join(copy, "src/zz_bad.cc"))
            return {}, copy, "the tree is not a git work tree of its own but lies in " + os.path.realpath(outer)

        for prepare in (another_users, archived, inside_another_repository):
            with self.subTest(prepare.__name__), tempfile.TemporaryDirectory() as top:
                clone = Clone(top)
                clone.write("src/zz_bad.cc", "int  badly ;\n")
                env, tree, reason = prepare(clone)
                status, scope, err, calls, out = clone.check_static([], env=env, tree=tree, out_too=True)
                self.assertEqual((status, scope, calls), (2, [], []))
                self.assertNotIn("clean", out)
                self.assertTrue(err.startswith("check-static: git cannot list the files of the tree, so nothing"
                                               " was checked: " + reason), err)

    def test_a_missing_tool_fails_under_ci_and_is_a_named_skip_otherwise(self):
        def hide_unicode_data():
            # UnicodeData.txt hidden under an empty file system of a mount
            # namespace of the run's own.
            if os.geteuid() != 0 or shutil.which("unshare") is None:
                self.skipTest("hiding unicode-data needs root and unshare (a mount namespace)")
            return ["unshare", "--mount", "--propagation", "private", "sh", "-c",
                    'mount -t tmpfs tmpfs /usr/share/unicode && exec "$@"', "sh"]

        # the program missing from PATH (or the package hidden), the step named
        cases = [("clang-format", "formatting"), ("run-clang-tidy", None), ("clang-tidy", None),
                 ("cppcheck", "cppcheck"), ("unicode-data", "the generated Unicode tables"), ("python3", None)]
        for missing, step in cases:
            for ci in (True, False):
                with self.subTest(missing=missing, ci=ci), tempfile.TemporaryDirectory() as top:
                    clone = Clone(top)
                    wrapper = hide_unicode_data() if missing == "unicode-data" else []
                    if missing == "unicode-data" and not os.path.exists("/usr/share/unicode/UnicodeData.txt"):
                        self.skipTest("unicode-data is not installed here to hide")
                    farm = os.path.join(top, "path")
                    os.mkdir(farm)
                    for folder in (clone.bin, "/usr/bin", "/bin"):
                        for name in os.listdir(folder):
                            if name != missing and not os.path.lexists(os.path.join(farm, name)):
                                os.symlink(os.path.join(folder, name), os.path.join(farm, name))
                    env = {"PATH": farm, "STANDIN_RECORD": clone.record,
                           "CLANG_FORMAT_RECORD": clone.formatted_record}
                    if ci:
                        env["CI"] = "true"
                    n = len(clone.units)
                    named = step or "clang-tidy (%s)" % (
                        "all %d files" % n if ci else
                        "0 changed since %s, where the branch left its upstream; --all reads all %d files"
                        % (clone.since, n))
                    command = wrapper + [os.path.join(clone.path, "tools/check-static"), "build"]
                    result = subprocess.run(command, cwd=top, env=dict(clone.env, **env), capture_output=True,
                                            text=True, stdin=subprocess.DEVNULL, timeout=RUN_BOUND_SECONDS)
                    if missing == "python3":
                        self.assertEqual((result.returncode, result.stdout, result.stderr),
                                         (2, "", "check-static: python3 is not installed, so nothing was checked;"
                                                 " tools/install-deps installs it\n"))
                    elif ci:
                        self.assertEqual((result.returncode, result.stderr),
                                         (1, "check-static: %s is not installed, so %s was not checked;"
                                             " tools/install-deps installs it\n" % (missing, named)))
                        self.assertNotIn("clean", result.stdout)
                    else:
                        self.assertEqual((result.returncode, result.stderr), (0, ""))
                        self.assertIn("check-static: skipped %s: %s is not installed (tools/install-deps installs"
                                      " it)\n" % (named, missing), result.stdout)
                        self.assertTrue(result.stdout.endswith("check-static: no findings, but not checked: %s\n"
                                                               % named), result.stdout)


if __name__ == "__main__":
    if not sys.platform.startswith("linux"):
        print("skipped: tools/check-static runs on Linux only")
        sys.exit(77)
    if shutil.which("git") is None or not os.path.exists(os.path.join(ROOT, ".git")):
        print("skipped: needs git and a git checkout of the tree to clone")
        sys.exit(77)
    run_suite()
