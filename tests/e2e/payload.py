"""Writer and reader of the SFX payload, for the end-to-end tests of every program.

An SFX file is the head image, the 410-byte settings block, the entries and a 17-byte end
record (all zero). Each entry is a 17-byte header (kind u8, name length i32, size i32, DOS
date/time u32, attributes u32), the name bytes, the data (raw, or chunks of u32 uncompressed
length, u32 compressed length and one zlib stream) and a u32 checksum: the byte sum of the
name plus the byte sum of the uncompressed data, modulo 2**32.

Writing:

    import payload
    s = payload.Settings(extraction_folder=payload.FOLDER_CUSTOM, custom_folder=b"C:\\out\\")
    entries = [payload.folder(b"docs"), payload.file(b"docs\\a.txt", b"hello")]
    data = payload.build_sfx(head_bytes, s, entries)

Every field can be set to any value, damaged ones included: `Entry` takes overrides for the
header fields (`name_length`, `size`), explicit `chunks` (a list of `Chunk` with their own
lengths and stream bytes), a wrong `checksum`, and `trailer` bytes written after the
checksum; `build_sfx(..., end_record=False)` leaves the end record out and `tail` appends
bytes behind it.

A run-mode payload (the head starts a program after extracting it):

    s = payload.Settings(extraction_mode=payload.MODE_RUN, cmd_parameters=b"-q",
                         delete_mode=payload.DELETE_IMMEDIATELY,
                         working_directory=payload.WD_EXTRACTION)
    entries = [payload.file(b"setup.exe", exe_bytes, kind=payload.KIND_EXECUTABLE),
               payload.file(b"data.txt", b"...")]
    # with self-delete: put payload.helper(selfdelete_exe_bytes) first
    data = payload.build_sfx(head_bytes, s, [payload.helper(helper_bytes)] + entries)

Reading: `parse_sfx(data)` finds the payload start from the PE section headers and checks
everything a correct writer guarantees (block fields, InstanceId form, chunk sizes and
streams, checksums, the end record as the last bytes); it raises PayloadError naming the
first violation. `parse_sfx(data, strict=False)` only decodes.
"""

import datetime
import lzma
import re
import struct
import zlib

SETTINGS_SIZE = 410
HEADER_SIZE = 17
CHUNK_SIZE = 9 * 1024 * 1024
MAX_COMPRESSED_CHUNK = 10 * 1024 * 1024
# The solid form (Compression = 2): the solid header, the blocks, then the entry list
# (compressed) whose files carry the data record SOURCE_BLOCKS.
COMPRESSION_SOLID = 2
SOLID_HEADER_SIZE = 8
# Behind the blocks: the list header (u32 length, u32 stored length) and the entry list as
# one LZMA2 stream with a 256 KiB dictionary.
LIST_HEADER_SIZE = 8
LIST_DICTIONARY_PROPERTY = 12
SOURCE_BLOCKS = 0xFFFFFFFF
MIN_BLOCK_SIZE = 64 * 1024
MAX_BLOCK_SIZE = 256 * 1024 * 1024
HELPER_NAME = b"xsfxdel~.exe"

MODE_EXTRACT, MODE_RUN = 0, 1
FOLDER_TEMP, FOLDER_DESKTOP, FOLDER_DOCUMENTS, FOLDER_CURRENT, FOLDER_SELECT, FOLDER_CUSTOM = range(6)
WD_EXTRACTION, WD_SFX_FOLDER, WD_INHERITED = 0, 1, 2
DELETE_IMMEDIATELY, DELETE_ON_REBOOT, DELETE_NEVER = 0, 1, 2
OVERWRITE_PROMPT, OVERWRITE_ALL, OVERWRITE_SKIP = 0, 1, 2
KIND_ORDINARY, KIND_EXECUTABLE, KIND_HELPER = 0, 1, 2
# The high bit of the kind byte: the entry refers to an earlier entry's data with a record
# of the marker and that entry's index.
KIND_REFERENCE_FLAG = 0x80
REFERENCE_MARKER = 0xFFFFFFFF

ATTR_READONLY, ATTR_HIDDEN, ATTR_SYSTEM = 0x01, 0x02, 0x04
ATTR_DIRECTORY, ATTR_ARCHIVE = 0x10, 0x20

