#!/usr/bin/env python3
"""Counts the includes between the folders of lib/ and checks their directions.

    tools/include_directions.py [--root DIR] [--rules FILE]

Prints one line per direction, "from -> to  count", for every quoted include
of one lib/ folder's file that names a header of another lib/ folder. A
folder is the first part of the path under lib/ ("core", "dictation", ...),
except the subfolders of SPLIT_FOLDERS ("platform/linux",
"storage/security/screens", "screens/settings", "screens/models",
"screens/onboarding"), which
count as folders of their own.

With --rules, every direction must be allowed by the rules file, else the
offending includes are listed (file:line) and the exit status is 1. Rules
file: one folder per line, "from: to to ...", listing the folders it may
include ("*" for every folder); a folder with no line may include nothing
of another folder. "#" starts a comment.
"""
import argparse
import collections
import pathlib
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')
SOURCE_SUFFIXES = {".h", ".hpp", ".cpp", ".cc"}
# Subfolders that count as folders of their own: the Linux implementations
# of the platform ports, the master-password screens (widgets over the
# design kit, which storage itself may not include), and the settings and
# models screens (over the runtime, engine and onboarding services, which
# the other screens do not reach), and the onboarding screens (over the
# onboarding controller and the dictation flow's gates).
SPLIT_FOLDERS = [("platform", "linux"), ("storage", "security", "screens"), ("screens", "settings"), ("screens", "models"),
                 ("screens", "onboarding")]


def folder_of(parts):
    """The folder of a path given as its parts under lib/ (file name last)."""
    if len(parts) < 2:
        return None
    for split in SPLIT_FOLDERS:
        if len(parts) > len(split) and tuple(parts[: len(split)]) == split:
            return "/".join(split)
    return parts[0]


def scan(lib):
    folders = {p.name for p in lib.iterdir() if p.is_dir()}
    edges = collections.defaultdict(list)  # (from, to) -> ["file:line", ...]
    for path in sorted(lib.rglob("*")):
        if path.suffix not in SOURCE_SUFFIXES or not path.is_file():
            continue
        rel = path.relative_to(lib)
        source = folder_of(rel.parts)
        if source is None:
            continue
        for number, line in enumerate(path.read_text(errors="replace").splitlines(), 1):
            match = INCLUDE.match(line)
            if not match:
                continue
            target_parts = pathlib.PurePosixPath(match.group(1)).parts
            if not target_parts or target_parts[0] not in folders:
                continue
            target = folder_of(target_parts)
            if target is None or target == source:
                continue
            edges[(source, target)].append(f"lib/{rel.as_posix()}:{number}")
    return edges


def read_rules(path):
    rules = {}
    for number, raw in enumerate(pathlib.Path(path).read_text().splitlines(), 1):
        line = raw.split("#", 1)[0].strip()
        if not line:
            continue
        if ":" not in line:
            sys.exit(f"{path}:{number}: expected 'from: to to ...'")
        source, targets = line.split(":", 1)
        rules[source.strip()] = set(targets.split())
    return rules


def allowed(rules, source, target):
    targets = rules.get(source, set())
    return "*" in targets or target in targets


def main():
    here = pathlib.Path(__file__).resolve().parent
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--root", default=str(here.parent), help="the project folder (holds lib/)")
    parser.add_argument("--rules", help="fail on a direction the rules file does not allow")
    args = parser.parse_args()

    lib = pathlib.Path(args.root) / "lib"
    if not lib.is_dir():
        sys.exit(f"no lib/ folder under {args.root}")
    edges = scan(lib)
    for (source, target), where in sorted(edges.items()):
        print(f"{source:>16} -> {target:<16} {len(where)}")
    print(f"{len(edges)} directions, {sum(len(w) for w in edges.values())} includes")

    if not args.rules:
        return 0
    rules = read_rules(args.rules)
    forbidden = {edge: where for edge, where in edges.items() if not allowed(rules, *edge)}
    for (source, target), where in sorted(forbidden.items()):
        print(f"forbidden: {source} -> {target}", file=sys.stderr)
        for place in where:
            print(f"  {place}", file=sys.stderr)
    if forbidden:
        print(f"{len(forbidden)} forbidden include directions (rules: {args.rules})", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
