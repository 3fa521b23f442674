#!/usr/bin/env python3
"""Companion JSON-only mode against the raw tools: median of interleaved runs.

    bench/peekview_ratio.py BUILD_DIR [FILE] [--runs N]

Without FILE a 40 s 640x360 H.264 file is made with ffmpeg in a temporary folder. Each round
runs, in turn: raw `mediainfo --Output=JSON` followed by raw `ffprobe` (the reference pair) and
`Mediqor-Peekview --json-only`. The companion runs with an empty plug-in folder of its own, so it
takes the tools from PATH like the raw runs. Prints the medians and the ratio (goal: <= 1.15).
"""
import os
import statistics
import subprocess
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from ratio_support import run_bench, timed  # noqa: E402


def measure(build, media, runs, scratch):
    companion = build / "src" / "app" / "Mediqor-Peekview" / "Mediqor-Peekview"
    env = dict(os.environ)
    for name in ("LOCALAPPDATA", "PROGRAMDATA"):
        folder = scratch / name.lower()
        folder.mkdir()
        env[name] = str(folder)
    first = subprocess.run([str(companion), "--json-only", str(media)], env=env,
                           stdout=subprocess.PIPE, check=False)
    if first.returncode != 0:
        print("companion failed:", first.returncode, first.stdout.decode())
        return 1
    raw, ours, reader = [], [], []
    for _ in range(runs):
        t1, _ = timed(["mediainfo", "--Output=JSON", str(media)])
        t2, _ = timed(["ffprobe", "-v", "error", "-print_format", "json", "-show_format",
                       "-show_streams", str(media)])
        raw.append(t1 + t2)
        reader.append(t1)
        t, _ = timed([str(companion), "--json-only", str(media)], env)
        ours.append(t)
    m_raw, m_ours = statistics.median(raw), statistics.median(ours)
    print(f"file: {media}")
    print(f"raw mediainfo + ffprobe: median {m_raw * 1000:.1f} ms over {runs} runs")
    print(f"Mediqor-Peekview --json-only: median {m_ours * 1000:.1f} ms")
    print(f"ratio: {m_ours / m_raw:.3f} (goal <= 1.15)")
    m_reader = statistics.median(reader)
    print(f"against raw mediainfo alone ({m_reader * 1000:.1f} ms): {m_ours / m_reader:.3f}")
    return 0


if __name__ == "__main__":
    sys.exit(run_bench(__doc__, "mq_peekview_ratio_", 15, measure))
