"""An update's installer with the real client in the sandbox: a Debian package goes to apt-get
through pkexec, a refused install brings the main window back without a second download, and a
ZIP archive whose header claims a huge size leaves the client running.

pkexec is a stand-in put first on PATH: like the real one it refuses a caller whose parent has
gone ("Refusing to render service to dead parents"), records its arguments and answers 126
(authorization refused) when the test asks.

Run through scripts/sandbox.sh (ctest -L e2e does):
    --client PATH --game PATH --secret-key MINISIGN_KEY
"""

import argparse
import base64
import json
import os
import pathlib
import signal
import struct
import sys
import zlib

import e2e
from e2e import check

VERSION = "0.3.15"
DEB = (b"!<arch>\ndebian-binary   1700000000  0     0     100644  4         `\n2.0\n"
       + b"control.tar.xz  1700000000  0     0     100644  0         `\n")

PKEXEC = r'''#!{python}
import json, os, pathlib, sys, time

record = pathlib.Path(os.environ["STANDIN_PKEXEC_RECORD"])
parent = os.getppid()

def write(**fields):
    with open(record, "a") as out:
        out.write(json.dumps({{"argv": sys.argv[1:], "ppid": parent, **fields}}) + "\n")

def dead_parent():
    print("Refusing to render service to dead parents.", file=sys.stderr)
    write(answer=127, refused="dead parent")
    sys.exit(127)

if parent == 1:
    dead_parent()
# The authorization dialog is up for a moment; the caller has to live through it.
deadline = time.monotonic() + 1.0
while time.monotonic() < deadline:
    if os.getppid() != parent:
        dead_parent()
    time.sleep(0.02)
answer = 126 if pathlib.Path(os.environ["STANDIN_PKEXEC_REFUSE"]).exists() else 0
write(answer=answer)
sys.exit(answer)
'''

APT_GET = "#!/bin/sh\necho 'apt-get is not to run here' >&2\nexit 100\n"


def options(t):
    parser = argparse.ArgumentParser()
    parser.add_argument("--secret-key", required=True)
    return parser.parse_args(t.args)


def signature(path, secret, comment=f"version:{VERSION}"):
    """Base64 of the minisign signature file of a file."""
    e2e.run(["minisign", "-S", "-s", secret, "-m", str(path), "-x", f"{path}.minisig", "-t",
             comment], timeout=60)
    return base64.b64encode(pathlib.Path(f"{path}.minisig").read_bytes()).decode()


def offer(t, name, data):
    """Serves data as /update/NAME, signed, as the release VERSION."""
    path = e2e.update_dir() / name
    path.write_bytes(data)
    manifest = {"version": VERSION, "platforms": {"linux-x86_64": {
        "url": f"{e2e.site_url()}/update/{name}",
        "signature": signature(path, options(t).secret_key)}}}
    (e2e.update_dir() / "latest.json").write_text(json.dumps(manifest))
    return path


class StandIns:
    """pkexec and apt-get first on PATH; the record of pkexec's calls."""

    def __init__(self, refuse=False):
        folder = e2e.sandbox_dir() / "standin-bin"
        folder.mkdir(exist_ok=True)
        for name, text in (("pkexec", PKEXEC.format(python=sys.executable)),
                           ("apt-get", APT_GET)):
            (folder / name).write_text(text)
            (folder / name).chmod(0o755)
        self.record = e2e.sandbox_dir() / "pkexec.jsonl"
        self.record.unlink(missing_ok=True)
        self.refuse = e2e.sandbox_dir() / "pkexec-refuse"
        if refuse:
            self.refuse.touch()
        else:
            self.refuse.unlink(missing_ok=True)
        self.env = {"PATH": f"{folder}:{os.environ.get('PATH', '/usr/bin:/bin')}",
                    "STANDIN_PKEXEC_RECORD": self.record, "STANDIN_PKEXEC_REFUSE": self.refuse}

    def calls(self):
        try:
            return [json.loads(line) for line in self.record.read_text().splitlines()]
        except FileNotFoundError:
            return []

    def first_call(self, timeout=30):
        return e2e.eventually(lambda: self.calls(), "a call of pkexec", timeout)[0]


def requested(path, since):
    return [r for r in e2e.records(e2e.REQUESTS, since) if r.get("path") == path]


def gone(pid):
    try:
        state = pathlib.Path(f"/proc/{pid}/stat").read_text()
    except FileNotFoundError:
        return True
    return state[state.rindex(")") + 2] == "Z"


