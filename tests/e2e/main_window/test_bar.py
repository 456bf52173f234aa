"""The main window's title bar over the site: the first look, a resize, maximize and restore,
back and forward."""

import e2e
from e2e import check
from window import (BACK_X, BAR, CLOSE_X, DARK_BAR, DARK_SITE, FORWARD_X, MAXIMIZE_X, bright,
                    click_bar, drop_site_page, fresh_config, is_maximized, maximize_icon, near,
                    park_pointer, start, wait_until)


def opens_undecorated_with_bar_over_dashboard(t):
    fresh_config()
    client, window, load = start(t)
    g = e2e.geometry(window)
    frame = e2e.geometry(window, frame=True)
    check((g.width, g.height) == (1440, 900), f"main is {g.width} x {g.height}")
    check((frame.width, frame.height) == (g.width, g.height), f"main has a frame: {frame}")
    check(load["href"] == e2e.site_url() + "/dashboard", f"page loaded {load['href']}")
    check((load["innerWidth"], load["innerHeight"]) == (1440, 900 - BAR),
          f"page is {load['innerWidth']} x {load['innerHeight']}")
    park_pointer(window)
    path = t.screenshot("main", window)
    bar_bg, site_bg = e2e.pixel(path, 720, 3), e2e.pixel(path, 720, BAR + 3)
    check(near(bar_bg, DARK_BAR), f"the bar's background is {bar_bg}")
    check(near(site_bg, DARK_SITE), f"the dashboard's background is {site_bg}")
    for name, x in (("back", BACK_X), ("close", 1440 + CLOSE_X)):
        rgb = e2e.pixel(path, x, BAR // 2)
        check(bright(rgb), f"no {name} icon in the bar at {x}: {rgb}")
    check(maximize_icon(t, "main-icon", window) == "maximize", "the bar starts with restore")


def site_pages_share_one_web_process(t):
    # The dashboard and the overlay (one origin) in one web process, the splash and the bar (our
    # own pages) in another: two in all, three if the overlay had its own. That a local page never
    # joins a remote page's process is the process-policy table's (tests/unit).
    fresh_config()
    since = e2e.mark()
    client, _, _ = start(t)
    e2e.wait_report(since=since, page="overlay", event="load", timeout=30)
    processes = e2e.web_processes(client.pid)
    check(len(processes) == 2, f"the client runs {len(processes)} web processes: {processes}")




def resize_relays_both_views(t):
    fresh_config()
    drop_site_page("dashboard.html", "dashboard")
    client, window, _ = start(t)
    since = e2e.mark()
    e2e.resize(window, 1200, 800)
    e2e.wait_report(since=since, page="dashboard", event="resize", innerWidth=1200,
                    innerHeight=800 - BAR)
    park_pointer(window)
    shots = []

    # Both views repaint at their new size in frames of their own: wait for the whole picture.
    def relaid():
        shots.append(t.screenshot("resized", window))
        return (bright(e2e.pixel(shots[-1], 1200 + CLOSE_X, BAR // 2))
                and near(e2e.pixel(shots[-1], 600, 3), DARK_BAR)
                and near(e2e.pixel(shots[-1], 600, BAR + 3), DARK_SITE))

    try:
        wait_until(relaid, "the bar across the new width with its close icon at the right edge, "
                           "the page under it")
    except e2e.E2EFailure:
        path = shots[-1]
        print(f"last: bar {e2e.pixel(path, 600, 3)}, page {e2e.pixel(path, 600, BAR + 3)}, "
              f"close {e2e.pixel(path, 1200 + CLOSE_X, BAR // 2)}", flush=True)
        raise




def maximize_button_toggles_and_swaps_icon(t):
    fresh_config()
    client, window, _ = start(t)
    click_bar(window, MAXIMIZE_X)
    wait_until(lambda: is_maximized(window), "maximizing")
    wait_until(lambda: maximize_icon(t, "maximized", window) == "restore",
               "the restore icon after maximizing")
    click_bar(window, MAXIMIZE_X)
    wait_until(lambda: not is_maximized(window), "restoring")
    wait_until(lambda: maximize_icon(t, "restored", window) == "maximize",
               "the maximize icon after restoring")
    g = e2e.geometry(window)
    check((g.width, g.height) == (1440, 900), f"restored to {g.width} x {g.height}")




def back_and_forward_move_site_history(t):
    fresh_config()
    drop_site_page("dashboard.html", "dashboard", '<a id="next" href="/second">next</a>')
    drop_site_page("second.html", "second")
    client, window, load = start(t)
    since = e2e.mark()
    e2e.click_at(*e2e.page_point(window, load, "next"))
    e2e.wait_report(since=since, page="second", event="pageshow")
    for x, page in ((BACK_X, "dashboard"), (FORWARD_X, "second"), (BACK_X, "dashboard")):
        since = e2e.mark()
        click_bar(window, x)
        e2e.wait_report(since=since, page=page, event="pageshow")




e2e.run_e2e_test(opens_undecorated_with_bar_over_dashboard,
                 site_pages_share_one_web_process, resize_relays_both_views,
                 maximize_button_toggles_and_swaps_icon, back_and_forward_move_site_history)
