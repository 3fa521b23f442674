"""What the ratio scripts share: timing a command, the --runs option and the 40 s test file."""
import subprocess
import time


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
