"""Sign-in through the system browser with the real client: the site sends "page" to the sign-in
page, the browser gets the PKCE address, "page" shows the waiting page, and a second start with
the deep link brings the main window forward and loads the finish page with code and verifier.

Run through scripts/sandbox.sh (ctest -L e2e does): --client PATH --game PATH.
"""

import base64
import hashlib
import re
import shutil
import time
import urllib.parse

import e2e
from e2e import check

CHALLENGE = re.compile(r"[A-Za-z0-9_-]{43}")
BUSY_BLUE = (24, 79, 165)  # the busy button: the brand blue at 60 % over the card
PLAIN_GREY = (36, 36, 42)  # the "again" button
CARD = (26, 26, 30)


def id_host():
    return urllib.parse.urlsplit(e2e.id_url()).hostname


def s256(verifier):
    digest = hashlib.sha256(verifier.encode("ascii")).digest()
    return base64.urlsafe_b64encode(digest).rstrip(b"=").decode("ascii")


def near(rgb, want, slack=6):
    return all(abs(a - b) <= slack for a, b in zip(rgb, want))


def start(t):
    """The client with its dashboard loaded: (process, main window, load report)."""
    shutil.rmtree(e2e.config_dir(), ignore_errors=True)
    since = e2e.mark()
    client = t.start_client()
    load = e2e.wait_report(since=since, page="dashboard", event="load", timeout=40)
    e2e.wait_report(since=since, page="dashboard", event="painted", timeout=20)

    def main():
        for w in e2e.search_windows(pid=client.pid, name=e2e.exact("Zandrel")):
            if "NORMAL" in (e2e.xprop(w, "_NET_WM_WINDOW_TYPE") or ""):
                return w
        return None

    return client, e2e.eventually(main, "the main window", 20), load


def second_start(t, link):
    """A second instance with one argument; it hands over and ends with 0."""
    second = t.start("second", [t.client_path, link])
    code = second.wait_exit(20)
    check(code == 0, f"a second start with {link[:60]!r} ended with {code}: "
                     f"{second.errors()[-400:]}")


def minimize(window):
    e2e.xdotool("windowminimize", "--sync", window)
    e2e.eventually(lambda: e2e.active_window() != window, "main losing the focus", 10)


def wait_forward(window):
    e2e.eventually(lambda: e2e.geometry(window).viewable and e2e.active_window() == window,
                   "main coming forward", 15)


def waiting_page_shows(path, width):
    """The waiting card down the middle of the page: the busy button, then "again"."""
    column = e2e.pixels(path, width // 2, 300, 1, 500)
    busy = sum(near(rgb, BUSY_BLUE, 12) for rgb in column)
    plain = sum(near(rgb, PLAIN_GREY) for rgb in column)
    card = sum(near(rgb, CARD) for rgb in column)
    return busy >= 20 and plain >= 20 and card >= 20, (busy, plain, card)


# --- checks ----------------------------------------------------------------------------------------

def sign_in_through_the_browser_and_the_deep_link(t):
    client, window, load = start(t)
    since = e2e.mark()
    e2e.click_at(*e2e.page_point(window, load, "signin-link"))

    # The browser gets the sign-in address with a fresh challenge and the scheme.
    opened = e2e.wait_browser(since=since, url=lambda u: u.startswith(e2e.id_url()))["url"]
    m = re.fullmatch(re.escape(e2e.id_url()) + r"/login\?desktop=(.*)&app=zandrel", opened)
    check(m and CHALLENGE.fullmatch(m.group(1)), f"the browser got {opened}")
    challenge = m.group(1)
    # Fetched navigations are judged on their main-frame response (only there does WebKit tell
    # the main frame from an iframe), so the request may reach the site: nothing of it is shown.
    check(not shown_from_sign_in_site(since), "the sign-in site was loaded inside the client")

    # "page" shows the waiting page.
    shots = []

    def shows_waiting():
        shots.append(t.screenshot("waiting", window))
        return waiting_page_shows(shots[-1], e2e.geometry(window).width)[0]

    # A fresh sandbox paints its first blurred, web-font page slowly (cold caches).
    try:
        e2e.eventually(shows_waiting, "the waiting page in page", 60, interval=1)
    except e2e.E2EFailure:
        raise e2e.E2EFailure("no waiting card in " + str(shots[-1]) + ": " +
                             str(waiting_page_shows(shots[-1], e2e.geometry(window).width)[1]))

    # Links that are no sign-in link only bring main forward; the attempt stays pending.
    for link in ("zandrel://auth?code=bad+code", "zandrel://auth?code=" + "a" * 10000,
                 "zandrel://auth?code=ab%01c", "zandrel://auth?code=ab%zz", "zandrel://AUTH?code=x",
                 "zandrel://auth?code=ab%00c"):
        minimize(window)
        second_start(t, link)
        wait_forward(window)
    time.sleep(0.5)
    check(not e2e.find(since=since, page="finish", event="load"),
          "a malformed link loaded the finish page")
    check(client.alive(), f"the client ended ({client.popen.poll()}): {client.errors()[-400:]}")

    # The sign-in link finishes the attempt: main forward, the finish page with the verifier.
    minimize(window)
    since = e2e.mark()
    second_start(t, "zandrel://auth?code=e2e-Code_7")
    wait_forward(window)
    finish = e2e.wait_report(since=since, page="finish", event="finish")
    check(finish["host"] == id_host(), f"the finish page came from {finish['host']}")
    check(finish["code"] == "e2e-Code_7", f"the finish page got the code {finish['code']!r}")
    verifier = finish["verifier"] or ""
    check(CHALLENGE.fullmatch(verifier), f"the finish page got the verifier {verifier!r}")
    check(s256(verifier) == challenge, f"S256({verifier}) is not the challenge {challenge}")
    check(finish["query"] == "", f"the finish page had a query {finish['query']!r}")
    requests = e2e.find(e2e.REQUESTS, since=since, host=id_host())
    check([r["path"] for r in requests if not r["path"].startswith("/__")] ==
          ["/desktop/finish"], f"requests to the sign-in site: {requests}")
    check(not any(verifier in r["path"] for r in requests), "the verifier reached the server")
    t.screenshot("finish", window)

    # Nothing is pending any more: the same link again only brings main forward.
    minimize(window)
    since = e2e.mark()
    second_start(t, "zandrel://auth?code=again")
    wait_forward(window)
    time.sleep(0.5)
    check(not e2e.find(since=since, page="finish", event="load"),
          "a second finish page for one attempt")


def shown_from_sign_in_site(since):
    return e2e.find(e2e.REPORTS, since=since,
                    predicate=lambda r: str(r.get("href", "")).startswith(e2e.id_url() + "/")
                    and not str(r.get("href", "")).startswith(e2e.id_url() + "/desktop/finish"))


def other_sign_in_pages_go_to_the_browser(t):
    client, window, load = start(t)
    since = e2e.mark()
    e2e.click_at(*e2e.page_point(window, load, "id-other-link"))
    e2e.wait_browser(since=since, url=e2e.id_url() + "/account")
    time.sleep(0.5)
    check(not shown_from_sign_in_site(since),
          "the sign-in site's account page loaded inside the client")
    check(not e2e.find(since=since, page="dashboard", event="load"), "the dashboard navigated")


e2e.run_e2e_test(sign_in_through_the_browser_and_the_deep_link,
                 other_sign_in_pages_go_to_the_browser)
