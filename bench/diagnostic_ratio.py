#!/usr/bin/env python3
"""Diagnostic run against the raw tools: median of interleaved runs.

    bench/diagnostic_ratio.py BUILD_DIR [FILE] [--runs N] [--cpu-mode MODE]

Without FILE a 40 s 640x360 H.264 file is made with ffmpeg in a temporary folder. Each round
runs, in turn: the three raw tool commands of the diagnostic one after another (stream copy,
deep packet probe, decode pass, with the same arguments), then the diagnostic through
mq-bench-check. Prints the medians and the ratios of the diagnostic's own elapsed time and of
the whole bench process to the raw sequence. With --cpu-mode ("Schonend", "Ausgeglichen",
"High-Performance") the diagnostic runs as the check's diagnose mode does, with that mode's
threads and priority, and the raw commands get the same thread option.
"""
import os
import json
import shutil
import statistics
import subprocess
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from ratio_support import last_json, run_bench, timed  # noqa: E402


def take_cpu_mode(args):
    """Removes "--cpu-mode MODE" from args and returns MODE (None when absent)."""
    if "--cpu-mode" not in args:
        return None
    at = args.index("--cpu-mode")
    mode = args[at + 1]
    del args[at:at + 2]
    return mode


def mode_threads(mode):
    """The thread count of a CPU mode on this machine (0: no thread option)."""
    n = os.cpu_count() or 4
    return {None: 0, "Schonend": 1, "High-Performance": n}.get(mode, max(2, n // 2) if n > 2 else n)


def raw_commands(ffmpeg, ffprobe, media, threads):
    opt = ["-threads", str(threads)] if threads else []
    return [
        [ffmpeg, *opt, "-v", "error", "-xerror", "-t", "30", "-i", media, "-map", "0:v?", "-map",
         "0:a?", "-c", "copy", "-f", "null", "-"],
        [ffprobe, *opt, "-v", "error", "-print_format", "json", "-show_packets", "-show_frames",
         "-select_streams", "v:0", "-read_intervals", "%+30", "-i", media],
        [ffmpeg, *opt, "-v", "error", "-t", "30", "-i", media, "-map", "0:v?", "-map", "0:a?",
         "-f", "null", "-"],
    ]


CPU_MODE = take_cpu_mode(sys.argv)


def measure(build, media, runs, _scratch):
    bench = build / "bench" / "mq-bench-check"
    ffmpeg = shutil.which("ffmpeg")
    ffprobe = shutil.which("ffprobe")
    threads = mode_threads(CPU_MODE)
    mode_args = ["--cpu-mode", CPU_MODE] if CPU_MODE else []
    raw, ours, ours_wall, last = [], [], [], None
    for _ in range(runs):
        raw.append(sum(timed(cmd)[0] for cmd in raw_commands(ffmpeg, ffprobe, str(media),
                                                             threads)))
        t, done = timed([str(bench), "--mode", "diagnostic", *mode_args, str(media)])
        last = last_json(done)
        ours.append(last["elapsed_s"])
        ours_wall.append(t)
    med = statistics.median
    report = {
        "file": str(media),
        "runs": runs,
        "cpu_mode": CPU_MODE,
        "ampel": last["ampel"],
        "anomalies": last["anomalies"],
        "incomplete": last["incomplete"],
        "raw_three_tools_s": round(med(raw), 4),
        "diagnostic_s": round(med(ours), 4),
        "diagnostic_process_s": round(med(ours_wall), 4),
        "ratio_diagnostic": round(med(ours) / med(raw), 3),
        "ratio_diagnostic_process": round(med(ours_wall) / med(raw), 3),
    }
    print(json.dumps(report))
    return 0


if __name__ == "__main__":
    sys.exit(run_bench(__doc__, "mq_diagnostic_ratio_", 9, measure))
