"""What the ratio scripts share: timing a command, the --runs option and the 40 s test file."""
import json
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path


def timed(cmd, env=None):
    """Runs cmd with both streams read through pipes; returns (seconds, CompletedProcess)."""
    start = time.perf_counter()
    done = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=False,
                          env=env)
    return time.perf_counter() - start, done


def take_runs(args, default):
    """Removes "--runs N" from args and returns N (default when absent)."""
    if "--runs" not in args:
        return default
    at = args.index("--runs")
    runs = int(args[at + 1])
    del args[at:at + 2]
    return runs


def make_test_media(path):
    """A 40 s 640x360 H.264 file with AAC sound, made with ffmpeg."""
    subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                    "testsrc2=size=640x360:rate=25:duration=40", "-f", "lavfi", "-i",
                    "sine=frequency=440:duration=40", "-c:v", "libx264", "-preset",
                    "veryfast", "-c:a", "aac", str(path)], check=True)
    return path


def last_json(done):
    """The JSON object on the last line of a finished command's standard output."""
    return json.loads(done.stdout.decode().strip().splitlines()[-1])


def run_bench(doc, prefix, default_runs, body):
    """The common frame of a ratio script: parses "BUILD_DIR [FILE] [--runs N]", makes the test
    file in a temporary folder when no FILE is given, calls body(build_dir, media, runs, scratch)
    and removes the folder afterwards. Returns the exit code for sys.exit."""
    args = sys.argv[1:]
    runs = take_runs(args, default_runs)
    if not args:
        print(doc)
        return 64
    scratch = Path(tempfile.mkdtemp(prefix=prefix))
    try:
        if len(args) > 1:
            media = Path(args[1]).resolve()
        else:
            media = make_test_media(scratch / "h264_40s.mp4")
        return body(Path(args[0]), media, runs, scratch)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