# Offsets of the settings block fields.
OFF = {
    "extraction_mode": 0, "extraction_folder": 1, "cmd_parameters": 2, "custom_folder": 130,
    "instance_id": 391, "open_folder": 402, "compression": 403, "one_instance": 404,
    "silent_mode": 405, "self_delete_mode": 406, "delete_mode": 407,
    "working_directory": 408, "overwrite_mode": 409,
}
TEXT_FIELDS = {"cmd_parameters": 128, "custom_folder": 261, "instance_id": 11}
BYTE_FIELDS = ("extraction_mode", "extraction_folder", "open_folder", "compression",
               "one_instance", "silent_mode", "self_delete_mode", "delete_mode",
               "working_directory", "overwrite_mode")


class PayloadError(Exception):
    """The bytes break a rule of the payload format."""


def checksum(data):
    return sum(data) & 0xFFFFFFFF


def dos_datetime(year, month, day, hour=0, minute=0, second=0):
    """A DOS date (high 16 bits) and time (low 16 bits); seconds are kept in steps of 2."""
    date = ((year - 1980) << 9) | (month << 5) | day
    time = (hour << 11) | (minute << 5) | (second // 2)
    return (date << 16) | time


def dos_to_datetime(value):
    date, time = value >> 16, value & 0xFFFF
    return datetime.datetime(1980 + (date >> 9), (date >> 5) & 15, date & 31,
                             time >> 11, (time >> 5) & 63, (time & 31) * 2)


_serial = [0]


def fresh_instance_id():
    """A valid InstanceId ("00" + 8 hex digits, the first 0-7), different on every call."""
    import os
    _serial[0] += 1
    value = (int.from_bytes(os.urandom(4), "little") ^ _serial[0]) & 0x7FFFFFFF
    return b"%010X" % value


class Settings:
    """The settings block. Texts are bytes (ANSI); any field may be set to any value."""

    def __init__(self, **fields):
        self.extraction_mode = MODE_EXTRACT
        self.extraction_folder = FOLDER_TEMP
        self.cmd_parameters = b""
        self.custom_folder = b""
        self.instance_id = fresh_instance_id()
        self.open_folder = 0
        self.compression = 1
        self.one_instance = 0
        self.silent_mode = 0
        self.self_delete_mode = 0
        self.delete_mode = DELETE_IMMEDIATELY
        self.working_directory = WD_EXTRACTION
        self.overwrite_mode = OVERWRITE_PROMPT
        for name, value in fields.items():
            if name not in OFF:
                raise TypeError(f"no settings field {name!r}")
            setattr(self, name, value)

    def to_bytes(self):
        block = bytearray(SETTINGS_SIZE)
        for name, width in TEXT_FIELDS.items():
            text = getattr(self, name)
            if isinstance(text, str):
                text = text.encode("ascii")
            text = text[:width - 1]
            block[OFF[name]:OFF[name] + len(text)] = text
        for name in BYTE_FIELDS:
            block[OFF[name]] = getattr(self, name) & 0xFF
        return bytes(block)

    @classmethod
    def from_bytes(cls, block):
        s = cls.__new__(cls)
        for name, width in TEXT_FIELDS.items():
            field = block[OFF[name]:OFF[name] + width]
            setattr(s, name, field.split(b"\0", 1)[0])
        for name in BYTE_FIELDS:
            setattr(s, name, block[OFF[name]])
        return s

    def as_dict(self):
        return {name: getattr(self, name) for name in OFF}


class Chunk:
    """One compressed chunk as written: its two length fields and its stream bytes."""

    def __init__(self, uncompressed_length, stream, compressed_length=None):
        self.uncompressed_length = uncompressed_length
        self.stream = stream
        self.compressed_length = len(stream) if compressed_length is None else compressed_length

    def to_bytes(self):
        return struct.pack("<II", self.uncompressed_length & 0xFFFFFFFF,
                           self.compressed_length & 0xFFFFFFFF) + self.stream


def compress_chunk(data, level=9):
    c = zlib.compressobj(level, zlib.DEFLATED, 15, 8, zlib.Z_DEFAULT_STRATEGY)
    return c.compress(data) + c.flush()


def make_chunks(data, chunk_size=CHUNK_SIZE):
    return [Chunk(len(data[i:i + chunk_size]), compress_chunk(data[i:i + chunk_size]))
            for i in range(0, len(data), chunk_size)]


class Entry:
    """One entry. `data` None makes a folder. Overrides write damaged values on purpose."""

    def __init__(self, name, data=None, kind=KIND_ORDINARY, dos=None, attributes=None,
                 size=None, name_length=None, chunks=None, checksum=None, trailer=b""):
        self.name = name.encode("ascii") if isinstance(name, str) else name
        self.data = data
        self.kind = kind
        self.dos = dos_datetime(2020, 5, 17, 13, 45, 30) if dos is None else dos
        if attributes is None:
            attributes = ATTR_DIRECTORY if data is None else ATTR_ARCHIVE
        self.attributes = attributes
        self.size = size
        self.name_length = name_length
        self.chunks = chunks
        self.checksum = checksum
        self.trailer = trailer

    @property
    def is_folder(self):
        return self.data is None

    def to_bytes(self, compression=True, chunk_size=CHUNK_SIZE):
        data = self.data or b""
        size = len(data) if self.size is None else self.size
        name_length = len(self.name) if self.name_length is None else self.name_length
        out = bytearray(struct.pack("<BiiII", self.kind & 0xFF, name_length, size,
                                    self.dos & 0xFFFFFFFF, self.attributes & 0xFFFFFFFF))
        out += self.name
        if not self.is_folder:
            if not compression:
                out += data
            else:
                chunks = make_chunks(data, chunk_size) if self.chunks is None else self.chunks
                for chunk in chunks:
                    out += chunk.to_bytes()
        value = checksum(self.name) + checksum(data) if self.checksum is None else self.checksum
        out += struct.pack("<I", value & 0xFFFFFFFF)
        out += self.trailer
        return bytes(out)


def folder(name, attributes=ATTR_DIRECTORY, **kw):
    return Entry(name, None, attributes=attributes, **kw)


def file(name, data, **kw):
    return Entry(name, data, **kw)


def helper(image):
    """The self-delete helper entry (kind 2, no time, no attributes)."""
    return Entry(HELPER_NAME, image, kind=KIND_HELPER, dos=0, attributes=0)


END_RECORD = bytes(HEADER_SIZE)


def build_payload(settings, entries, end_record=True, tail=b"", chunk_size=CHUNK_SIZE):
    compression = bool(settings.compression)
    out = bytearray(settings.to_bytes())
    for e in entries:
        out += e.to_bytes(compression, chunk_size) if isinstance(e, Entry) else e
    if end_record:
        out += END_RECORD
    return bytes(out + tail)


def build_sfx(head, settings, entries, end_record=True, tail=b"", chunk_size=CHUNK_SIZE):
    """Head image bytes + payload bytes."""
    return head + build_payload(settings, entries, end_record, tail, chunk_size)


def write_sfx(path, head, settings, entries, **kw):
    data = build_sfx(head, settings, entries, **kw)
    with open(path, "wb") as f:
        f.write(data)
    return data


# ---------------------------------------------------------------------------------------
# Reading


def payload_start(data):
    """End of the image's section data (0 without the MZ and PE signatures)."""
    if len(data) < 0x40 or data[:2] != b"MZ":
        return 0
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    if data[pe:pe + 4] != b"PE\0\0":
        return 0
    count = struct.unpack_from("<H", data, pe + 6)[0]
    optional = struct.unpack_from("<H", data, pe + 20)[0]
    end = 0
    for i in range(count):
        h = pe + 24 + optional + 40 * i
        raw_size, raw_ptr = struct.unpack_from("<II", data, h + 16)
        if raw_size > 0 and raw_ptr + raw_size > end:
            end = raw_ptr + raw_size
    return end


class ParsedEntry:
    def __init__(self, offset, kind, name, size, dos, attributes):
        self.offset = offset
        self.kind = kind
        self.name = name
        self.size = size
        self.dos = dos
        self.attributes = attributes
        self.chunks = []  # (uncompressed length, compressed length)
        self.stream_offset = None  # solid form: where its data begins in the blocks
        self.stream_heads = []  # the first two bytes of every chunk's stream
        self.data = b""
        self.checksum = 0
        self.same_as = None  # a reference: the index of the entry whose data it has

    @property
    def is_folder(self):
        return bool(self.attributes & ATTR_DIRECTORY)

    def __repr__(self):
        return (f"ParsedEntry(kind={self.kind}, name={self.name!r}, size={self.size}, "
                f"attributes={self.attributes:#x}, chunks={self.chunks})")


class ParsedSfx:
    def __init__(self, start, settings, entries, end_offset, solid=None):
        self.payload_start = start
        self.settings = settings
        self.entries = entries
        self.end_offset = end_offset  # offset of the end record
        # The solid form: {"block_size", "dictionary_property", "blocks": [(length, stored)]}
        self.solid = solid

    def entry(self, name):
        name = name.encode("ascii") if isinstance(name, str) else name
        for e in self.entries:
            if e.name == name:
                return e
        raise KeyError(name)


def _fail(strict, message):
    if strict:
        raise PayloadError(message)


def parse_sfx(data, strict=True):
    start = payload_start(data)
    if start == 0 or len(data) <= start + SETTINGS_SIZE:
        raise PayloadError(f"no payload (start {start}, file {len(data)} bytes)")
    block = data[start:start + SETTINGS_SIZE]
    settings = Settings.from_bytes(block)
    if strict:
        for name in BYTE_FIELDS:
            limit = {"extraction_mode": 1, "extraction_folder": 5, "delete_mode": 2,
                     "working_directory": 2, "overwrite_mode": 2,
                     "compression": COMPRESSION_SOLID}.get(name, 1)
            if block[OFF[name]] > limit:
                raise PayloadError(f"settings field {name} = {block[OFF[name]]}")
        for name, width in TEXT_FIELDS.items():
            field = block[OFF[name]:OFF[name] + width]
            if b"\0" not in field:
                raise PayloadError(f"settings text {name} has no NUL")
            text, rest = field.split(b"\0", 1)
            if rest.strip(b"\0"):
                raise PayloadError(f"settings text {name} has bytes behind its NUL")
        if not re.fullmatch(rb"00[0-7][0-9A-F]{7}", settings.instance_id):
            raise PayloadError(f"InstanceId {settings.instance_id!r}")
        if settings.custom_folder and not settings.custom_folder.endswith(b"\\"):
            raise PayloadError("CustomFolder does not end with a backslash")
    compression = bool(settings.compression)
    pos = start + SETTINGS_SIZE
    solid = None
    if settings.compression == COMPRESSION_SOLID:
        solid, stream, pos = parse_blocks(data, pos, strict)
        # From here on the entry list is read from its own stream; offsets are the list's.
        solid["list"], data = parse_list(data, pos, strict)
        pos = 0
    stream_at = 0
    entries = []
    while True:
        if pos + HEADER_SIZE > len(data):
            raise PayloadError(f"entry list runs off the end at {pos}")
        kind, name_length, size, dos, attributes = struct.unpack_from("<BiiII", data, pos)
        reference = bool(kind & KIND_REFERENCE_FLAG) and not (
            name_length == 0 and size == 0 and dos == 0 and attributes == 0)
        if reference:
            kind &= ~KIND_REFERENCE_FLAG
        if name_length == 0 and size == 0 and dos == 0 and attributes == 0:
            end = pos
            if strict and data[pos] != 0:
                raise PayloadError("end record with a non-zero kind byte")
            if strict and len(data) != pos + HEADER_SIZE:
                raise PayloadError(f"{len(data) - pos - HEADER_SIZE} bytes behind the end record")
            break
        if name_length <= 0 or size < 0:
            raise PayloadError(f"entry at {pos}: name length {name_length}, size {size}")
        e = ParsedEntry(pos, kind, data[pos + HEADER_SIZE:pos + HEADER_SIZE + name_length],
                        size, dos, attributes)
        pos += HEADER_SIZE + name_length
        if strict:
            if kind not in (0, 1, 2):
                raise PayloadError(f"{e.name!r}: kind {kind}")
            if kind == KIND_HELPER and (e.name != HELPER_NAME or entries or dos or attributes):
                raise PayloadError(f"helper entry {e.name!r} misplaced or with fields set")
            if e.name.startswith(b"\\") or e.name.endswith(b"\\"):
                raise PayloadError(f"name {e.name!r} with a leading or trailing backslash")
            if e.is_folder and size != 0:
                raise PayloadError(f"folder {e.name!r} with size {size}")
        pieces = []
        if reference:
            if pos + 8 > len(data):
                raise PayloadError(f"{e.name!r}: reference past the end")
            marker, target = struct.unpack_from("<II", data, pos)
            pos += 8
            if (marker != REFERENCE_MARKER or target >= len(entries) or e.is_folder or size <= 0
                    or entries[target].same_as is not None or entries[target].is_folder
                    or entries[target].size != size or entries[target].kind == KIND_HELPER):
                raise PayloadError(f"{e.name!r}: reference {marker:#x} {target} is damaged")
            e.same_as = target
            pieces.append(entries[target].data)
        elif solid is not None and not e.is_folder:
            if pos + 4 > len(data):
                raise PayloadError(f"{e.name!r}: data record past the end")
            record = struct.unpack_from("<I", data, pos)[0]
            pos += 4
            if record != SOURCE_BLOCKS:
                raise PayloadError(f"{e.name!r}: data record {record:#x}")
            e.stream_offset = stream_at
            pieces.append(stream[stream_at:stream_at + size])
            stream_at += size
            if stream_at > len(stream):
                raise PayloadError(f"{e.name!r}: the files need more data than the blocks hold")
        elif not e.is_folder:
            if not compression:
                pieces.append(data[pos:pos + size])
                pos += size
            else:
                total = 0
                while total < size:
                    if pos + 8 > len(data):
                        raise PayloadError(f"{e.name!r}: chunk header past the end")
                    u, c = struct.unpack_from("<II", data, pos)
                    stream = data[pos + 8:pos + 8 + c]
                    pos += 8 + c
                    e.chunks.append((u, c))
                    e.stream_heads.append(stream[:2])
                    try:
                        plain = zlib.decompress(stream)
                    except zlib.error as err:
                        raise PayloadError(f"{e.name!r}: chunk {len(e.chunks)} does not inflate: {err}")
                    if strict:
                        if c > MAX_COMPRESSED_CHUNK:
                            raise PayloadError(f"{e.name!r}: compressed chunk of {c} bytes")
                        if len(plain) != u:
                            raise PayloadError(f"{e.name!r}: chunk inflates to {len(plain)}, not {u}")
                        if u != min(CHUNK_SIZE, size - total):
                            raise PayloadError(f"{e.name!r}: chunk of {u} bytes at {total}")
                    pieces.append(plain)
                    total += u
                if strict and total != size:
                    raise PayloadError(f"{e.name!r}: chunks add up to {total}, not {size}")
        e.data = b"".join(pieces)
        if pos + 4 > len(data):
            raise PayloadError(f"{e.name!r}: checksum past the end")
        e.checksum = struct.unpack_from("<I", data, pos)[0]
        pos += 4
        if strict and e.checksum != (checksum(e.name) + checksum(e.data)) & 0xFFFFFFFF:
            raise PayloadError(f"{e.name!r}: checksum {e.checksum:#x} is wrong")
        entries.append(e)
    if strict and sum(1 for e in entries if e.kind == KIND_EXECUTABLE) > 1:
        raise PayloadError("more than one executable entry")
    if solid is not None and stream_at != len(stream):
        raise PayloadError(f"the files hold {stream_at} bytes, the blocks {len(stream)}")
    return ParsedSfx(start, settings, entries, end, solid)


def dictionary_size(prop):
    return (2 | (prop & 1)) << (prop // 2 + 11)


def decode_lzma2(stream, prop, length, what, strict=True):
    """One LZMA2 stream with liblzma (Python's lzma module), independent of the decoder the
    programs use; strict: it must end with its end mark and give exactly `length` bytes."""
    d = lzma.LZMADecompressor(format=lzma.FORMAT_RAW, filters=[
        {"id": lzma.FILTER_LZMA2, "dict_size": dictionary_size(prop)}])
    try:
        plain = d.decompress(stream)
    except lzma.LZMAError as err:
        raise PayloadError(f"{what} does not decode: {err}")
    if strict and (not d.eof or d.unused_data or len(plain) != length):
        raise PayloadError(f"{what} decodes to {len(plain)} bytes, not {length}"
                           f" (end {d.eof}, {len(d.unused_data)} bytes behind it)")
    return plain


def parse_list(data, pos, strict=True):
    """The solid form's list header at pos and its stream, decoded with liblzma. Returns
    {"offset", "size", "stored_size"} and the list's bytes."""
    if pos + LIST_HEADER_SIZE > len(data):
        raise PayloadError(f"list header past the end at {pos}")
    n, c = struct.unpack_from("<II", data, pos)
    stream = data[pos + LIST_HEADER_SIZE:pos + LIST_HEADER_SIZE + c]
    if len(stream) != c:
        raise PayloadError(f"the list's stream of {c} bytes is cut by the end of the file")
    plain = decode_lzma2(stream, LIST_DICTIONARY_PROPERTY, n, "the entry list", strict)
    if strict and len(data) != pos + LIST_HEADER_SIZE + c:
        raise PayloadError(f"{len(data) - pos - LIST_HEADER_SIZE - c} bytes behind the list")
    return {"offset": pos, "size": n, "stored_size": c}, plain


def solid_list_stream(plain):
    """An entry list as the solid form stores it: the list header and the LZMA2 stream."""
    stream = lzma.compress(plain, format=lzma.FORMAT_RAW, filters=[
        {"id": lzma.FILTER_LZMA2, "dict_size": dictionary_size(LIST_DICTIONARY_PROPERTY)}])
    return struct.pack("<II", len(plain), len(stream)) + stream


def build_solid_sfx(head, settings, entries, change_list=None, dictionary_property=16):
    """An SFX file of the solid form: the files' data in one block, then the entry list
    (`change_list` may alter its bytes before they are compressed). `entries` are Entry
    objects as for build_sfx; a file's data record says "from the blocks"."""
    settings.compression = COMPRESSION_SOLID
    data = b"".join(e.data for e in entries if not e.is_folder)
    out = bytearray(head + settings.to_bytes())
    out += struct.pack("<IB3x", max(MIN_BLOCK_SIZE, len(data)), dictionary_property)
    if data:
        stream = lzma.compress(data, format=lzma.FORMAT_RAW, filters=[
            {"id": lzma.FILTER_LZMA2, "dict_size": dictionary_size(dictionary_property)}])
        out += struct.pack("<II", len(data), len(stream)) + stream
    out += bytes(8)
    plain = bytearray()
    for e in entries:
        d = e.data or b""
        size = len(d) if e.size is None else e.size
        plain += struct.pack("<BiiII", e.kind & 0xFF, len(e.name), size, e.dos & 0xFFFFFFFF,
                             e.attributes & 0xFFFFFFFF) + e.name
        if not e.is_folder:
            plain += struct.pack("<I", SOURCE_BLOCKS)
        value = checksum(e.name) + checksum(d) if e.checksum is None else e.checksum
        plain += struct.pack("<I", value & 0xFFFFFFFF)
    plain += bytes(HEADER_SIZE)
    if change_list:
        plain = change_list(bytes(plain))
    return bytes(out) + solid_list_stream(bytes(plain))


def with_solid_list(data, sfx, plain):
    """A solid SFX file with another entry list in place of its own."""
    return data[:sfx.solid["list"]["offset"]] + solid_list_stream(plain)


def parse_blocks(data, pos, strict=True):
    """The solid header and the blocks behind it, every block decoded with liblzma (Python's
    lzma module), independent of the decoder the programs use. Returns the header's fields
    with the blocks' lengths, the data of all blocks, and the offset of the entry list."""
    if pos + SOLID_HEADER_SIZE > len(data):
        raise PayloadError("solid header past the end")
    block_size, prop = struct.unpack_from("<IB", data, pos)
    if strict and (data[pos + 5:pos + 8] != b"\0\0\0" or prop > 32 or
                   not MIN_BLOCK_SIZE <= block_size <= MAX_BLOCK_SIZE):
        raise PayloadError(f"solid header: block size {block_size}, dictionary property {prop}")
    pos += SOLID_HEADER_SIZE
    blocks, pieces = [], []
    while True:
        if pos + 8 > len(data):
            raise PayloadError(f"block header past the end at {pos}")
        u, c = struct.unpack_from("<II", data, pos)
        pos += 8
        if u == 0 and c == 0:
            break
        if strict and blocks and blocks[-1][0] != block_size:
            raise PayloadError(f"block {len(blocks)} is short but not the last")
        if strict and not 0 < u <= block_size:
            raise PayloadError(f"block {len(blocks) + 1} of {u} bytes")
        stream = data[pos:pos + c]
        pos += c
        plain = decode_lzma2(stream, prop, u, f"block {len(blocks) + 1}", strict)
        blocks.append((u, c))
        pieces.append(plain)
    header = {"block_size": block_size, "dictionary_property": prop, "blocks": blocks}
    return header, b"".join(pieces), pos
