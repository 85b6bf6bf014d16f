#include "block_compressor.h"

#include <algorithm>
#include <cstdlib>
#include <new>

#if defined(__linux__)
#include <sys/mman.h>
#endif

#include "Lzma2Enc.h"
#include "u_shared.h"

namespace stowkit {

namespace {

void* Allocate(ISzAllocPtr, size_t n) { return std::malloc(n ? n : 1); }
void Release(ISzAllocPtr, void* p) { std::free(p); }
const ISzAlloc kAllocator = {Allocate, Release};

// The match finder's tables: hundreds of MiB read at random places. On Linux they are asked
// for in huge pages (the kernel's transparent huge pages are often given only to memory
// that asks), which spares the processor most of its page-table walks; the bytes written
// do not change.
void* AllocateTables(ISzAllocPtr, size_t n) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  constexpr size_t kHugePage = size_t(2) << 20;
  if (n >= kHugePage) {
    void* p = nullptr;
    if (posix_memalign(&p, kHugePage, n) != 0) return nullptr;
    madvise(p, n, MADV_HUGEPAGE);  // advice: a refusal leaves ordinary pages
    return p;
  }
#endif
  return std::malloc(n ? n : 1);
}
const ISzAlloc kTableAllocator = {AllocateTables, Release};

struct PresetRow {
  int encoderLevel;
  uint32_t dictionaryMiB;
  int fastBytes;
};
// Levels 1 to 3 use the encoder's fast mode (hash chains), the others its normal mode
// (binary trees); level 9, the default, is what 7-Zip's own default is (its level 5 with a
// 32 MiB dictionary).
constexpr PresetRow kPresets[12] = {
    {1, 1, 32},  {2, 2, 32},   {3, 4, 32},   {4, 4, 32},  {5, 8, 32},  {5, 8, 32},
    {5, 16, 32}, {5, 16, 32},  {5, 32, 32},  {7, 32, 64}, {8, 64, 64}, {9, 64, 273},
};

// The encoder's output, into a vector that grows as the stream comes (so a block holds the
// memory its stream needs, not the most it could need).
// No exception may pass through the encoder's C code: a failed allocation is noted and
// thrown once the encoder has returned.
struct VectorOut {
  ISeqOutStream base;
  std::vector<uint8_t>* out;
  bool outOfMemory;
};
size_t WriteOut(ISeqOutStreamPtr p, const void* data, size_t n) {
  VectorOut& sink = *const_cast<VectorOut*>(reinterpret_cast<const VectorOut*>(p));
  const uint8_t* b = static_cast<const uint8_t*>(data);
  try {
    sink.out->insert(sink.out->end(), b, b + n);
  } catch (const std::bad_alloc&) {
    sink.outOfMemory = true;
    return 0;
  }
  return n;
}

CLzma2EncProps Properties(const SolidPreset& p, int matchThreads) {
  CLzma2EncProps props;
  Lzma2EncProps_Init(&props);
  props.lzmaProps.level = p.encoderLevel;
  props.lzmaProps.dictSize = p.dictionary;
  props.lzmaProps.fb = p.fastBytes;
  props.lzmaProps.numThreads = matchThreads > 1 ? 2 : 1;
  props.lzmaProps.reduceSize = p.blockSize;
  props.numTotalThreads = props.lzmaProps.numThreads;
  props.numBlockThreads_Max = 1;
  props.blockSize = LZMA2_ENC_PROPS_BLOCK_SIZE_SOLID;
  return props;
}

}  // namespace

