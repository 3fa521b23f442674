#!/usr/bin/env python3
"""Peak memory of the pre-check (bench program) and the companion when the prober floods.

    bench/flood_memory.py BUILD_DIR [--mb N] [--window-seconds S]

A stand-in ffprobe in a temporary folder writes N MB (default 100) of 99-character lines to its
standard error and fails; it comes first in PATH, and the tool folders are empty ones of the
bench's own, so both programs take it as the program would. The bench program's pre-check runs
once on a small file; the companion's window (offscreen) runs its prober check and is ended by
SIGTERM after S seconds (default 20). Printed are each one's peak resident memory (the kernel's
maximum RSS of the child), its wall time and its exit code.
"""
import json
import os
import subprocess
import sys
import tempfile
import time
from pathlib import Path


def peak_run(cmd, env, limit=None):
    """Runs cmd with its output dropped, ended by SIGTERM after `limit` seconds (a window that
    stays open); returns (peak RSS in MB, seconds, exit code)."""
    start = time.perf_counter()
    child = subprocess.Popen(cmd, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    while limit is not None and child.poll() is None and time.perf_counter() - start < limit:
        time.sleep(0.1)
    if child.returncode is not None:
        return float("nan"), time.perf_counter() - start, child.returncode
    if limit is not None:
        child.terminate()
    _, status, usage = os.wait4(child.pid, 0)
    return usage.ru_maxrss / 1024.0, time.perf_counter() - start, os.waitstatus_to_exitcode(status)


def main(args):
    if not args:
        print(__doc__)
        return 64
    megabytes = 100
    if "--mb" in args:
        at = args.index("--mb")
        megabytes = int(args[at + 1])
        del args[at:at + 2]
    window_seconds = 20
    if "--window-seconds" in args:
        at = args.index("--window-seconds")
        window_seconds = int(args[at + 1])
        del args[at:at + 2]
    build = Path(args[0]).resolve()
    with tempfile.TemporaryDirectory(prefix="mq_flood_memory_") as scratch:
        scratch = Path(scratch)
        fake = scratch / "bin" / "ffprobe"
        fake.parent.mkdir()
        fake.write_text("#!/bin/sh\n"
                        f"head -c {megabytes * 1000 * 1000} /dev/zero | tr '\\0' x | "
                        "fold -w 99 >&2\nexit 1\n")
        fake.chmod(0o755)
        media = scratch / "clip.mp4"
        media.write_bytes(b"\0" * 4096)
        env = dict(os.environ)
        env["PATH"] = f"{fake.parent}:{env.get('PATH', '')}"
        for name in ("LOCALAPPDATA", "PROGRAMDATA"):
            folder = scratch / name.lower()
            folder.mkdir()
            env[name] = str(folder)
        env["HOME"] = str(scratch)
        env["QT_QPA_PLATFORM"] = "offscreen"
        companion = build / "src" / "app" / "Mediqor-Peekview" / "Mediqor-Peekview"
        runs = {
            "mq-bench-check --mode precheck":
                ([str(build / "bench" / "mq-bench-check"), "--mode", "precheck", str(media)],
                 None),
            # The window's prober check; the window is closed by SIGTERM after its time.
            "Mediqor-Peekview (window)": ([str(companion), str(media)], window_seconds),
        }
        report = {"stderr_mb": megabytes}
        for name, (cmd, limit) in runs.items():
            peak, seconds, code = peak_run(cmd, env, limit)
            report[name] = {"peak_rss_mb": round(peak, 1), "seconds": round(seconds, 2),
                            "exit_code": code}
        print(json.dumps(report, indent=2))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
