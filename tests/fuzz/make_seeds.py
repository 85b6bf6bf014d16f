#!/usr/bin/env python3
"""Writes the seed inputs of the fuzz targets into OUT/<set>/, from the real programs.

    make_seeds.py OUT

sfx      SFX files of the native builder and of stowkit.exe under Wine (a small tree in
         both modes, double-byte names, an empty folder, a two-chunk file), and damaged
         copies of them: cut at every record boundary, a flipped byte in a stream, wrong
         checksums, lengths out of range, unsafe names.
sfxtool  a code-page byte (936, 932, 1252, 950) and an SFX file: every sfx seed, the
         undamaged files under every code page, the damaged ones under one each in turn.
pe       the head, the helper and the resource fixtures of the Windows build, the patched
         head of an SFX file, and damaged copies (cut, headers and resource tree bent).
cmdline  a mode byte (bit 0 double-byte, bit 1 "/" switches) and a raw command line.
names    a mode byte (lead bytes: none, 936, 932, all high) and an entry name: every name
         of the SFX seeds, and the unsafe ones the head refuses.

Needs STOWKIT_WINDOWS_DIR and STOWKIT_LINUX_DIR (set by ctest), as the end-to-end tests.
"""

import hashlib
import os
import pathlib
import random
import shutil
import struct
import subprocess
import sys
import tempfile

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "e2e"))

import harness  # noqa: E402
import payload  # noqa: E402

MIB = 1024 * 1024
MTIME = 1699949350


class SeedSet:
    def __init__(self, root, name):
        self.folder = pathlib.Path(root, name)
        shutil.rmtree(self.folder, ignore_errors=True)
        self.folder.mkdir(parents=True)
        self.count = 0

    def add(self, data, label):
        digest = hashlib.sha1(data).hexdigest()[:12]
        path = self.folder / f"{label}-{digest}"
        if not path.exists():
            path.write_bytes(data)
            self.count += 1


def make_tree(root, two_chunks=False, copies=False):
    files = {
        "a.txt": b"hello\r\n" * 20,
        "empty.dat": b"",
        ".hidden": b"secret",
        "docs/readme.md": b"# readme\n" * 30,
        "docs/\u4e2d\u6587\u540d.txt": "\u4e2d\u6587".encode("utf-8"),
        "\u6e90\u5b50/inner.bin": bytes(range(256)),
        "setup.exe": b"MZ" + bytes(62),
    }
    if two_chunks:
        files["big/nine1.bin"] = b"x" * (9 * MIB + 1)
    if copies:  # stored as references to the first copy with -r
        files["docs/a-copy.txt"] = files["a.txt"]
        files["setup-copy.exe"] = files["setup.exe"]
    for rel, data in files.items():
        p = root / rel
        p.parent.mkdir(parents=True, exist_ok=True)
        p.write_bytes(data)
    (root / "emptydir").mkdir()
    for p in sorted(root.rglob("*"), reverse=True):
        os.utime(p, (MTIME, MTIME), follow_symlinks=False)


def native_builds(work):
    """SFX files of the native builder: extract mode, run mode with every switch group."""
    src = work / "src"
    make_tree(src)
    big = work / "big"
    make_tree(big, two_chunks=True)
    copies = work / "copies"
    make_tree(copies, copies=True)
    cases = [
        ("extract", [], src, []),
        ("run", ["-mf", "-fm", "-i", "-s", "-d", "-dn", "-ws", "-os", "-e"], src,
         [src / "setup.exe", "%TEMP%\\x", '"a b" -q']),
        ("desktop", ["-fd", "-oo", "-uh", "-dr", "-wc"], src, []),
        ("two-chunks", [], big, []),
        ("stored-once", ["-r", "-mf"], copies, [copies / "setup-copy.exe"]),
        # The solid LZMA2 form: one block, and several blocks of 8 MiB with the helper's.
        ("solid", ["-zs", "-l1"], src, []),
        ("solid-blocks", ["-zs", "-l1", "-d"], big, []),
    ]
    out = []
    for name, switches, tree, extra in cases:
        target = work / f"{name}-lin.exe"
        r = subprocess.run([harness.linux_exe("stowkit"), "-o", "-c", *switches, str(tree),
                            str(target), *map(str, extra)], capture_output=True, timeout=300)
        if r.returncode != 0:
            raise SystemExit(f"native builder ({name}): {r.stderr.decode(errors='replace')}")
        out.append((name + "-lin", target.read_bytes()))
    return out


