#!/usr/bin/env python3
"""Makes the Debian package's documents: copyright, changelog.gz and zandrel.1.gz.

    make_docs.py --source DIR --out-dir DIR --version V --maintainer "Name <address>"

The changelog's date is SOURCE_DATE_EPOCH, else the last commit's, so a build can be repeated
byte for byte; the files are gzip'd at the highest level with no name or time stamp.
"""

import argparse
import email.utils
import gzip
import os
import pathlib
import subprocess
import time


def build_time(source):
    if os.environ.get("SOURCE_DATE_EPOCH"):
        return int(os.environ["SOURCE_DATE_EPOCH"])
    try:
        out = subprocess.run(["git", "-C", str(source), "log", "-1", "--format=%ct"],
                             capture_output=True, text=True, check=True).stdout.strip()
        return int(out)
    except (OSError, subprocess.CalledProcessError, ValueError):
        return int(time.time())


def license_body(text):
    """A licence text as the body of a copyright-format field: indented, blank lines as '.'."""
    lines = text.rstrip("\n").splitlines()
    return "\n".join(" " + line.rstrip() if line.strip() else " ." for line in lines)


def write_gzip(path, text):
    path.write_bytes(gzip.compress(text.encode("utf-8"), compresslevel=9, mtime=0))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--source", type=pathlib.Path, required=True)
    parser.add_argument("--out-dir", type=pathlib.Path, required=True)
    parser.add_argument("--version", required=True)
    parser.add_argument("--maintainer", required=True)
    args = parser.parse_args()
    here = pathlib.Path(__file__).resolve().parent
    args.out_dir.mkdir(parents=True, exist_ok=True)

    ofl = (args.source / "ui" / "OFL.txt").read_text(encoding="utf-8")
    notice = ofl.splitlines()[0]
    if not notice.startswith("Copyright "):
        raise SystemExit(f"make_docs: ui/OFL.txt does not start with its copyright line: {notice}")
    copyright_text = (here / "copyright.in").read_text(encoding="utf-8")
    copyright_text = (copyright_text.replace("@MAINTAINER@", args.maintainer)
                      .replace("@GEOLOGICA_COPYRIGHT@", notice[len("Copyright "):])
                      .replace("@GEOLOGICA_LICENSE@", license_body(ofl)))
    (args.out_dir / "copyright").write_text(copyright_text, encoding="utf-8")

    # RFC 5322 in UTC with the "+0000" zone the changelog format asks for.
    date = email.utils.formatdate(build_time(args.source)).replace("-0000", "+0000")
    write_gzip(args.out_dir / "changelog.gz",
               f"zandrel ({args.version}) stable; urgency=medium\n\n"
               f"  * Zandrel {args.version}.\n\n"
               f" -- {args.maintainer}  {date}\n")

    page = (here / "zandrel.1").read_text(encoding="utf-8").replace("@VERSION@", args.version)
    write_gzip(args.out_dir / "zandrel.1.gz", page)


if __name__ == "__main__":
    main()
