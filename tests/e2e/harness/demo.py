#!/usr/bin/env python3
"""Runs the client against the stand-in service, inside scripts/sandbox.sh (see run-demo.sh).

    demo.py --client PATH [--screenshot] [--exit-after-screenshot] [--timeout S]

Waits for the stand-in dashboard to show, optionally writes a screenshot and prints its path,
then waits for the client to end (or ends it after the screenshot). Exits with the client's code,
or 1 when the dashboard never showed.
"""

import argparse
import sys

import e2e


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--client", required=True)
    parser.add_argument("--screenshot", action="store_true")
    parser.add_argument("--exit-after-screenshot", action="store_true")
    parser.add_argument("--timeout", type=float, default=60.0)
    args = parser.parse_args(argv)

    t = e2e.Context("demo", args.client, None, [])
    client = t.start_client()
    print(f"demo: client pid {client.pid}; sandbox {e2e.sandbox_dir()}", flush=True)
    try:
        try:
            e2e.wait_report(page="dashboard", event="painted", timeout=args.timeout)
        except e2e.E2EFailure as e:
            code = client.popen.poll()
            state = "still running" if code is None else f"exited with {code}"
            print(f"demo: the dashboard did not show (the client {state}): {e}", file=sys.stderr)
            for line in e2e.tail(client.err_path, 20):
                print(f"  client stderr: {line}", file=sys.stderr)
            if args.screenshot:
                t.screenshot("no-dashboard")
            return 1
        print("demo: the stand-in dashboard is showing", flush=True)
        if args.screenshot:
            t.screenshot("dashboard")
        if args.exit_after_screenshot:
            return 0
        print("demo: running until the client exits; Ctrl-C ends it", flush=True)
        code = client.popen.wait()
        print(f"demo: the client exited with {code}", flush=True)
        return code
    finally:
        t.stop_all()


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
