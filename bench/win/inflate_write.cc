// inflate_write.exe: the least a Win32 extractor has to do for an SFX payload, as the
// yardstick for the SFX head's extraction time.
//
//   inflate_write.exe SFXFILE OUTFOLDER [--existence-test]
//
// Finds the payload behind the image, then for every entry: creates folders, creates the
// file, inflates each chunk in one pass (inflateInit, inflate with Z_FINISH, inflateEnd)
// through one 10 MiB input buffer and a per-chunk output buffer, writes it, checks the
// checksum, sets the last-write time and the attributes. No window, no overwrite policy,
// no free-space check. Exit code 0 on success, else a Windows error code.
//
// Built with INFLATE_WITH_LIBDEFLATE, it inflates each chunk with libdeflate instead (one
// decompressor for the whole run, exactly the chunk's length), the inflater of the head.
//
// With --existence-test it also does what an overwrite policy costs per file before the
// file is created: a FindFirstFileA on its path and a SetFileAttributesA(path, 0). The
// difference between the two runs shows what these calls cost under Wine.
#include <windows.h>
#ifdef INFLATE_WITH_LIBDEFLATE
#include <libdeflate.h>
#else
#include <zlib.h>
#endif

#include <stdlib.h>

#include "u_shared.h"

using namespace stowkit;

