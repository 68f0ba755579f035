#!/usr/bin/python3
"""A stand-in for Debian's dpkg-query and apt-get (by the name it is run
as), over a machine's packages kept in /state/dpkg.json: a list of
[name, architecture, multi-arch same, want, state], as dpkg's database
holds them.

dpkg-query -W -f=FORMAT lists every package but the not-installed ones,
expanding ${Package}, ${binary:Package}, ${db:Status-Want},
${db:Status-Status}, ${db:Status-Abbrev}, ${Status}, \\t and \\n.
apt-get notes each call, a line of its arguments, in /state/apt-get-calls.
Its update does nothing; install -s prints /state/plan; install applies
/state/install.json, {"add": [package...], "remove": [name...], "say":
TEXT, "status": N, "fetch": [file...], "signal": NAME}, where a package to
remove makes it fail, changing nothing, when it is given --no-remove, as
apt-get does; it first copies the record of /var/lib/zuv-setup-dev (or
notes that there is none) to /state/record-when-apt-started, and puts each
file to fetch in apt's cache; with a signal (INT, TERM, HUP), once it has
installed it sends the signal to its parent and to itself, as a terminal
sends it to both. remove and purge (and -s, their plan) take packages of
dpkg's: remove leaves their configuration files, purge nothing; with each
goes every package that /state/depends.json ({"name": [name...]}) says
depends on one that goes. Any other call fails, so that a script that asks
what this does not play is seen.
"""
import json
import os
import signal
import sys

STATE = "/state/dpkg.json"
ABBREV = {"unknown": "u", "install": "i", "hold": "h", "deinstall": "r", "purge": "p"}
STATE_ABBREV = {"not-installed": "n", "config-files": "c", "half-installed": "H", "unpacked": "U",
                "half-configured": "F", "triggers-awaited": "W", "triggers-pending": "t", "installed": "i"}


def load():
    with open(STATE) as f:
        return json.load(f)


def dpkg_query(args):
    if len(args) != 2 or args[0] != "-W" or not args[1].startswith("-f="):
        sys.exit("stand-in dpkg-query: cannot play: %s" % " ".join(args))
    out = []
    for name, arch, same, want, state in load():
        if state == "not-installed":
            continue
        fields = {"Package": name, "binary:Package": name + ":" + arch if same else name,
                  "db:Status-Want": want, "db:Status-Status": state,
                  "db:Status-Abbrev": ABBREV[want] + STATE_ABBREV[state] + " ", "Status": want + " ok " + state}
        line = args[1][3:].replace("\\t", "\t").replace("\\n", "\n")
        for key, value in fields.items():
            line = line.replace("${%s}" % key, value)
        if "${" in line:
            sys.exit("stand-in dpkg-query: cannot play the format %s" % args[1])
        out.append(line)
    sys.stdout.write("".join(out))


def save(packages):
    with open(STATE, "w") as f:
        json.dump(packages, f)


def removal(args):
    """remove or purge, -s or -y, -qq: the packages that go (with those
    that depend on them) and what dpkg holds after."""
    verb, simulate, names = args[0], args[1] == "-s", args[3:]
    if args[1:3] not in (["-s", "-qq"], ["-y", "-qq"]) or not names:
        sys.exit("stand-in apt-get: cannot play: %s" % " ".join(args))
    packages = load()
    try:
        with open("/state/depends.json") as f:
            depends = json.load(f)
    except FileNotFoundError:
        depends = {}
    there = {p[0] for p in packages if p[4] != "not-installed" and (verb == "purge" or p[4] != "config-files")}
    going = {n.split(":")[0] for n in names} & there
    while True:
        more = {d for d, needs in depends.items() if d in there and going & set(needs)} - going
        if not more:
            break
        going |= more
    if simulate:
        for name in sorted(going):
            print("%s %s [1.0]" % ("Purg" if verb == "purge" else "Remv", name))
        return 0
    if verb == "purge":
        packages = [p for p in packages if p[0] not in going]
    else:
        packages = [p[:3] + ["deinstall", "config-files"] if p[0] in going else p for p in packages]
    save(packages)
    return 0


def apt_get(args):
    with open("/state/apt-get-calls", "a") as f:
        f.write(" ".join(args) + "\n")
    if args == ["update", "-qq"]:
        return 0
    if args[:2] == ["install", "-s"]:
        with open("/state/plan") as f:
            sys.stdout.write(f.read())
        return 0
    if args[:1] in (["remove"], ["purge"]):
        return removal(args)
    if args[:2] != ["install", "-y"]:
        sys.exit("stand-in apt-get: cannot play: %s" % " ".join(args))
    with open("/state/install.json") as f:
        change = json.load(f)
    try:
        with open("/var/lib/zuv-setup-dev/installed-packages") as f:
            record = f.read()
    except FileNotFoundError:
        record = "(none)\n"
    with open("/state/record-when-apt-started", "w") as f:
        f.write(record)
    for name in change.get("fetch", []):
        os.makedirs("/var/cache/apt/archives", exist_ok=True)
        open("/var/cache/apt/archives/" + name, "w").close()
    packages = load()
    sys.stdout.write(change.get("say", ""))
    if change.get("remove"):
        if "--no-remove" in args:
            print("E: Packages need to be removed but remove is disabled.")
            return 100
        packages = [p[:4] + ["config-files"] if p[0] in change["remove"] else p for p in packages]
    added = {p[0] for p in change.get("add", [])}
    packages = [p for p in packages if p[0] not in added] + change.get("add", [])
    save(packages)
    if "signal" in change:
        number = getattr(signal, "SIG" + change["signal"])
        sys.stdout.flush()
        os.kill(os.getppid(), number)
        signal.signal(number, signal.SIG_DFL)
        os.kill(os.getpid(), number)
    return change.get("status", 0)


if __name__ == "__main__":
    if os.path.basename(sys.argv[0]) == "dpkg-query":
        dpkg_query(sys.argv[1:])
    else:
        sys.exit(apt_get(sys.argv[1:]))
