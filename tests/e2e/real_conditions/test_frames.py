"""Iframes load as they are: the navigation rules of the overlay, popups and the pairing window
are about each web view's own navigations. The real client in the sandbox."""


import e2e
from e2e import check

import conditions as c

# A framed document says it is there by a message to the page that holds it.
TELL_PARENT = "<script>parent.postMessage(%r, '*')</script>"
HEARD = """<script>
  window.addEventListener("message", function (e) {
    zandrelStandin.report("framed", { name: String(e.data) });
  });
</script>"""


def overlay_iframes_load_and_its_own_rule_holds(t):
    site = e2e.site_url()
    c.site_page("/same-frame.html", "same-frame", body=TELL_PARENT % "same")
    c.overlay_page(body=HEARD + f"""
<iframe src="/same-frame"></iframe>
<iframe src="data:text/html,{TELL_PARENT % 'data'}"></iframe>
<iframe srcdoc="{TELL_PARENT % 'srcdoc'}"></iframe>
<script>
  // Once its frames are in, the page tries to leave the overlay page: it must stay.
  let heard = 0;
  window.addEventListener("message", function () {{
    if (++heard < 3) return;
    setTimeout(function () {{ location.href = "{site}/not-the-overlay"; }}, 300);
    setTimeout(function () {{ location.href = "about:blank"; }}, 900);
    setTimeout(function () {{ zandrelStandin.report("stayed"); }}, 2500);
  }});
</script>""")
    since = e2e.mark()
    t.start_client()
    for name in ("same", "data", "srcdoc"):
        e2e.wait_report(since=since, page="overlay", event="framed", name=name, timeout=40)
    e2e.wait_report(since=since, page="same-frame", event="load")
    e2e.wait_report(since=since, page="overlay", event="stayed", timeout=15)
    check(not e2e.find(since=since, event="load", href=site + "/not-the-overlay"),
          "the overlay left the overlay page")


def popup_keeps_its_https_iframe(t):
    site = e2e.site_url()
    c.site_page("/popup-frame.html", "popup-frame")
    c.site_page("/dashboard.html", "dashboard", body=f"""
<button id="popup" type="button" style="width: 300px; height: 60px">popup</button>
<script>
  document.getElementById("popup").addEventListener("click", function () {{
    const w = window.open("about:blank");
    zandrelStandin.report("popup", {{ opened: w !== null }});
    if (!w) return;
    w.document.body.innerHTML = '<iframe src="{site}/popup-frame"></iframe>';
    setTimeout(function () {{ zandrelStandin.report("popup-state", {{ closed: w.closed }}); }},
               2500);
  }});
</script>""")
    client, load = c.start(t)
    main = c.main_window(client)
    since = e2e.mark()
    e2e.click_at(*e2e.page_point(main, load, "popup"))
    e2e.wait_report(since=since, page="dashboard", event="popup", opened=True)
    e2e.wait_report(since=since, page="popup-frame", event="load")
    state = e2e.wait_report(since=since, page="dashboard", event="popup-state")
    check(state["closed"] is False, "the popup closed when its iframe loaded")
    check(not e2e.find(e2e.BROWSER, since), f"the browser was sent {e2e.find(e2e.BROWSER, since)}")


def pairing_window_keeps_an_iframe_of_the_site(t):
    site = e2e.site_url()
    c.site_page("/pair-frame.html", "pair-frame")
    # The companion's pairing page holds a page of the site and never hands a token over.
    c.site_page("/pair.html", "companion-pair", host=c.host_of(e2e.companion_url()),
                body=f'<iframe src="{site}/pair-frame"></iframe>')
    client, load = c.start(t)
    main = c.main_window(client)
    since = e2e.mark()
    e2e.click_at(*e2e.page_point(main, load, "pair-link"))
    pair = c.client_window(client, "Rust+")
    e2e.wait_report(since=since, page="pair-frame", event="load")
    e2e.settle(1.5)
    check(c.mapped(pair), "the pairing window closed when its iframe reached the site")
    loads = e2e.find(since=since, page="pair-frame", event="load")
    check(len(loads) == 1, f"the site's page loaded {len(loads)} times (in \"page\" too?)")


e2e.run_e2e_test(overlay_iframes_load_and_its_own_rule_holds, popup_keeps_its_https_iframe,
                 pairing_window_keeps_an_iframe_of_the_site)
