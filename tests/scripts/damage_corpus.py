#!/usr/bin/env python3
"""Makes a corpus of intact and damaged video files with ffmpeg, the way files really get damaged.

    tests/scripts/damage_corpus.py OUT_DIR [--jobs N] [--ffmpeg PATH]

For every codec/container pair a 40 s clip with sound is encoded at a low resolution and bit
rate; beside the intact clip it writes copies damaged inside the first 30 s (cut short, a block
of random bytes, a block of zeros, scattered flipped bytes, a chunk cut out) and one damaged
after 30 s. Random bytes, zeros and text under video names complete the corpus. Damage is
placed by the byte positions of the packets (read with ffprobe), so "inside the first 30 s"
holds for every container. The same seed gives the same corpus.

Writes OUT_DIR/manifest.json: a list of {"file", "pair", "kind", "early", "intact"}. A pair whose
encoder this ffmpeg lacks is left out (listed under "skipped").
"""
import argparse
import concurrent.futures
import json
import random
import shutil
import subprocess
import sys
from pathlib import Path

CLIP_SECONDS = 40
SIZE = "320x240"
SMALL = "160x120"

# name, file name, video/audio encoder arguments, picture size
PAIRS = [
    ("h264_mp4", "h264.mp4",
     ["-c:v", "libx264", "-preset", "veryfast", "-b:v", "300k", "-g", "50",
      "-c:a", "aac", "-b:a", "64k"], SIZE),
    ("hevc10_mkv", "hevc10.mkv",
     ["-c:v", "libx265", "-preset", "ultrafast", "-pix_fmt", "yuv420p10le", "-b:v", "250k",
      "-x265-params", "log-level=error:keyint=50", "-c:a", "libopus", "-b:a", "48k"], SIZE),
    ("av1_mkv", "av1.mkv",
     ["-c:v", "libsvtav1", "-preset", "12", "-b:v", "250k", "-g", "50",
      "-svtav1-params", "verbosity=0",
      "-c:a", "libopus", "-b:a", "48k"], SIZE),
    ("vp8_webm", "vp8.webm",
     # libvpx crawls with several threads on a busy machine.
     ["-c:v", "libvpx", "-threads", "1", "-deadline", "realtime", "-cpu-used", "16", "-crf", "30",
      "-b:v", "300k", "-g", "50", "-c:a", "libvorbis", "-q:a", "1"], SIZE),
    ("vp9_webm", "vp9.webm",
     ["-c:v", "libvpx-vp9", "-threads", "1", "-deadline", "realtime", "-cpu-used", "8",
      "-b:v", "250k",
      "-g", "50", "-c:a", "libopus", "-b:a", "48k"], SIZE),
    ("mpeg2_ts", "mpeg2.ts",
     ["-c:v", "mpeg2video", "-b:v", "500k", "-g", "12", "-c:a", "mp2", "-b:a", "96k"], SIZE),
    ("mpeg2_ps", "mpeg2.mpg",
     ["-c:v", "mpeg2video", "-b:v", "500k", "-g", "12", "-c:a", "mp2", "-b:a", "96k",
      "-f", "vob"], SIZE),
    ("mpeg1_mpg", "mpeg1.mpeg",
     ["-c:v", "mpeg1video", "-b:v", "500k", "-g", "12", "-c:a", "mp2", "-b:a", "96k",
      "-f", "mpeg"], SIZE),
    ("mjpeg_avi", "mjpeg.avi",
     ["-c:v", "mjpeg", "-q:v", "8", "-pix_fmt", "yuvj420p", "-r", "10",
      "-c:a", "pcm_s16le", "-ar", "22050"], SMALL),
    ("xvid_avi", "xvid.avi",
     ["-c:v", "libxvid", "-b:v", "400k", "-g", "50", "-c:a", "libmp3lame", "-b:a", "64k"], SIZE),
    ("prores_mov", "prores.mov",
     ["-c:v", "prores_ks", "-profile:v", "0", "-r", "10", "-c:a", "pcm_s16le", "-ar", "22050"],
     SMALL),
    ("h264_mkv", "h264.mkv",
     ["-c:v", "libx264", "-preset", "veryfast", "-b:v", "300k", "-g", "50",
      "-c:a", "ac3", "-b:a", "96k"], SIZE),
]

EARLY_KINDS = ["truncated", "random_block", "zero_block", "flipped_bytes", "cut_chunk"]
LATE_KIND = "late_random_block"


def encoders(ffmpeg):
    out = subprocess.run([ffmpeg, "-hide_banner", "-encoders"], capture_output=True, text=True,
                         check=False).stdout
    names = set()
    for line in out.splitlines():
        parts = line.split()
        if len(parts) >= 2 and len(parts[0]) == 6:
            names.add(parts[1])
    return names


def needed_encoders(args):
    return [args[i + 1] for i, a in enumerate(args) if a in ("-c:v", "-c:a")]


def encode(ffmpeg, path, args, size):
    cmd = [ffmpeg, "-v", "error", "-y", "-threads", "2",
           "-f", "lavfi", "-i", f"testsrc2=size={size}:rate=25:duration={CLIP_SECONDS}",
           "-f", "lavfi", "-i", f"sine=frequency=440:beep_factor=4:duration={CLIP_SECONDS}",
           "-map", "0:v", "-map", "1:a"] + args + [str(path)]
    done = subprocess.run(cmd, capture_output=True, text=True, check=False, timeout=600)
    if done.returncode != 0 or not path.exists():
        raise RuntimeError(f"{path.name}: {done.stderr.strip()[-400:]}")


