"""Many ends in a row: the client ended by SIGTERM at different points of its start, each time
through the normal exit with its back end torn down. The real client in the sandbox."""

import signal
import time

import e2e

RUNS = 50


def catches_sigterm(pid):
    """The client has its handler for SIGTERM: an end now goes through the loop."""
    try:
        with open(f"/proc/{pid}/status") as status:
            for line in status:
                if line.startswith("SigCgt:"):
                    return bool(int(line.split()[1], 16) & (1 << (signal.SIGTERM - 1)))
    except OSError:
        pass
    return False


def fifty_ends_in_a_row_without_a_crash(t):
    for run in range(RUNS):
        client = t.start_client(env=e2e.TRACE_TEARDOWN)
        if run % 10 == 0:
            # Now and then once its first window is up, while pages load and views are made.
            e2e.eventually(lambda: e2e.search_windows(pid=client.pid), f"run {run}: a window", 30)
        else:
            # Otherwise early, at a different point each time: while the services start, the
            # set-up runs and the update check is on its way.
            e2e.eventually(lambda: catches_sigterm(client.pid), f"run {run}: its handler", 30)
            time.sleep(0.05 * (run % 10))
        client.popen.send_signal(signal.SIGTERM)
        e2e.check_clean_end(client, f"run {run}", timeout=15)


e2e.run_e2e_test(fifty_ends_in_a_row_without_a_crash)
