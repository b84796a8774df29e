#!/usr/bin/env python3
"""Packs the skin archive: a zip whose bytes depend only on the members' names and contents.

    tools/pack-skin.py --output skin.zip NAME=FILE [NAME=FILE ...]

NAME is the member name inside the archive (forward slashes, as the layout refers to it), FILE the
file that supplies its bytes. Members are written in sorted name order, deflated at level 9, with
the time stamp 1980-01-01 00:00:00, permissions 0644 and a DOS creator; the archive has no comment
and no password. Two runs over the same inputs give the same bytes.
"""
import argparse
import os
import sys
import zipfile

FIXED_TIME = (1980, 1, 1, 0, 0, 0)


def member_list(specs):
    members = {}
    for spec in specs:
        name, sep, path = spec.partition("=")
        if not sep or not name or not path:
            sys.exit(f"pack-skin: '{spec}' is not NAME=FILE")
        if name.startswith("/") or "\\" in name or ".." in name.split("/"):
            sys.exit(f"pack-skin: '{name}' is not a plain relative member name")
        if name in members:
            sys.exit(f"pack-skin: '{name}' is given twice")
        if not os.path.isfile(path):
            sys.exit(f"pack-skin: {path} does not exist")
        members[name] = path
    return members


def pack(output, members):
    temp = output + ".tmp"
    with zipfile.ZipFile(temp, "w") as archive:
        for name in sorted(members):
            with open(members[name], "rb") as f:
                data = f.read()
            info = zipfile.ZipInfo(name, date_time=FIXED_TIME)
            info.compress_type = zipfile.ZIP_DEFLATED
            info.external_attr = 0o644 << 16
            info.create_system = 0
            archive.writestr(info, data, compresslevel=9)
    os.replace(temp, output)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--output", required=True)
    parser.add_argument("members", nargs="+", metavar="NAME=FILE")
    args = parser.parse_args()
    members = member_list(args.members)
    os.makedirs(os.path.dirname(os.path.abspath(args.output)), exist_ok=True)
    pack(args.output, members)
    print(f"pack-skin: {len(members)} members, {os.path.getsize(args.output)} bytes -> {args.output}")


if __name__ == "__main__":
    main()
