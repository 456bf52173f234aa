"""What leaves the main window: the pairing window, links and popups to the system browser."""

import json

import e2e
from e2e import check
from window import (client_windows, drop_site_page, fresh_config, named_windows, start,
                    wait_client_window, wait_until)


def pairing_hands_the_token_to_the_site(t):
    fresh_config()
    client, window, load = start(t)
    since = e2e.mark()
    e2e.click_at(*e2e.page_point(window, load, "pair-link"))
    pair = wait_client_window(client, "Rust+")
    g = e2e.geometry(pair)
    check((g.width, g.height) == (520, 760), f"pair is {g.width} x {g.height}")
    sent = e2e.wait_report(since=since, page="companion-pair", event="send-token")
    check(sent["sent"] and json.loads(sent["text"]) == {"Token": "a b/c"},
          f"the companion page had no bridge or sent {sent}")
    want = e2e.site_url() + "/pair#token=a%20b%2Fc"
    e2e.wait_report(since=since, page="pair", event="load", href=want)
    wait_until(lambda: not named_windows(client, "Rust+", visible=False), "pair closing")
    wait_until(lambda: e2e.active_window() == window, "main taking the focus")
    check(not e2e.find(since=since, page="pair", event="load",
                       host=lambda h: h != e2e.site_url().split("://", 1)[1]),
          "the site's pairing page also loaded elsewhere")




def external_link_goes_to_the_browser(t):
    fresh_config()
    client, window, load = start(t)
    before = client_windows(client)
    since = e2e.mark()
    e2e.click_at(*e2e.page_point(window, load, "ext-link"))
    e2e.wait_browser(since=since, url="https://example.test/ext")
    e2e.settle(0.5)  # a window made for the link would be mapped by now
    check(client_windows(client) == before, "a window opened for the link")
    check(not e2e.find(since=since, page="dashboard", event="load"), "the dashboard navigated")




def script_popup_goes_to_the_browser_and_closes(t):
    fresh_config()
    target = "https://example.test/from-popup"
    drop_site_page("dashboard.html", "dashboard", f"""
<button id="popup" type="button">popup</button>
<script>
document.getElementById("popup").addEventListener("click", () => {{
    const w = window.open("about:blank");
    zandrelStandin.report("popup", {{opened: w !== null}});
    if (!w) return;
    w.location = "{target}";
    const poll = setInterval(() => {{
        if (!w.closed) return;
        clearInterval(poll);
        zandrelStandin.report("popup-closed");
    }}, 50);
}});
</script>""")
    client, window, load = start(t)
    before = client_windows(client)
    since = e2e.mark()
    e2e.click_at(*e2e.page_point(window, load, "popup"))
    e2e.wait_report(since=since, page="dashboard", event="popup", opened=True)
    e2e.wait_browser(since=since, url=target)
    e2e.wait_report(since=since, page="dashboard", event="popup-closed")
    check(client_windows(client) == before, "a window was left behind")


e2e.run_e2e_test(pairing_hands_the_token_to_the_site, external_link_goes_to_the_browser, script_popup_goes_to_the_browser_and_closes)
