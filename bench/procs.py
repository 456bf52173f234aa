"""What the whole-process benchmarks read of a running program: its process tree, the tree's
memory, the CPU time of each process and of each of its threads."""

import os
import pathlib


def parents():
    found = {}
    for stat in pathlib.Path("/proc").glob("[0-9]*/stat"):
        try:
            text = stat.read_text()
        except OSError:
            continue
        found[int(stat.parent.name)] = int(text[text.rindex(")") + 2:].split()[1])
    return found


def tree(root):
    """The process and all its descendants (web and network processes)."""
    parent = parents()
    found, todo = {root}, [root]
    while todo:
        pid = todo.pop()
        for child, ppid in parent.items():
            if ppid == pid and child not in found:
                found.add(child)
                todo.append(child)
    return found


def pss_mib(root):
    """The PSS of the whole tree, from /proc/PID/smaps_rollup."""
    total_kb = 0
    for pid in tree(root):
        try:
            for line in pathlib.Path(f"/proc/{pid}/smaps_rollup").read_text().splitlines():
                if line.startswith("Pss:"):
                    total_kb += int(line.split()[1])
        except OSError:
            pass
    return total_kb / 1024


def cpu_seconds(root):
    """Each process's CPU time, user and system, threads that have ended included (to the
    clock tick)."""
    tick = os.sysconf("SC_CLK_TCK")
    found = {}
    for pid in tree(root):
        try:
            text = pathlib.Path(f"/proc/{pid}/stat").read_text()
        except OSError:
            continue
        fields = text[text.rindex(")") + 2:].split()
        found[pid] = (int(fields[11]) + int(fields[12])) / tick
    return found


def command(pid):
    try:
        return pathlib.Path(f"/proc/{pid}/cmdline").read_bytes().split(b"\0")[0].decode()
    except OSError:
        return ""


class Task:
    """One thread: its name, the nanoseconds it ran and the times it was put on a CPU."""

    def __init__(self, pid, tid):
        base = pathlib.Path(f"/proc/{pid}/task/{tid}")
        self.pid, self.tid = pid, tid
        self.name = (base / "comm").read_text().strip()
        run, _, slices = (base / "schedstat").read_text().split()
        self.run_ns, self.slices = int(run), int(slices)


def tasks(root):
    """Every thread of the tree by (pid, tid), read from schedstat (nanosecond run times)."""
    found = {}
    for pid in tree(root):
        try:
            tids = [int(t.name) for t in pathlib.Path(f"/proc/{pid}/task").iterdir()]
        except OSError:
            continue
        for tid in tids:
            try:
                found[(pid, tid)] = Task(pid, tid)
            except (OSError, ValueError):
                pass
    return found
