#!/usr/bin/env python3
"""Packs images into one .ico: `size:file.bgra` (raw 8-bit BGRA, top-down) is stored as a
32-bit DIB with an all-clear AND mask; `size:file.png` is stored as the PNG itself."""
import struct
import sys


def dib(size, bgra):
    rows = [bgra[y * size * 4:(y + 1) * size * 4] for y in range(size)]
    pixels = b"".join(reversed(rows))  # DIBs are stored bottom-up
    mask_row = ((size + 31) // 32) * 4
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0,
                         len(pixels) + mask_row * size, 0, 0, 0, 0)
    return header + pixels + b"\0" * (mask_row * size)


def main():
    out, size_paths = sys.argv[1], sys.argv[2:]
    entries = []
    for size_path in size_paths:
        size_text, path = size_path.split(":", 1)
        size = int(size_text)
        data = open(path, "rb").read()
        entries.append((size, data if path.endswith(".png") else dib(size, data)))
    offset = 6 + 16 * len(entries)
    head = struct.pack("<HHH", 0, 1, len(entries))
    body = b""
    for size, data in entries:
        dim = 0 if size >= 256 else size
        head += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(data), offset + len(body))
        body += data
    with open(out, "wb") as f:
        f.write(head + body)


if __name__ == "__main__":
    main()
