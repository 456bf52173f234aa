"""Many ends in a row: the client ended by SIGTERM at different points of its start, each time
through the normal exit with its back end torn down. The real client in the sandbox."""

import signal
import time

import e2e

RUNS = 50


def fifty_ends_in_a_row_without_a_crash(t):
    for run in range(RUNS):
        client = t.start_client(env=e2e.TRACE_TEARDOWN)
        # Its first window (the splash or main), then a little later each time: the end lands
        # while pages load, views are made and the services start.
        e2e.eventually(lambda: e2e.search_windows(pid=client.pid), f"run {run}: a window", 30)
        time.sleep(0.15 * (run % 5))
        client.popen.send_signal(signal.SIGTERM)
        e2e.check_clean_end(client, f"run {run}", timeout=15)


e2e.run_e2e_test(fifty_ends_in_a_row_without_a_crash)