def packet_positions(ffprobe, path):
    """(time, byte position) of every video and audio packet that has both."""
    out = subprocess.run(
        [ffprobe, "-v", "quiet", "-show_entries", "packet=pts_time,dts_time,pos", "-of", "csv=p=0",
         str(path)], capture_output=True, text=True, check=False, timeout=300).stdout
    points = []
    for line in out.splitlines():
        fields = line.split(",")
        if len(fields) < 3:
            continue
        try:
            t = float(fields[0] if fields[0] not in ("", "N/A") else fields[1])
            pos = int(fields[2])
        except ValueError:
            continue
        points.append((t, pos))
    return points


def offset_at(points, seconds, size):
    """The byte offset where the media reaches `seconds` (a fraction of the size without index)."""
    before = [pos for t, pos in points if t <= seconds]
    if before:
        return max(before)
    return int(size * seconds / CLIP_SECONDS)


def damage(data, kind, rng, early_at, late_at):
    """One copy of `data` damaged the way `kind` says. Blocks sit on 4 KiB boundaries like the
    sectors of a failing disk; a copy that failed stops at any byte."""
    data = bytearray(data)
    block = max(4096, min(65536, len(data) // 50)) // 4096 * 4096
    if kind == "truncated":
        return bytes(data[:early_at + rng.randrange(1, 4096)])
    early_at -= early_at % 4096
    late_at -= late_at % 4096
    if kind == "random_block":
        data[early_at:early_at + block] = rng.randbytes(block)
    elif kind == "zero_block":
        data[early_at:early_at + block] = bytes(block)
    elif kind == "flipped_bytes":
        # Bit rot spread over the early part of the file, past its first header bytes.
        start = max(1024, early_at // 3)
        for _ in range(40):
            at = rng.randrange(start, early_at + block)
            data[at] ^= rng.randrange(1, 256)
    elif kind == "cut_chunk":
        del data[early_at:early_at + 2 * block]
    elif kind == LATE_KIND:
        data[late_at:late_at + block] = rng.randbytes(block)
    return bytes(data)


def make_pair(ffmpeg, ffprobe, out, pair, seed):
    name, file_name, args, size = pair
    stem, ext = file_name.rsplit(".", 1)
    intact = out / f"{name}__intact.{ext}"
    encode(ffmpeg, intact, args, size)
    data = intact.read_bytes()
    points = packet_positions(ffprobe, intact)
    rng = random.Random(f"{seed}:{name}")
    early_at = offset_at(points, 12.0, len(data))
    late_at = offset_at(points, 35.0, len(data))
    entries = [{"file": intact.name, "pair": name, "kind": "intact", "early": False,
                "intact": True}]
    for kind in EARLY_KINDS + [LATE_KIND]:
        target = out / f"{name}__{kind}.{ext}"
        target.write_bytes(damage(data, kind, rng, early_at, late_at))
        entries.append({"file": target.name, "pair": name, "kind": kind,
                        "early": kind != LATE_KIND, "intact": False})
    return entries


def junk_files(out, seed):
    rng = random.Random(f"{seed}:junk")
    files = {
        "junk__random_bytes.mp4": rng.randbytes(512 * 1024),
        "junk__zeros.mkv": bytes(512 * 1024),
        "junk__text.avi": ("This is not a video, only a text under a video name.\n" * 4000)
        .encode(),
    }
    entries = []
    for file_name, data in files.items():
        (out / file_name).write_bytes(data)
        entries.append({"file": file_name, "pair": "junk", "kind": file_name.split("__")[1]
                        .rsplit(".", 1)[0], "early": True, "intact": False})
    return entries


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("out", type=Path)
    parser.add_argument("--jobs", type=int, default=4)
    parser.add_argument("--ffmpeg", default=shutil.which("ffmpeg") or "ffmpeg")
    parser.add_argument("--ffprobe", default=shutil.which("ffprobe") or "ffprobe")
    parser.add_argument("--seed", default="mediqor-damage-1")
    opts = parser.parse_args()
    opts.out.mkdir(parents=True, exist_ok=True)
    have = encoders(opts.ffmpeg)
    usable = [p for p in PAIRS if all(e in have for e in needed_encoders(p[2]))]
    skipped = [p[0] for p in PAIRS if p not in usable]
    entries, failures = [], []
    with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, opts.jobs)) as pool:
        futures = {pool.submit(make_pair, opts.ffmpeg, opts.ffprobe, opts.out, p, opts.seed): p
                   for p in usable}
        for future in concurrent.futures.as_completed(futures):
            try:
                entries.extend(future.result())
            except Exception as error:  # noqa: BLE001 - report every pair that failed
                failures.append(f"{futures[future][0]}: {error}")
    entries.extend(junk_files(opts.out, opts.seed))
    entries.sort(key=lambda e: e["file"])
    manifest = {"files": entries, "skipped": skipped, "failed": failures}
    (opts.out / "manifest.json").write_text(json.dumps(manifest, indent=1))
    for failure in failures:
        print("failed:", failure, file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