namespace {

HANDLE g_file = INVALID_HANDLE_VALUE;

class HandleSource : public ByteSource {
 public:
  bool ReadAt(int64_t pos, void* buffer, uint32_t n) override {
    LARGE_INTEGER p;
    p.QuadPart = pos;
    DWORD got = 0;
    return SetFilePointerEx(g_file, p, nullptr, FILE_BEGIN) &&
           ReadFile(g_file, buffer, n, &got, nullptr) && got == n;
  }
  int64_t Size() override {
    LARGE_INTEGER s;
    return GetFileSizeEx(g_file, &s) ? s.QuadPart : -1;
  }
};

bool Read(void* buffer, DWORD n) {
  DWORD got = 0;
  return ReadFile(g_file, buffer, n, &got, nullptr) && got == n;
}

// Creates path and its missing parents; path has no trailing backslash.
void MakeFolder(char* path) {
  if (GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES) return;
  for (char* p = path + 3; *p; p++) {
    if (*p != '\\') continue;
    *p = 0;
    CreateDirectoryA(path, nullptr);
    *p = '\\';
  }
  CreateDirectoryA(path, nullptr);
}

uint8_t* g_input;  // one 10 MiB buffer for the whole run

// One chunk, one complete zlib stream, into exactly u bytes.
bool InflateChunk(const uint8_t* in, uint32_t c, uint8_t* out, uint32_t u) {
#ifdef INFLATE_WITH_LIBDEFLATE
  static libdeflate_decompressor* d = libdeflate_alloc_decompressor();
  return d && libdeflate_zlib_decompress(d, in, c, out, u, nullptr) == LIBDEFLATE_SUCCESS;
#else
  z_stream zs = {};
  zs.next_in = const_cast<Bytef*>(in);
  zs.avail_in = c;
  zs.next_out = out;
  zs.avail_out = u;
  bool ok = inflateInit(&zs) == Z_OK && inflate(&zs, Z_FINISH) == Z_STREAM_END &&
            zs.total_out == u;
  inflateEnd(&zs);
  return ok;
#endif
}

DWORD Extract(const char* sfx, const char* outFolder, bool existenceTest) {
  g_file = CreateFileA(sfx, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
  if (g_file == INVALID_HANDLE_VALUE) return GetLastError();
  g_input = static_cast<uint8_t*>(malloc(kIoBufferSize));
  if (!g_input) return ERROR_NOT_ENOUGH_MEMORY;
  HandleSource src;
  uint32_t start = FindPayloadStart(src);
  LARGE_INTEGER p;
  p.QuadPart = start;
  uint8_t block[kSettingsBlockSize];
  if (!SetFilePointerEx(g_file, p, nullptr, FILE_BEGIN) || !Read(block, sizeof block))
    return ERROR_HANDLE_EOF;
  const bool compression = DecodeSettingsBlock(block).compression != 0;

  static char path[MAX_PATH * 2];
  size_t baseLen = lstrlenA(outFolder);
  if (baseLen + 2 > sizeof path) return ERROR_BAD_ARGUMENTS;
  lstrcpyA(path, outFolder);
  if (baseLen > 0 && path[baseLen - 1] == '\\') path[--baseLen] = 0;
  MakeFolder(path);
  path[baseLen++] = '\\';

  for (;;) {
    uint8_t raw[kRecordHeaderSize];
    if (!Read(raw, sizeof raw)) return GetLastError() ? GetLastError() : ERROR_HANDLE_EOF;
    FileRecordHeader h = DecodeRecordHeader(raw);
    if (h.IsEndRecord()) break;
    if (h.nameLength < 0 || h.size < 0 || baseLen + size_t(h.nameLength) + 1 > sizeof path)
      return ERROR_INVALID_DATA;
    if (!Read(path + baseLen, DWORD(h.nameLength))) return ERROR_HANDLE_EOF;
    path[baseLen + h.nameLength] = 0;
    uint32_t sum = Checksum(path + baseLen, size_t(h.nameLength));
    if (h.IsFolder()) {
      MakeFolder(path);
    } else {
      if (existenceTest) {
        WIN32_FIND_DATAA found;
        HANDLE find = FindFirstFileA(path, &found);
        if (find != INVALID_HANDLE_VALUE) FindClose(find);
        SetFileAttributesA(path, 0);
      }
      HANDLE out = CreateFileA(path, GENERIC_READ | GENERIC_WRITE,
                               FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, CREATE_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
      if (out == INVALID_HANDLE_VALUE) return GetLastError();
      for (int64_t pos = 0; pos < h.size;) {
        DWORD n, put = 0;
        if (compression) {
          uint8_t ch[kChunkHeaderSize];
          if (!Read(ch, sizeof ch)) return ERROR_HANDLE_EOF;
          uint32_t u = Get32(ch), c = Get32(ch + 4);
          if (c > kMaxCompressedChunk) return ERROR_NOT_ENOUGH_MEMORY;
          if (!Read(g_input, c)) return ERROR_HANDLE_EOF;
          uint8_t* chunk = static_cast<uint8_t*>(malloc(u ? u : 1));
          if (!chunk) return ERROR_NOT_ENOUGH_MEMORY;
          if (!InflateChunk(g_input, c, chunk, u)) {
            free(chunk);
            return ERROR_BAD_ARGUMENTS;
          }
          BOOL wrote = WriteFile(out, chunk, u, &put, nullptr) && put == u;
          sum += Checksum(chunk, u);
          free(chunk);
          if (!wrote) return GetLastError();
          n = u;
        } else {
          n = DWORD(h.size - pos < int64_t(kIoBufferSize) ? h.size - pos : kIoBufferSize);
          if (!Read(g_input, n)) return ERROR_HANDLE_EOF;
          if (!WriteFile(out, g_input, n, &put, nullptr) || put != n) return GetLastError();
          sum += Checksum(g_input, n);
        }
        pos += n;
      }
      FILETIME local, utc;
      if (DosDateTimeToFileTime(WORD(h.dosDateTime >> 16), WORD(h.dosDateTime), &local) &&
          LocalFileTimeToFileTime(&local, &utc))
        SetFileTime(out, nullptr, nullptr, &utc);
      CloseHandle(out);
    }
    uint8_t c[4];
    if (!Read(c, 4)) return ERROR_HANDLE_EOF;
    if (Get32(c) != sum) return ERROR_CRC;
    SetFileAttributesA(path, h.attributes);
  }
  CloseHandle(g_file);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || argc > 4) return ERROR_BAD_ARGUMENTS;
  const bool existenceTest = argc == 4 && lstrcmpA(argv[3], "--existence-test") == 0;
  if (argc == 4 && !existenceTest) return ERROR_BAD_ARGUMENTS;
  return int(Extract(argv[1], argv[2], existenceTest));
}
