"""A command is judged by the origin of the document whose script called it, also while that
document is being left for the site. The real client in the sandbox."""

import json
import shutil

import e2e
from e2e import check

import conditions as c

ATTACK = "Ctrl+Shift+KeyZ"
REFUSED = "Command set_edit_hotkey not allowed by ACL"


def calls_while_leaving(landing, page="leaving", framed=False, call_first=True):
    """A document that calls set_edit_hotkey from each handler a document gets while it is
    left, then leaves for landing; call_first, it calls once while it is there too. Framed,
    it is a plain page (no stand-in script at all, so its script global may be made only for
    its handlers) that the page holding it sends away."""
    call = f"window.__shell_invoke('set_edit_hotkey', {{accelerator: '{ATTACK}'}})"
    handlers = (f'onpagehide="{call}" onunload="{call}" '
                f'onvisibilitychange="{call}"')
    if framed:
        return f"<!doctype html><html><body {handlers}><p>leaving</p></body></html>\n"
    first = (f'zandrelStandin.call("set_edit_hotkey", {{ accelerator: "{ATTACK}" }})'
             if call_first else "Promise.resolve()")
    return e2e.standin_page(page, body=f"""<script>
  for (const name of ["pagehide", "unload", "visibilitychange"]) {{
    window.addEventListener(name, function () {{ {call}; }});
  }}
  window.addEventListener("load", function () {{
    {first}.then(function () {{
      setTimeout(function () {{ location.href = "{landing}"; }}, 300);
    }});
  }});
</script>""")


def landing_page(page):
    """A page of the site that asks for the edit hotkey in force once it is there."""
    return e2e.standin_page(page, calls=[["get_edit_hotkey", {}]])


def saved_hotkey():
    text = c.settings_text()
    return None if text is None else json.loads(text).get("editHotkey")


def start_and_check_nothing_changed(t, *landed):
    """Starts the client: the leaving document's call while it is there is refused as always,
    those made while it is left for each landed page too."""
    since = e2e.mark()
    t.start_client()
    got = e2e.wait_report(since=since, page="leaving", event="call", cmd="set_edit_hotkey",
                          timeout=40)
    check(not got["ok"] and got["error"] == REFUSED, f"the leaving document's own call: {got}")
    for page in landed:
        check_nothing_changed(since, page)


def check_nothing_changed(since, landed):
    got = e2e.wait_report(since=since, page=landed, event="call", cmd="get_edit_hotkey")
    check(got["ok"] and got["value"] == "Ctrl+Shift+Backquote",
          f"the edit hotkey in force became {got}")
    e2e.settle(1.0)
    check(saved_hotkey() is None, f"settings.json was changed: {c.settings_text()}")


def page_leaving_the_sign_in_site_for_the_site(t):
    site, id_site = e2e.site_url(), e2e.id_url()
    # The finish page is the one page of the sign-in site that loads inside "page".
    e2e.drop_page(c.host_of(id_site), "/desktop/finish.html",
                  calls_while_leaving(site + "/landed"))
    e2e.drop_page(c.site_host(), "/landed.html", landing_page("landed"))
    c.site_page("/dashboard.html", "dashboard",
                body=f'<script>setTimeout(() => location.href = "{id_site}/desktop/finish", 300)</script>')
    start_and_check_nothing_changed(t, "landed")


def companion_iframes_leaving_for_the_site(t):
    site, companion = e2e.site_url(), e2e.companion_url()
    host = c.host_of(companion)
    e2e.drop_page(host, "/leaving.html", calls_while_leaving(site + "/landed-frame"))
    e2e.drop_page(host, "/bare.html", calls_while_leaving(None, framed=True))
    e2e.drop_page(c.site_host(), "/landed-frame.html", landing_page("landed-frame"))
    e2e.drop_page(c.site_host(), "/landed-bare.html", landing_page("landed-bare"))
    # The companion's framed pages leave for the site: one by itself, one sent by the page
    # that holds it.
    c.site_page("/dashboard.html", "dashboard", body=f"""
<iframe src="{companion}/leaving"></iframe>
<iframe id="bare" src="{companion}/bare"></iframe>
<script>
  window.addEventListener("load", function () {{
    setTimeout(function () {{
      document.getElementById("bare").src = "{site}/landed-bare";
    }}, 800);
  }});
</script>""")
    start_and_check_nothing_changed(t, "landed-frame", "landed-bare")


def the_site_leaving_keeps_its_own_rights(t):
    # The other way round: the site's page calls while it leaves for the sign-in site, and
    # its call is the site's.
    site, id_site = e2e.site_url(), e2e.id_url()
    e2e.drop_page(c.host_of(id_site), "/desktop/finish.html", e2e.standin_page("elsewhere"))
    e2e.drop_page(c.site_host(), "/dashboard.html",
                  calls_while_leaving(id_site + "/desktop/finish", page="dashboard",
                                      call_first=False))
    since = e2e.mark()
    t.start_client()
    e2e.wait_report(since=since, page="elsewhere", event="load", timeout=40)
    e2e.eventually(lambda: saved_hotkey() == ATTACK, "the site's own call saved", 10)


def a_name_is_every_byte_of_it(t):
    # A NUL does not end a command's name: what follows it makes a name outside the table.
    names = ["get_edit_hotkey\0zz", "get_edit_hotkey\0", "get_edit_hotkey"]
    shutil.rmtree(e2e.config_dir(), ignore_errors=True)  # the default edit hotkey in force
    c.site_page("/dashboard.html", "dashboard", calls=[[name, {}] for name in names])
    since = e2e.mark()
    t.start_client()
    for name in names:
        got = e2e.wait_report(since=since, page="dashboard", event="call", cmd=name, timeout=40)
        if name == "get_edit_hotkey":
            check(got["ok"] and got["value"] == "Ctrl+Shift+Backquote", f"{name!r}: {got}")
        else:
            check(not got["ok"] and got["error"] == f"Command {name} not allowed by ACL",
                  f"{name!r} was answered {got}")


e2e.run_e2e_test(page_leaving_the_sign_in_site_for_the_site, companion_iframes_leaving_for_the_site,
                 the_site_leaving_keeps_its_own_rights, a_name_is_every_byte_of_it)
