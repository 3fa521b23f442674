#!/usr/bin/env python3
"""Pre-check against the raw tools: median of interleaved runs.

    bench/precheck_ratio.py BUILD_DIR [FILE] [--runs N]

Without FILE a 40 s 640x360 H.264 file is made with ffmpeg in a temporary folder. Each round
runs, in turn: ffprobe then mediainfo as the pre-check calls them (the raw reference), the
pre-check, and the pre-check with the packet-size pass. Prints the medians and the ratios of
the pre-check's own elapsed time and of the whole bench process to the raw pair.
"""
import json
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from ratio_support import make_test_media, take_runs, timed  # noqa: E402



def main():
    args = sys.argv[1:]
    runs = take_runs(args, 15)
    if not args:
        print(__doc__)
        return 64
    bench = Path(args[0]) / "bench" / "mq-bench-check"
    scratch = Path(tempfile.mkdtemp(prefix="mq_precheck_ratio_"))
    try:
        if len(args) > 1:
            media = Path(args[1]).resolve()
        else:
            media = scratch / "h264_40s.mp4"
            make_test_media(media)
        first = json.loads(subprocess.run([str(bench), "--mode", "precheck", str(media)],
                                          stdout=subprocess.PIPE, check=True)
                           .stdout.decode().strip().splitlines()[-1])
        prober = first["command"]
        reader = [first["mediainfo"], "--Output=JSON", str(media)] if first["mediainfo"] else None
        raw, ours, ours_wall, packet, packet_wall = [], [], [], [], []
        for _ in range(runs):
            t1, _ = timed(prober)
            t2 = timed(reader)[0] if reader else 0.0
            raw.append(t1 + t2)
            for flag, inner, wall in (([], ours, ours_wall), (["--packet-pass"], packet, packet_wall)):
                t, done = timed([str(bench), "--mode", "precheck", *flag, str(media)])
                inner.append(json.loads(done.stdout.decode().strip().splitlines()[-1])["elapsed_s"])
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
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
