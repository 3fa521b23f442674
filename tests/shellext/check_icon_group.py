#!/usr/bin/env python3
"""Checks the icon group 100 of a PE file: six images of 16, 20, 24, 32, 48 and 256 px in
32-bit colour, the 256 px image stored as PNG. Exits non-zero and says why otherwise."""
import struct
import sys

RT_ICON, RT_GROUP_ICON = 3, 14


def main(path):
    pe = open(path, "rb").read()
    nt = struct.unpack_from("<I", pe, 0x3C)[0]
    sections = struct.unpack_from("<H", pe, nt + 6)[0]
    opt_size = struct.unpack_from("<H", pe, nt + 20)[0]
    opt = nt + 24
    res_rva = struct.unpack_from("<I", pe, opt + 112 + 2 * 8)[0]  # PE32+ data directory 2
    table = opt + opt_size
    spans = [struct.unpack_from("<IIII", pe, table + 40 * i + 8)[:4] for i in range(sections)]

    def offset(rva):
        for vsize, vaddr, rawsize, rawptr in spans:
            if vaddr <= rva < vaddr + max(vsize, rawsize):
                return rva - vaddr + rawptr
        raise ValueError("rva outside every section")

    base = offset(res_rva)

    def entries(directory):
        named, ids = struct.unpack_from("<HH", pe, directory + 12)
        for i in range(named + ids):
            name, target = struct.unpack_from("<II", pe, directory + 16 + 8 * i)
            yield name, target

    def lookup(directory, wanted):
        for name, target in entries(directory):
            if name == wanted:
                return target
        return None

    def data(type_id, res_id):
        t = lookup(base, type_id)
        if t is None:
            return None
        r = lookup(base + (t & 0x7FFFFFFF), res_id)
        if r is None:
            return None
        lang = next(entries(base + (r & 0x7FFFFFFF)))[1]
        rva, size = struct.unpack_from("<II", pe, base + lang)
        return pe[offset(rva):offset(rva) + size]

    group = data(RT_GROUP_ICON, 100)
    if group is None:
        sys.exit("no icon group 100")
    count = struct.unpack_from("<H", group, 4)[0]
    sizes = []
    for i in range(count):
        w, h, _, _, _, bits, _, icon_id = struct.unpack_from("<BBBBHHIH", group, 6 + 14 * i)
        size = w or 256
        image = data(RT_ICON, icon_id)
        if image is None:
            sys.exit(f"icon {icon_id} of the group is missing")
        if bits != 32:
            sys.exit(f"the {size} px image has {bits} bits")
        if (size == 256) != image.startswith(b"\x89PNG"):
            sys.exit(f"the {size} px image is {'not ' if size == 256 else ''}stored as PNG")
        sizes.append(size)
    if sorted(sizes) != [16, 20, 24, 32, 48, 256]:
        sys.exit(f"icon group 100 holds the sizes {sorted(sizes)}")
    print("icon group 100: " + ", ".join(map(str, sorted(sizes))) + " px, 256 as PNG")


if __name__ == "__main__":
    main(sys.argv[1])
