"""The overlay's commands, edit mode and hotkeys over the game stand-in."""

import e2e
from e2e import check
from overlay import EDIT_KEY, PASS, click, start_with_game, wait_until


def overlay_commands_are_answered_only_in_the_overlay(t):
    calls = [["set_hotkeys", {"hotkeys": [["Ctrl+KeyA", 7], {"accelerator": "F5", "id": -3}]}],
             ["set_edit_mode", {"on": False}],
             ["set_hotkeys", {"hotkeys": [["Ctrl+KeyA", 7], ["Ctrl+KeyA", 8]]}],
             ["set_edit_mode", {"on": 1}]]
    since = e2e.mark()
    start_with_game(t, overlay_calls=calls, dashboard_calls=calls[:2])

    def answer(page, cmd, args):
        return e2e.wait_report(since=since, page=page, event="call", cmd=cmd,
                               args=lambda a: a == args)

    for cmd, args in calls[:2]:
        got = answer("overlay", cmd, args)
        check(got["ok"] and got["value"] is None, f"overlay {cmd}: {got}")
        got = answer("dashboard", cmd, args)
        want = f"Command {cmd} not allowed by ACL"
        check(not got["ok"] and got["error"] == want, f"dashboard {cmd}: {got}, want {want!r}")
    got = answer("overlay", *calls[2])
    check(not got["ok"] and got["error"] == "duplicate hotkey", f"duplicate: {got}")
    got = answer("overlay", *calls[3])
    want = ("invalid args `on` for command `set_edit_mode`: invalid type: integer `1`, "
            "expected a boolean")
    check(not got["ok"] and got["error"] == want, f"bad on: {got}")


def edit_hotkey_switches_edit_mode(t):
    client, overlay, game = start_with_game(t, overlay_calls=[])
    e2e.settle(2 * PASS)  # the edit hotkey is registered on the pass that shows the overlay

    since = e2e.mark()
    e2e.key(EDIT_KEY)
    got = e2e.wait_report(since=since, page="overlay", event="zandrel:edit")
    check(got["detail"] is True, f"edit event {got}")
    e2e.settle(2 * PASS)  # edit mode stays on while the overlay is in front
    check(e2e.geometry(overlay).viewable, "the overlay was hidden in edit mode")
    t.screenshot("edit-mode")

    # The overlay takes the click now.
    since = e2e.mark()
    x, y = e2e.geometry(game.window).centre()
    click(x, y)
    e2e.wait_report(since=since, page="overlay", event="click")
    e2e.settle(PASS)
    check(not e2e.find(e2e.GAME, since, event="button", pid=game.pid), "the game got the click")

    # Pressed again: edit mode ends and the game gets the focus back.
    since = e2e.mark()
    e2e.key(EDIT_KEY)
    got = e2e.wait_report(since=since, page="overlay", event="zandrel:edit")
    check(got["detail"] is False, f"edit event {got}")
    wait_until("the game in front again", lambda: e2e.active_window() == game.window)
    since = e2e.mark()
    click(x, y)
    e2e.wait_game(since=since, event="button", pid=game.pid)


def page_hotkeys_reach_the_overlay_page(t):
    calls = [["set_hotkeys", {"hotkeys": [["Ctrl+KeyA", 7], ["Alt+F5", -3], ["Ctrl+Numpad1", 0]]}]]
    since = e2e.mark()
    client, overlay, game = start_with_game(t, overlay_calls=calls)
    e2e.wait_report(since=since, page="overlay", event="call", cmd="set_hotkeys", ok=True)
    e2e.settle(3 * PASS)

    # KP_End is the keypad's 1 key with NumLock off.
    for keys, id_ in (("ctrl+a", 7), ("alt+F5", -3), ("ctrl+KP_End", 0)):
        since = e2e.mark()
        e2e.key(keys)
        got = e2e.wait_report(since=since, page="overlay", event="zandrel:hotkey")
        check(got["detail"] == {"id": id_}, f"{keys}: {got}")
    # A grabbed key does not reach the game.
    check(not e2e.find(e2e.GAME, since, event="key", pid=game.pid,
                       predicate=lambda r: r.get("keysym") in ("a", "F5", "KP_End")),
          "the game saw a hotkey")


def page_hotkeys_work_with_numlock_on(t):
    calls = [["set_hotkeys", {"hotkeys": [["Ctrl+KeyA", 7], ["Ctrl+Numpad1", 1]]}]]
    since = e2e.mark()
    client, overlay, game = start_with_game(t, overlay_calls=calls)
    e2e.wait_report(since=since, page="overlay", event="call", cmd="set_hotkeys", ok=True)
    e2e.settle(3 * PASS)
    e2e.xdotool("key", "Num_Lock")
    try:
        for keys, id_ in (("ctrl+a", 7), ("ctrl+KP_1", 1)):
            since = e2e.mark()
            e2e.xdotool("key", keys)  # without --clearmodifiers, which would clear NumLock
            got = e2e.wait_report(since=since, page="overlay", event="zandrel:hotkey", timeout=5)
            check(got["detail"] == {"id": id_}, f"{keys} with NumLock on: {got}")
    finally:
        e2e.xdotool("key", "Num_Lock")


e2e.run_e2e_test(overlay_commands_are_answered_only_in_the_overlay,
                 edit_hotkey_switches_edit_mode,
                 page_hotkeys_reach_the_overlay_page,
                 page_hotkeys_work_with_numlock_on)