def windows_builds():
    """SFX files of stowkit.exe under Wine, code page 936."""
    out = []
    with harness.Wine(locale="zh_CN.UTF-8") as w:
        root = pathlib.Path(tempfile.mkdtemp(dir=w.drive_c, prefix="src"))
        make_tree(root)
        for name, switches, extra in [
                ("extract", [], []),
                ("run", ["-mf", "-fc", "-d"], [w.winpath(root / "setup.exe"), "-q"])]:
            target = pathlib.Path(w.drive_c) / f"{name}-win.exe"
            r = w.run(harness.windows_exe("stowkit.exe"),
                      ["-h", "-o", "-c", "-t1", *switches, w.winpath(root), w.winpath(target),
                       *extra], timeout=300)
            if r.code != 0:
                raise SystemExit(f"stowkit.exe ({name}): {r}")
            out.append((name + "-win", target.read_bytes()))
    return out


def damaged_copies(label, data, rng):
    """Copies of one SFX file with one fault each, at the places the head checks. The
    solid form's entries are damaged in its decoded list, which is compressed again."""
    sfx = payload.parse_sfx(data, strict=False)
    start = sfx.payload_start
    out = [("cut-image", data[:start]), ("cut-settings", data[:start + 200])]
    if sfx.solid:
        entries_bytes = payload.parse_list(data, sfx.solid["list"]["offset"], strict=False)[1]

        def emit(what, changed):
            out.append((what, payload.with_solid_list(data, sfx, bytes(changed))))
    else:
        entries_bytes = data

        def emit(what, changed):
            out.append((what, bytes(changed)))
    for e in sfx.entries[:6]:
        emit(f"cut-header{e.offset}", entries_bytes[:e.offset + 9])
        emit(f"cut-name{e.offset}", entries_bytes[:e.offset + payload.HEADER_SIZE + 1])
        b = bytearray(entries_bytes)
        struct.pack_into("<i", b, e.offset + 1, 0x7FFFFFFF)  # name length
        emit(f"namelen{e.offset}", b)
        b = bytearray(entries_bytes)
        struct.pack_into("<i", b, e.offset + 5, -5)  # size
        emit(f"size{e.offset}", b)
        b = bytearray(entries_bytes)
        b[e.offset + payload.HEADER_SIZE] = ord(".")
        if len(e.name) > 1:
            b[e.offset + payload.HEADER_SIZE + 1] = ord(".")
        emit(f"dots{e.offset}", b)
        if e.chunks:
            chunk = e.offset + payload.HEADER_SIZE + len(e.name)
            b = bytearray(data)
            struct.pack_into("<I", b, chunk + 4, payload.MAX_COMPRESSED_CHUNK + 1)
            out.append((f"chunk-too-big{e.offset}", bytes(b)))
            b = bytearray(data)
            struct.pack_into("<I", b, chunk, e.chunks[0][0] + 1)
            out.append((f"chunk-longer{e.offset}", bytes(b)))
            b = bytearray(data)
            b[chunk + 8 + min(4, e.chunks[0][1] - 1)] ^= 0x55
            out.append((f"stream-flip{e.offset}", bytes(b)))
            out.append((f"cut-chunk{e.offset}", data[:chunk + 8 + e.chunks[0][1] // 2]))
        end = e.offset + payload.HEADER_SIZE + len(e.name) + sum(8 + c for _, c in e.chunks)
        if sfx.solid and not e.is_folder:
            end += 4  # the data record
            b = bytearray(entries_bytes)
            struct.pack_into("<I", b, end - 4, 0)  # a data record no reader takes
            emit(f"data-record{e.offset}", b)
        elif not e.chunks and not e.is_folder:
            end += e.size
        b = bytearray(entries_bytes)
        b[end] ^= 1  # the checksum's low byte
        emit(f"checksum{e.offset}", b)
    if sfx.solid:
        # The solid form: the header, the first block's lengths and stream, a cut block.
        header = start + payload.SETTINGS_SIZE
        first = header + payload.SOLID_HEADER_SIZE
        u, c = sfx.solid["blocks"][0]
        for what, at, value in (("block-size", header, 1 << 30), ("dictionary", header + 4, 40),
                                ("block-longer", first, u + 1), ("block-shorter", first, u - 1),
                                ("stored-longer", first + 4, c + 1)):
            b = bytearray(data)
            if what == "dictionary":
                b[at] = value
            else:
                struct.pack_into("<I", b, at, value)
            out.append((what, bytes(b)))
        b = bytearray(data)
        b[first + 8 + c // 2] ^= 0x55
        out.append(("block-flip", bytes(b)))
        out.append(("cut-block", data[:first + 8 + c // 2]))
        # The list: its header's lengths, its stream, bytes behind its end record.
        at = sfx.solid["list"]["offset"]
        n, stored = sfx.solid["list"]["size"], sfx.solid["list"]["stored_size"]
        for what, field, value in (("list-longer", 0, n + 1), ("list-shorter", 0, n - 1),
                                   ("list-tiny", 0, 3), ("list-stored-longer", 4, stored + 1)):
            b = bytearray(data)
            struct.pack_into("<I", b, at + field, value)
            out.append((what, bytes(b)))
        b = bytearray(data)
        b[at + payload.LIST_HEADER_SIZE + stored // 2] ^= 0x55
        out.append(("list-flip", bytes(b)))
        out.append(("cut-list", data[:at + payload.LIST_HEADER_SIZE + stored // 2]))
        emit("list-tail", entries_bytes + b"\x01" * 17)
        emit("no-end-record", entries_bytes[:sfx.end_offset])
    else:
        out.append(("no-end-record", data[:sfx.end_offset]))
    out.append(("tail", data + b"\x01" * 17))
    b = bytearray(data)
    b[start + payload.OFF["compression"]] = 0
    out.append(("stored", bytes(b)))
    for i in range(4):
        b = bytearray(data)
        for _ in range(8):
            b[rng.randrange(start, len(b))] = rng.randrange(256)
        out.append((f"random{i}", bytes(b)))
    return [(f"{label}-{what}", d) for what, d in out]


def crafted(head):
    """Payloads the builders never write, built with the test suite's payload writer."""
    s = payload.Settings()
    stored = payload.Settings(compression=0)
    ok = payload.file(b"a.txt", b"abc")
    return [
        ("stored-file", payload.build_sfx(head, stored, [ok, payload.folder(b"d")])),
        ("empty-list", payload.build_sfx(head, s, [])),
        ("only-folders", payload.build_sfx(head, s, [payload.folder(b"d"),
                                                     payload.folder(b"d\\e")])),
        ("dbcs-name", payload.build_sfx(head, s, [payload.file(b"\x81\\x.txt", b"x")])),
        ("device-name", payload.build_sfx(head, s, [payload.file(b"con.txt", b"x")])),
        ("two-streams", payload.build_sfx(head, s, [payload.file(
            b"b", b"", size=6, chunks=[payload.Chunk(3, payload.compress_chunk(b"abc")),
                                       payload.Chunk(3, payload.compress_chunk(b"def"))])])),
        ("zero-chunk", payload.build_sfx(head, s, [payload.file(
            b"z", b"", size=1, chunks=[payload.Chunk(0, payload.compress_chunk(b""))])])),
    ]


def pe_seeds(seeds, windows_dir, sfx_files, rng):
    images = [(p.stem, p.read_bytes()) for p in sorted((windows_dir / "fixtures").glob("*.exe"))]
    images += [("sfxhead", (windows_dir / "sfxhead.exe").read_bytes()),
               ("selfdelete", (windows_dir / "selfdelete.exe").read_bytes())]
    for label, data in sfx_files[:2]:
        images.append((label + "-image", data[:payload.payload_start(data)]))
    for label, data in images:
        seeds.add(data, label)
        pe = struct.unpack_from("<I", data, 0x3C)[0]
        optional = pe + 24
        seeds.add(data[:len(data) // 2], label + "-half")
        seeds.add(data[:optional + 100], label + "-headers")
        seeds.add(data + b"\0" * 512, label + "-overlay")
        for field, value in [(pe + 6, 0xFFFF), (pe + 20, 0)]:
            b = bytearray(data)
            struct.pack_into("<H", b, field, value)
            seeds.add(bytes(b), label + f"-coff{field - pe}")
        # The resource directory entry, pointed elsewhere.
        magic = struct.unpack_from("<H", data, optional)[0]
        dirs = optional + (112 if magic == 0x20B else 96)
        for value in (0, 1, 0x7FFFFFFF):
            b = bytearray(data)
            struct.pack_into("<I", b, dirs + 16, value)
            seeds.add(bytes(b), label + f"-rsrc{value:x}")
        for i in range(3):
            b = bytearray(data)
            for _ in range(16):
                b[rng.randrange(0, len(b))] = rng.randrange(256)
            seeds.add(bytes(b), label + f"-random{i}")


CMDLINES = [
    b'stowkit.exe',
    b'stowkit.exe -h -o -c C:\\src C:\\out.exe',
    b'"C:\\Program Files\\stowkit.exe" -h -mf -fm -i -s -d -dn -ws -os -e C:\\src C:\\o.exe '
    b'C:\\src\\setup.exe "%TEMP%\\x" "\\"a b\\" -q"',
    b'stowkit.exe /h /fd /oo /uh /dr /wc /t4 src out.exe',
    b'stowkit.exe -t -t0 -t99999999 -T12 -tx src out',
    b'stowkit.exe "a\\\\" b\\\\\\"c "" d\\"e\\\\\\\\"f',
    b'stowkit.exe -fp -fc -fs -ua -os -oo "" "x y"',
    b'stowkit.exe \x81\x5c\x81" \xe4\xb8\xad\t\x01src\x7f',
]


def cmdline_seeds(seeds):
    for i, line in enumerate(CMDLINES):
        for mode in range(4):
            seeds.add(bytes([mode]) + line, f"line{i}-mode{mode}")


UNSAFE_NAMES = [b"", b"..", b".", b"a\\..\\..\\b", b"\\abs", b"/abs", b"C:x", b"a:b", b"a\\\\b",
                b"a\\", b"a/./b", b"... ", b". .", b"CON", b"nul.txt", b"com1", b"LPT9.log",
                b"a\0b", b"\x81", b"a\\\x81", b"\x81\\..\\x", b"x" * 300, b"\x82/..", b"COM0",
                b"con .txt", b"dir\\aux"]


def name_seeds(seeds, sfx_files):
    names = set(UNSAFE_NAMES)
    for _, data in sfx_files:
        try:
            for e in payload.parse_sfx(data, strict=False).entries:
                names.add(e.name)
        except payload.PayloadError:
            pass
    for i, name in enumerate(sorted(names)):
        for mode in range(4):
            seeds.add(bytes([mode]) + name, f"name{i}-mode{mode}")


def sfxtool_seeds(seeds, sfx_seeds, whole):
    """The sfx seeds behind the byte that picks the code page of the names."""
    for i, (label, data) in enumerate(sfx_seeds):
        pages = range(4) if label in whole else [i % 4]
        for page in pages:
            seeds.add(bytes([page]) + data, f"{label}-cp{page}")


def main():
    if len(sys.argv) != 2:
        raise SystemExit(__doc__)
    out = pathlib.Path(sys.argv[1])
    windows_dir = pathlib.Path(os.environ["STOWKIT_WINDOWS_DIR"])
    rng = random.Random(13)
    with tempfile.TemporaryDirectory(prefix="stowkit-seeds") as tmp:
        built = native_builds(pathlib.Path(tmp)) + windows_builds()
    head = (windows_dir / "sfxhead.exe").read_bytes()
    whole = built + crafted(head)
    damaged = []
    for label, data in built:
        if label.startswith("two-chunks"):
            continue  # its copies would each inflate 9 MiB
        damaged += damaged_copies(label, data, rng)
    sfx = SeedSet(out, "sfx")
    for label, data in whole + damaged:
        sfx.add(data, label)
    tool = SeedSet(out, "sfxtool")
    sfxtool_seeds(tool, whole + damaged,
                  {label for label, _ in whole if not label.startswith("two-chunks")})
    pe = SeedSet(out, "pe")
    pe_seeds(pe, windows_dir, built, rng)
    cmd = SeedSet(out, "cmdline")
    cmdline_seeds(cmd)
    names = SeedSet(out, "names")
    name_seeds(names, built)
    for s in (sfx, tool, pe, cmd, names):
        print(f"{s.folder}: {s.count} seeds")


if __name__ == "__main__":
    main()
