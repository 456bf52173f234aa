"""Keys and focus as a user gives them: a held hotkey, and the keyboard in edit mode after the
game was in front. The real client over the game stand-in, in the sandbox."""

import time

import e2e
from e2e import check

import conditions as c


def held_hotkeys_are_one_press_each(t):
    c.overlay_page(calls=[["set_hotkeys", {"hotkeys": [["Ctrl+KeyA", 7]]}]])
    since = e2e.mark()
    client, overlay, game = c.start_with_game(t)
    e2e.wait_report(since=since, page="overlay", event="call", cmd="set_hotkeys", ok=True)
    e2e.settle(2 * c.PASS)

    # Held for 2 s, each is reported once; the release re-arms it.
    for keys, event in (("ctrl+a", "zandrel:hotkey"), (c.EDIT_KEY, "zandrel:edit")):
        since = e2e.mark()
        c.hold(keys, 2.0)
        e2e.wait_report(since=since, page="overlay", event=event)
        e2e.settle(4 * c.PASS)
        got = c.count(since, page="overlay", event=event)
        check(got == 1, f"holding {keys} for 2 s gave {got} {event} events")
        since = e2e.mark()
        e2e.key(keys)
        e2e.wait_report(since=since, page="overlay", event=event)


def edit_mode_click_brings_the_keyboard_back(t):
    # A text field over the whole overlay page, reporting what is typed into it.
    c.overlay_page(body="""
<textarea id="field" style="position: fixed; inset: 0; width: 100%; height: 100%; border: 0;
  background: transparent; color: #fff; font: 24px sans-serif;"></textarea>
<script>
  document.getElementById("field").addEventListener("input", function (e) {
    zandrelStandin.report("typed", { value: e.target.value });
  });
</script>""")
    client, overlay, game = c.start_with_game(t)
    since = e2e.mark()
    e2e.key(c.EDIT_KEY)
    got = e2e.wait_report(since=since, page="overlay", event="zandrel:edit")
    check(got["detail"] is True, f"edit event {got}")

    # The game comes to the front while edit mode stays on.
    e2e.activate(game.window)
    e2e.settle(2 * c.PASS)
    check(c.mapped(overlay), "the overlay went away when the game was activated")
    check(not e2e.find(since=since, page="overlay", event="zandrel:edit", detail=False),
          "edit mode ended when the game was activated")

    # A click on the overlay, then typing: the keys reach the overlay page, not the game.
    since = e2e.mark()
    x, y = e2e.geometry(overlay).centre()
    e2e.xdotool("mousemove", x, y)
    time.sleep(0.2)
    e2e.xdotool("click", 1)
    time.sleep(0.3)
    e2e.type_text("zandrel")
    e2e.wait_report(since=since, page="overlay", event="typed", value="zandrel", timeout=10)
    check(not e2e.find(e2e.GAME, since, event="key", pid=game.pid),
          "the game got keys typed after the click on the overlay")
    t.screenshot("typed-in-edit-mode")


e2e.run_e2e_test(held_hotkeys_are_one_press_each, edit_mode_click_brings_the_keyboard_back)