SolidPreset SolidPresetForLevel(int level) {
  if (level < 1) level = 1;
  if (level > 12) level = 12;
  const PresetRow& row = kPresets[level - 1];
  SolidPreset p;
  p.level = level;
  p.encoderLevel = row.encoderLevel;
  p.dictionary = row.dictionaryMiB << 20;
  p.fastBytes = row.fastBytes;
  // Four times the dictionary, from 8 MiB to 128 MiB: small files share a context, and a
  // large tree still gives blocks for every core.
  p.blockSize = std::min(std::max(p.dictionary * 4, 8u << 20), 128u << 20);
  // The property byte of the smallest dictionary that holds it.
  uint8_t prop = 0;
  while (prop < kMaxDictionaryProperty && DictionarySize(prop) < p.dictionary) ++prop;
  p.dictionaryProperty = prop;
  // The match finder: eight bytes per dictionary byte for binary trees (four for hash
  // chains) and a hash table of up to twice the dictionary, at most 64 MiB; besides it the
  // block, its stream (a quarter of the block, as text and programs compress; data that
  // does not compress takes up to the whole block more), and a few MiB of buffers.
  const uint64_t d = p.dictionary;
  const uint64_t tables = d * (level <= 3 ? 4 : 8) + std::min<uint64_t>(2 * d, 64u << 20);
  p.workerMemory = tables + (4u << 20) + uint64_t(p.blockSize) + p.blockSize / 4;
  return p;
}

bool CompressList(const uint8_t* in, size_t n, std::vector<uint8_t>* out) {
  // The list is small beside the blocks: the encoder's slowest settings cost little here.
  // Its records do not align to the words that lp and pb would use.
  CLzma2EncProps props;
  Lzma2EncProps_Init(&props);
  props.lzmaProps.level = 9;
  props.lzmaProps.dictSize = DictionarySize(kListDictionaryProperty);
  props.lzmaProps.pb = 0;
  props.lzmaProps.numThreads = 1;
  props.lzmaProps.reduceSize = n;
  props.numTotalThreads = 1;
  props.numBlockThreads_Max = 1;
  props.blockSize = LZMA2_ENC_PROPS_BLOCK_SIZE_SOLID;
  CLzma2EncHandle e = Lzma2Enc_Create(&kAllocator, &kAllocator);
  if (!e) return false;
  out->clear();
  VectorOut sink{{WriteOut}, out, false};
  SRes res = Lzma2Enc_SetProps(e, &props);
  if (res == SZ_OK)
    res = Lzma2Enc_Encode2(e, &sink.base, nullptr, nullptr, nullptr, in, n, nullptr);
  Lzma2Enc_Destroy(e);
  if (sink.outOfMemory) throw std::bad_alloc();
  return res == SZ_OK;
}

BlockCompressor::BlockCompressor(const SolidPreset& preset, int matchThreads) : encoder_(nullptr) {
  CLzma2EncHandle e = Lzma2Enc_Create(&kAllocator, &kTableAllocator);
  if (!e) return;
  const CLzma2EncProps props = Properties(preset, matchThreads);
  if (Lzma2Enc_SetProps(e, &props) != SZ_OK) {
    Lzma2Enc_Destroy(e);
    return;
  }
  encoder_ = e;
}

BlockCompressor::~BlockCompressor() {
  if (encoder_) Lzma2Enc_Destroy(static_cast<CLzma2EncHandle>(encoder_));
}

namespace {

// The encoder's progress callback: a false from keepGoing stops the block.
struct StopCheck {
  ICompressProgress base;
  const std::function<bool()>* keepGoing;
};

SRes AskToGoOn(ICompressProgressPtr p, UInt64, UInt64) {
  const StopCheck& check = *reinterpret_cast<const StopCheck*>(p);
  return (*check.keepGoing)() ? SZ_OK : SZ_ERROR_PROGRESS;
}

}  // namespace

bool BlockCompressor::Compress(const uint8_t* in, size_t n, std::vector<uint8_t>* out,
                               const std::function<bool()>& keepGoing) {
  if (!encoder_ || n == 0) return false;
  out->clear();
  VectorOut sink{{WriteOut}, out, false};
  const StopCheck check{{AskToGoOn}, &keepGoing};
  const SRes res = Lzma2Enc_Encode2(static_cast<CLzma2EncHandle>(encoder_), &sink.base, nullptr,
                                    nullptr, nullptr, in, n, keepGoing ? &check.base : nullptr);
  if (sink.outOfMemory) throw std::bad_alloc();
  return res == SZ_OK;
}

}  // namespace stowkit
