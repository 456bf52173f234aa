"""Sign-in through the system browser with the real client: the site sends "page" to the sign-in
page, the browser gets the PKCE address, "page" shows the waiting page, and a second start with
the deep link brings the main window forward and loads the finish page with code and verifier.

Run through scripts/sandbox.sh (ctest -L e2e does): --client PATH --game PATH.
"""

import base64
import hashlib
import json
import re
import shutil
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
    # Judged before its request left: the sign-in site never heard of it.
    check(not shown_from_sign_in_site(since), "the sign-in site was loaded inside the client")
    check(not sent_to_sign_in_site(since, "/login"), "the sign-in page was requested")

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
    e2e.settle(0.5)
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
    e2e.settle(0.5)
    check(not e2e.find(since=since, page="finish", event="load"),
          "a second finish page for one attempt")


def shown_from_sign_in_site(since):
    return e2e.find(e2e.REPORTS, since=since,
                    predicate=lambda r: str(r.get("href", "")).startswith(e2e.id_url() + "/")
                    and not str(r.get("href", "")).startswith(e2e.id_url() + "/desktop/finish"))


def sent_to_sign_in_site(since, path):
    """The requests that reached the sign-in site for that path (any query)."""
    return e2e.find(e2e.REQUESTS, since=since, host=id_host(),
                    path=lambda p: urllib.parse.urlsplit(p).path == path)


def navigating_dashboard(how):
    """A dashboard that, once loaded, sends "page" on: how is ("go", URL) or ("post", URL)."""
    kind, target = how
    if kind == "post":
        body = (f'<form id="form" method="post" action="{target}">'
                '<input name="password" value="secret"></form>')
        go = 'document.getElementById("form").submit();'
    else:
        body = ""
        go = f"location.href = {json.dumps(target)};"
    script = f'<script>addEventListener("load", function () {{ {go} }});</script>'
    return e2e.standin_page("dashboard", body + script)


def start_sent(t, how):
    """A client whose dashboard sends "page" on at once; the mark from before its start."""
    shutil.rmtree(e2e.config_dir(), ignore_errors=True)
    e2e.drop_page(site_host(), "/dashboard.html", navigating_dashboard(how))
    since = e2e.mark()
    client = t.start_client()
    e2e.wait_report(since=since, page="dashboard", event="load", timeout=40)
    return client, since


def site_host():
    return urllib.parse.urlsplit(e2e.site_url()).hostname


def quoted(url):
    return urllib.parse.quote(url, safe="")


def sign_in_pages_start_sign_in_before_anything_is_sent(t):
    """Each hop of "page" is judged before its request leaves: the sign-in site hears nothing of
    a page that starts sign-in, whatever it would have answered."""
    idu, site = e2e.id_url(), e2e.site_url()
    cases = [
        # (what, how "page" is sent, the sign-in path that must not be asked for)
        ("the root, which would redirect", ("go", f"{idu}/?__redirect={quoted(idu + '/account')}"),
         "/"),
        ("the sign-in page answering after 8 s", ("go", f"{idu}/login?__delay=8"), "/login"),
        ("a form posted to the sign-in page", ("post", f"{idu}/login?__delay=0"), "/login"),
        ("the sign-in page setting a cookie", ("go", f"{idu}/login?__cookie=zsignin=1"), "/login"),
        ("a site page redirecting to the sign-in page",
         ("go", f"{site}/go?__redirect={quoted(idu + '/login?__delay=0')}"), "/login"),
    ]
    for what, how, path in cases:
        client, since = start_sent(t, how)
        opened = e2e.wait_browser(since=since, timeout=40,
                                  url=lambda u: u.startswith(idu + "/login?desktop="))
        # The browser opens at once: had the request gone out, its arrival would come first.
        check(not sent_to_sign_in_site(since, path),
              f"{what}: sent to the sign-in site: {sent_to_sign_in_site(since, path)}")
        check(not e2e.find(e2e.BROWSER, since, url=lambda u: not u.startswith(idu + "/login?")),
              f"{what}: the browser got {e2e.find(e2e.BROWSER, since)}")
        check(not shown_from_sign_in_site(since), f"{what}: a sign-in page loaded in the client")
        check(client.alive(), f"{what}: the client ended: {client.errors()[-400:]}")
        print(f"  {what}: sign-in started ({opened['url'][:60]}...), nothing sent", flush=True)
        t.stop_all()


