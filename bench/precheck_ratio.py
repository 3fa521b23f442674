#!/usr/bin/env python3
"""Pre-check against the raw tools: median of interleaved runs.

    bench/precheck_ratio.py BUILD_DIR [FILE] [--runs N]

Without FILE a 40 s 640x360 H.264 file is made with ffmpeg in a temporary folder. Each round
runs, in turn: ffprobe then mediainfo as the pre-check calls them (the raw reference), the
pre-check, and the pre-check with the packet-size pass. Prints the medians and the ratios of
the pre-check's own elapsed time and of the whole bench process to the raw pair.
"""
import json
import statistics
import subprocess
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from ratio_support import last_json, run_bench, timed  # noqa: E402


def measure(build, media, runs, _scratch):
    bench = build / "bench" / "mq-bench-check"
    first = last_json(subprocess.run([str(bench), "--mode", "precheck", str(media)],
                                     stdout=subprocess.PIPE, check=True))
    prober = first["command"]
    reader = [first["mediainfo"], "--Output=JSON", str(media)] if first["mediainfo"] else None
    raw, ours, ours_wall, packet, packet_wall = [], [], [], [], []
    for _ in range(runs):
        t1, _ = timed(prober)
        t2 = timed(reader)[0] if reader else 0.0
        raw.append(t1 + t2)
        for flag, inner, wall in (([], ours, ours_wall), (["--packet-pass"], packet, packet_wall)):
            t, done = timed([str(bench), "--mode", "precheck", *flag, str(media)])
            inner.append(last_json(done)["elapsed_s"])
            wall.append(t)
    med = statistics.median
    report = {
        "file": str(media),
        "runs": runs,
        "raw_ffprobe_plus_mediainfo_s": round(med(raw), 4),
        "precheck_s": round(med(ours), 4),
        "precheck_process_s": round(med(ours_wall), 4),
        "precheck_packet_pass_s": round(med(packet), 4),
        "precheck_packet_pass_process_s": round(med(packet_wall), 4),
        "ratio_precheck": round(med(ours) / med(raw), 3),
        "ratio_precheck_process": round(med(ours_wall) / med(raw), 3),
        "ratio_precheck_packet_pass": round(med(packet) / med(raw), 3),
        "ratio_precheck_packet_pass_process": round(med(packet_wall) / med(raw), 3),
    }
    print(json.dumps(report))
    return 0


if __name__ == "__main__":
    sys.exit(run_bench(__doc__, "mq_precheck_ratio_", 15, measure))
