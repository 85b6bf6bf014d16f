#!/usr/bin/env python3
"""Checks the head image after every build and prints its size (at most 52 KiB).

The payload rule needs the file to end exactly at the end of its last section's raw data;
the head must keep its relocations and import only system DLLs.
Usage: check_image.py sfxhead.exe, or check_image.py sfxhead_solid.exe --beside sfxhead.exe
"""
import os
import struct
import sys

# The head travels at the front of every SFX file: it stays within 52 KiB.
SIZE_LIMIT = 53248

SYSTEM_DLLS = {"kernel32.dll", "user32.dll", "gdi32.dll", "shell32.dll", "ole32.dll",
               "advapi32.dll"}


def sections(data):
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    if data[:2] != b"MZ" or data[pe:pe + 4] != b"PE\0\0":
        raise ValueError("no MZ/PE signature")
    count = struct.unpack_from("<H", data, pe + 6)[0]
    optional = struct.unpack_from("<H", data, pe + 20)[0]
    first = pe + 24 + optional
    result = []
    for i in range(count):
        h = first + 40 * i
        name = data[h:h + 8].rstrip(b"\0").decode()
        vsize, vaddr, rsize, rptr = struct.unpack_from("<IIII", data, h + 8)
        result.append((name, vaddr, vsize, rptr, rsize))
    return pe, result


def imports(data, pe, secs):
    import_rva = struct.unpack_from("<I", data, pe + 24 + 104)[0]

    def offset(rva):
        for _, vaddr, vsize, rptr, rsize in secs:
            if vaddr <= rva < vaddr + max(vsize, rsize):
                return rva - vaddr + rptr
        raise ValueError("rva %x outside the sections" % rva)

    names = []
    pos = offset(import_rva)
    while True:
        desc = struct.unpack_from("<IIIII", data, pos)
        if not any(desc):
            break
        o = offset(desc[3])
        names.append(data[o:data.index(b"\0", o)].decode().lower())
        pos += 20
    return names


def main():
    path = sys.argv[1]
    data = open(path, "rb").read()
    # --beside PLAIN: a head that carries a second decoder may be at most 8 KiB larger
    # than the plain head (and is not held to the plain head's own limit).
    limit = SIZE_LIMIT
    if len(sys.argv) == 4 and sys.argv[2] == "--beside":
        limit = os.path.getsize(sys.argv[3]) + 8192
    pe, secs = sections(data)
    end = max(rptr + rsize for _, _, _, rptr, rsize in secs if rsize > 0)
    problems = []
    if end != len(data):
        problems.append("file is %d bytes but its section data ends at %d" % (len(data), end))
    if len(data) > limit:
        problems.append("file is %d bytes, above the limit of %d" % (len(data), limit))
    if ".reloc" not in [s[0] for s in secs]:
        problems.append("no .reloc section")
    dlls = imports(data, pe, secs)
    foreign = [d for d in dlls if d not in SYSTEM_DLLS]
    if foreign:
        problems.append("imports non-system DLLs: %s" % ", ".join(foreign))
    name = os.path.basename(path)
    print("%s: %d bytes (%.1f KiB, limit %d), sections %s, imports %s"
          % (name, len(data), len(data) / 1024.0, limit, " ".join(s[0] for s in secs),
             " ".join(dlls)))
    if problems:
        for p in problems:
            print(name + ": " + p, file=sys.stderr)
        sys.exit(1)


if __name__ == "__main__":
    main()
