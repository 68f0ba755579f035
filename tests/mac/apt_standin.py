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
TEXT, "status": N}, where a package to remove makes it fail, changing
nothing, when it is given --no-remove, as apt-get does. Any other call
fails, so that a script that asks what this does not play is seen.
"""
import json
import os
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


def apt_get(args):
    with open("/state/apt-get-calls", "a") as f:
        f.write(" ".join(args) + "\n")
    if args == ["update", "-qq"]:
        return 0
    if args[:2] == ["install", "-s"]:
        with open("/state/plan") as f:
            sys.stdout.write(f.read())
        return 0
    if args[:2] != ["install", "-y"]:
        sys.exit("stand-in apt-get: cannot play: %s" % " ".join(args))
    with open("/state/install.json") as f:
        change = json.load(f)
    packages = load()
    sys.stdout.write(change.get("say", ""))
    if change.get("remove"):
        if "--no-remove" in args:
            print("E: Packages need to be removed but remove is disabled.")
            return 100
        packages = [p[:4] + ["config-files"] if p[0] in change["remove"] else p for p in packages]
    added = {p[0] for p in change.get("add", [])}
    packages = [p for p in packages if p[0] not in added] + change.get("add", [])
    with open(STATE, "w") as f:
        json.dump(packages, f)
    return change.get("status", 0)


if __name__ == "__main__":
    if os.path.basename(sys.argv[0]) == "dpkg-query":
        dpkg_query(sys.argv[1:])
    else:
        sys.exit(apt_get(sys.argv[1:]))