def processes_of(program):
    """The pids of this sandbox that run the file program (other sandboxes run it too: they
    share the pid namespace, not the network one)."""
    target = os.path.realpath(program)
    ours = os.readlink("/proc/self/ns/net")
    found = []
    for exe in pathlib.Path("/proc").glob("[0-9]*/exe"):
        try:
            if (os.path.realpath(os.readlink(exe)) == target and
                    os.readlink(exe.parent / "ns" / "net") == ours):
                found.append(int(exe.parent.name))
        except OSError:
            continue
    return found


def stop_pid(pid):
    """Ends a process the client's supervisor started (not a child of ours)."""
    if gone(pid):
        return
    os.kill(pid, signal.SIGTERM)
    try:
        e2e.eventually(lambda: gone(pid), f"the end of {pid}", 10)
    except e2e.E2EFailure:
        os.kill(pid, signal.SIGKILL)


def zip_claiming(name, data, size):
    """A ZIP archive of one deflated entry whose central directory claims `size` bytes in a
    ZIP64 field."""
    packed = zlib.compress(data)[2:-4]  # the raw deflate stream
    crc = zlib.crc32(data)
    local = struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, 0, 8, 0, 0x21, crc, len(packed),
                        len(data), len(name), 0) + name + packed
    extra = struct.pack("<HHQ", 0x0001, 8, size)
    central = struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 0x031E, 45, 0, 8, 0, 0x21, crc,
                          len(packed), 0xFFFFFFFF, len(name), len(extra), 0, 0, 0, 0,
                          0) + name + extra
    end = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, 1, 1, len(central), len(local), 0)
    return local + central + end


def install_package(t, refuse):
    """Offers the package and starts the client, which ends with 0 once pkexec has started;
    the stand-ins, pkexec's first call and the mark before the start."""
    standins = StandIns(refuse)
    offer(t, "zandrel.deb", DEB)
    since = e2e.mark()
    client = t.start_client(env=standins.env)
    code = client.wait_exit(60)
    check(code == 0, f"the client ended with {code}")
    call = standins.first_call()
    check("refused" not in call, f"pkexec refused: {call}")
    return standins, call, since


# --- checks --------------------------------------------------------------------------------------

def a_package_goes_to_apt_get_through_pkexec(t):
    _, call, since = install_package(t, refuse=False)
    package = pathlib.Path(call["argv"][-1])
    check(call["argv"] == ["apt-get", "install", "--yes", "--quiet", str(package)], call)
    check(package.name.endswith(".deb") and
          package.parent.parent == pathlib.Path(os.environ["TMPDIR"]), package)
    # A good install: the supervisor ends and the client is not started again.
    e2e.eventually(lambda: gone(call["ppid"]), "the supervisor's end", 30)
    check(processes_of(t.client_path) == [], "the client was started again")
    check(len(requested("/update/zandrel.deb", since)) == 1, "one download")


def a_refused_install_brings_the_main_window_back_without_a_second_download(t):
    standins, call, since = install_package(t, refuse=True)
    check(call.get("answer") == 126, call)
    again = call["ppid"]  # the supervisor becomes the client started again
    try:
        e2e.wait_report(since=since, page="dashboard", event="load", timeout=60)
        e2e.wait_report(since=since, page="overlay", event="load", timeout=30)
        check(processes_of(t.client_path) == [again], f"the client runs as {again}")
        environment = pathlib.Path(f"/proc/{again}/environ").read_bytes().split(b"\0")
        check(f"ZANDREL_SKIP_UPDATE={VERSION}".encode() in environment,
              "the client started again is not told the version to skip")
        check(len(requested("/update/zandrel.deb", since)) == 1, "a second download")
        # Two checks before the refused install, the quick one of the run started again.
        checks = requested("/api/desktop/latest.json", since)
        check(len(checks) == 3, f"update checks: {checks}")
        check(len(standins.calls()) == 1, f"pkexec again: {standins.calls()}")
        t.screenshot("main-window-again")
    finally:
        stop_pid(again)


def an_archive_claiming_a_huge_size_leaves_the_client_running(t):
    standins = StandIns()
    elf = b"\x7fELF\x02\x01\x01" + bytes(1000)
    offer(t, "zandrel.zip", zip_claiming(b"zandrel-setup", elf, 1 << 62))
    since = e2e.mark()
    client = t.start_client(env=standins.env)
    e2e.wait_report(since=since, page="dashboard", event="load", timeout=60)
    e2e.wait_report(since=since, page="overlay", event="load", timeout=30)
    check(client.alive(), f"the client ended with {client.popen.returncode}")
    check(len(requested("/update/zandrel.zip", since)) == 1, "the archive was not downloaded")
    check(standins.calls() == [], "pkexec ran")


e2e.run_e2e_test(a_package_goes_to_apt_get_through_pkexec,
                 a_refused_install_brings_the_main_window_back_without_a_second_download,
                 an_archive_claiming_a_huge_size_leaves_the_client_running)
