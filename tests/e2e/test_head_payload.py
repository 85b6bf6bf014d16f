"""The payload writer and reader of payload.py, which every end-to-end test relies on."""

import os
import pathlib
import struct
import unittest

import harness
import payload

MiB = 1024 * 1024


def fake_head():
    """A minimal PE image: MZ, PE signature, one section ending at byte 1024."""
    image = bytearray(1024)
    image[:2] = b"MZ"
    struct.pack_into("<I", image, 0x3C, 0x80)
    image[0x80:0x84] = b"PE\0\0"
    struct.pack_into("<HH", image, 0x84, 0x14C, 1)          # machine, one section
    struct.pack_into("<H", image, 0x94, 0xE0)               # SizeOfOptionalHeader
    section = 0x80 + 24 + 0xE0
    image[section:section + 8] = b".text\0\0\0"
    struct.pack_into("<II", image, section + 16, 512, 512)  # raw size, raw pointer
    return bytes(image)


class RoundTrip(unittest.TestCase):
    def test_written_entries_read_back_unchanged(self):
        head = fake_head()
        self.assertEqual(payload.payload_start(head), 1024)
        big = os.urandom(9 * MiB + 1)
        entries = [payload.helper(b"MZhelper"), payload.folder("docs"),
                   payload.file("docs\\a.txt", b"abc", attributes=0x21),
                   payload.file("empty.txt", b""), payload.file("big.bin", big)]
        s = payload.Settings(extraction_mode=payload.MODE_RUN, cmd_parameters=b"-q " * 60,
                             custom_folder=b"%TEMP%\\x\\", extraction_folder=payload.FOLDER_CUSTOM)
        data = payload.build_sfx(head, s, entries)
        parsed = payload.parse_sfx(data)
        self.assertEqual(parsed.payload_start, 1024)
        self.assertEqual(parsed.settings.as_dict(), payload.Settings.from_bytes(s.to_bytes()).as_dict())
        self.assertEqual(len(parsed.settings.cmd_parameters), 127, "cut to 127 bytes")
        self.assertEqual([(e.kind, e.name, e.data, e.attributes) for e in parsed.entries],
                         [(e.kind, e.name, e.data or b"", e.attributes) for e in entries])
        self.assertEqual(parsed.entry("big.bin").chunks[0][0], 9 * MiB)
        self.assertEqual(parsed.entry("big.bin").chunks[1][0], 1)
        self.assertEqual(parsed.entry("empty.txt").chunks, [])
        self.assertEqual(parsed.end_offset, len(data) - 17)
        # "abc" sums to 294; the name "docs\a.txt" is added.
        self.assertEqual(parsed.entry("docs\\a.txt").checksum, 294 + sum(b"docs\\a.txt"))
        # Writing what was read gives the same bytes.
        again = payload.build_sfx(head, parsed.settings, [
            payload.Entry(e.name, None if e.is_folder else e.data, kind=e.kind, dos=e.dos,
                          attributes=e.attributes) for e in parsed.entries])
        self.assertEqual(again, data)

    def test_empty_source_is_427_bytes_of_payload(self):
        data = payload.build_sfx(fake_head(), payload.Settings(), [])
        self.assertEqual(len(data) - 1024, 427)
        self.assertEqual(payload.parse_sfx(data).entries, [])

    def test_damage_is_named(self):
        head = fake_head()
        good = payload.file("a.txt", b"data")
        data = os.urandom(100)
        cases = {
            "checksum": [payload.file("a.txt", b"data", checksum=1)],
            "chunk length": [payload.file("a.bin", data, chunks=[
                payload.Chunk(99, payload.compress_chunk(data))])],
            "stream": [payload.file("a.bin", data, chunks=[payload.Chunk(100, b"\x78\x9c\x00")])],
            "folder size": [payload.folder("d", size=5)],
            "trailing bytes": ([good], {"tail": b"x"}),
            "no end record": ([good], {"end_record": False}),
            "instance id": ([good], {}, {"instance_id": b"FFFFFFFFFF"}),
            "leading backslash": [payload.file("\\a.txt", b"x")],
        }
        for what, case in cases.items():
            if isinstance(case, list):
                case = (case,)
            entries, kw, fields = (case + ({}, {}))[:3]
            with self.subTest(what):
                s = payload.Settings(**fields)
                with self.assertRaises(payload.PayloadError):
                    payload.parse_sfx(payload.build_sfx(head, s, entries, **kw))

    def test_reads_the_real_head_image(self):
        head = pathlib.Path(harness.windows_exe("sfxhead.exe")).read_bytes()
        data = payload.build_sfx(head, payload.Settings(), [payload.file("a", b"b")])
        self.assertEqual(payload.parse_sfx(data).payload_start, len(head))


if __name__ == "__main__":
    unittest.main()