def sign_in_cookie_never_reaches_the_client(t):
    """A refused sign-in page's answer never arrives, so the cookie it would set is not kept:
    the finish page, later on the same site, does not see it."""
    idu = e2e.id_url()
    e2e.drop_page(id_host(), "/desktop/finish.html", e2e.standin_page(
        "finish", "<script>zandrelStandin.report('finish', {cookie: document.cookie});</script>"))
    client, since = start_sent(t, ("go", f"{idu}/login?__cookie=zsignin=1"))
    e2e.wait_browser(since=since, timeout=40, url=lambda u: u.startswith(idu + "/login?desktop="))
    since = e2e.mark()
    second_start(t, "zandrel://auth?code=cookie-check")
    finish = e2e.wait_report(since=since, page="finish", event="finish", timeout=40)
    check("zsignin" not in finish["cookie"], f"the finish page sees the cookie {finish['cookie']!r}")


def other_sign_in_page_behind_a_redirect_goes_to_the_browser(t):
    """A sign-in site page that would redirect to the site opens in the browser as it was asked
    for; the redirect is never fetched and "page" stays on the dashboard."""
    idu, site = e2e.id_url(), e2e.site_url()
    hop = f"{idu}/hop?__redirect={quoted(site + '/landed')}"
    client, since = start_sent(t, ("go", hop))
    e2e.wait_browser(since=since, url=hop, timeout=40)
    check(not sent_to_sign_in_site(since, "/hop"), "the sign-in site was asked for /hop")
    check(not e2e.find(since=since, href=lambda h: str(h).startswith(site + "/landed")),
          "the site page behind the redirect loaded in the client")
    check(len(e2e.find(since=since, page="dashboard", event="load")) == 1,
          "the dashboard loaded again")


def sign_in_page_in_an_iframe_loads_there(t):
    """An iframe's navigation is no navigation of "page": a sign-in page loads inside it."""
    idu = e2e.id_url()
    shutil.rmtree(e2e.config_dir(), ignore_errors=True)
    e2e.drop_page(site_host(), "/dashboard.html", e2e.standin_page(
        "dashboard", f'<iframe src="{idu}/login?__cookie=framed=1"></iframe>'
                     f'<iframe src="{idu}/register"></iframe>'))
    since = e2e.mark()
    client = t.start_client()
    e2e.wait_report(since=since, page="dashboard", event="load", timeout=40)
    e2e.wait_report(since=since, host=id_host(), event="load",
                    href=lambda h: str(h).startswith(idu + "/login?"), timeout=40)
    e2e.wait_report(since=since, host=id_host(), event="load", href=idu + "/register", timeout=40)
    check(not e2e.find(e2e.BROWSER, since), f"the browser got {e2e.find(e2e.BROWSER, since)}")
    check(client.alive(), f"the client ended: {client.errors()[-400:]}")


def other_sign_in_pages_go_to_the_browser(t):
    client, window, load = start(t)
    since = e2e.mark()
    e2e.click_at(*e2e.page_point(window, load, "id-other-link"))
    e2e.wait_browser(since=since, url=e2e.id_url() + "/account")
    e2e.settle(0.5)
    check(not shown_from_sign_in_site(since),
          "the sign-in site's account page loaded inside the client")
    check(not e2e.find(since=since, page="dashboard", event="load"), "the dashboard navigated")


e2e.run_e2e_test(sign_in_through_the_browser_and_the_deep_link,
                 other_sign_in_pages_go_to_the_browser,
                 sign_in_pages_start_sign_in_before_anything_is_sent,
                 sign_in_cookie_never_reaches_the_client,
                 other_sign_in_page_behind_a_redirect_goes_to_the_browser,
                 sign_in_page_in_an_iframe_loads_there)
