#!/usr/bin/env python3
"""The sandbox's system browser: appends each address it is given to browser.jsonl and exits.

    recorder.py --reports DIR URL...
"""

import argparse
import json
import os
import sys
import time


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--reports", default=os.environ.get("SANDBOX_REPORTS"))
    parser.add_argument("urls", nargs="*")
    args = parser.parse_args(argv)
    if not args.reports:
        print("recorder: no reports folder (--reports or SANDBOX_REPORTS)", file=sys.stderr)
        return 2
    lines = "".join(
        json.dumps({"time": time.time(), "url": url, "pid": os.getpid()}) + "\n"
        for url in args.urls)
    with open(os.path.join(args.reports, "browser.jsonl"), "a", encoding="utf-8") as out:
        out.write(lines)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
