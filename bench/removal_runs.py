#!/usr/bin/env python3
"""Trees and timed runs for the removal's rows of bench/run.sh.

  removal_runs.py make ROOT ENTRIES DEPTH
      makes the tree ROOT (a Linux path in the prefix's drive) anew: the tray
      program and ENTRIES - 1 more entries, DEPTH nested folders (0: all in
      ROOT) with the files shared out among ROOT and them, every tenth file
      read-only
  removal_runs.py time PREFIX ROOT COMMAND...
      runs the command (a removal of ROOT) and prints "WALL CPU SERVER" in ms:
      the wall time, the CPU time of its process and that of the prefix's
      wineserver meanwhile; fails when ROOT is still there afterwards
"""
import os
import shutil
import stat
import subprocess
import sys
import time

TRAY_PROGRAM = "FerroluxApp.exe"


def make(root, entries, depth):
    if os.path.lexists(root):
        shutil.rmtree(root)
    folders = [root]
    for level in range(depth):
        folders.append(os.path.join(folders[-1], "level%d" % level))
    os.makedirs(folders[-1])
    with open(os.path.join(root, TRAY_PROGRAM), "wb") as tray:
        tray.write(b"MZ")
    files = entries - 1 - depth
    for number in range(files):
        path = os.path.join(folders[number % len(folders)], "file%d.txt" % number)
        with open(path, "wb") as out:
            out.write(b"content\n")
        if number % 10 == 9:
            # Wine shows a file no one may write to as read-only.
            os.chmod(path, stat.S_IRUSR | stat.S_IRGRP | stat.S_IROTH)


def server_ticks(prefix):
    """CPU time of the prefix's wineserver so far, in clock ticks."""
    wanted = b"WINEPREFIX=" + os.fsencode(prefix)
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            with open("/proc/%s/comm" % pid, "rb") as comm:
                if not comm.read().startswith(b"wineserver"):
                    continue
            with open("/proc/%s/environ" % pid, "rb") as environ:
                if wanted not in environ.read().split(b"\0"):
                    continue
            with open("/proc/%s/stat" % pid, "rb") as status:
                fields = status.read().rsplit(b")", 1)[1].split()
            return int(fields[11]) + int(fields[12])  # utime, stime
        except OSError:
            continue
    sys.exit("no wineserver of %s runs" % prefix)


def timed(prefix, root, command):
    tick = 1000.0 / os.sysconf("SC_CLK_TCK")
    server = server_ticks(prefix)
    started = time.monotonic()
    child = subprocess.Popen(command, stdout=subprocess.DEVNULL)
    _, status, usage = os.wait4(child.pid, 0)
    wall = (time.monotonic() - started) * 1000
    server = (server_ticks(prefix) - server) * tick
    if os.path.lexists(root):
        sys.exit("%s left the tree (exit status %d)" % (" ".join(command), status))
    cpu = (usage.ru_utime + usage.ru_stime) * 1000
    print("%.1f %.1f %.1f" % (wall, cpu, server))


if __name__ == "__main__":
    if len(sys.argv) == 5 and sys.argv[1] == "make":
        make(sys.argv[2], int(sys.argv[3]), int(sys.argv[4]))
    elif len(sys.argv) > 4 and sys.argv[1] == "time":
        timed(sys.argv[2], sys.argv[3], sys.argv[4:])
    else:
        sys.exit(__doc__)
