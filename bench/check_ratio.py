#!/usr/bin/env python3
"""Decoder stages against the raw decoder command: median of interleaved runs.

    bench/check_ratio.py BUILD_DIR [FILE] [--runs N]

Without FILE a 40 s 640x360 H.264 file is made with ffmpeg in a temporary folder. For the
integrity and the full stage, each round runs in turn the raw command that the stage prints
(its output read through pipes, as the stage reads it) and the stage itself. Prints the medians
and the ratios of the stage's own wall time (and of the whole bench process) to the raw command.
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
    report = {"file": str(media), "runs": runs}
    med = statistics.median
    for mode in ("integrity", "full"):
        first = last_json(subprocess.run([str(bench), "--mode", mode, str(media)],
                                         stdout=subprocess.PIPE, check=False))
        command = first["command"]
        raw, stage, process = [], [], []
        for _ in range(runs):
            raw.append(timed(command)[0])
            t, done = timed([str(bench), "--mode", mode, str(media)])
            stage.append(last_json(done)["elapsed_s"])
            process.append(t)
        report[mode] = {
            "status": first["status"],
            "classification": first["classification"],
            "raw_s": round(med(raw), 4),
            "stage_s": round(med(stage), 4),
            "process_s": round(med(process), 4),
            "ratio_stage": round(med(stage) / med(raw), 3),
            "ratio_process": round(med(process) / med(raw), 3),
            "command": " ".join(command),
        }
    print(json.dumps(report, indent=2))
    return 0


if __name__ == "__main__":
    sys.exit(run_bench(__doc__, "mq_check_ratio_", 11, measure))
