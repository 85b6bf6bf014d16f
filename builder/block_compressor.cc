#include "block_compressor.h"

#include <algorithm>
#include <cstdlib>

#include "Lzma2Enc.h"
#include "u_shared.h"

namespace stowkit {

namespace {

void* Allocate(ISzAllocPtr, size_t n) { return std::malloc(n ? n : 1); }
void Release(ISzAllocPtr, void* p) { std::free(p); }
const ISzAlloc kAllocator = {Allocate, Release};

struct PresetRow {
  int encoderLevel;
  uint32_t dictionaryMiB;
  int fastBytes;
};
// Levels 1 to 3 use the encoder's fast mode (hash chains), the others its normal mode
// (binary trees); level 9, the default, is what 7-Zip's own default is.
constexpr PresetRow kPresets[12] = {
    {1, 1, 32},  {2, 2, 32},   {3, 4, 32},   {4, 4, 32},  {5, 4, 32},  {5, 8, 32},
    {5, 8, 32},  {5, 16, 32},  {5, 16, 32},  {7, 32, 64}, {8, 64, 64}, {9, 64, 273},
};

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
  // Binary trees take up to 11.5 times the dictionary (hash chains 6.5), besides the block
  // and its stream (and the match finder's thread its few MiB of buffers).
  const uint64_t tables = uint64_t(p.dictionary) * (level <= 3 ? 13 : 23) / 2;
  p.workerMemory = tables + (4u << 20) + uint64_t(p.blockSize) + MaxStoredBlock(p.blockSize);
  return p;
}

BlockCompressor::BlockCompressor(const SolidPreset& preset, int matchThreads) : encoder_(nullptr) {
  CLzma2EncHandle e = Lzma2Enc_Create(&kAllocator, &kAllocator);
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

bool BlockCompressor::Compress(const uint8_t* in, size_t n, std::vector<uint8_t>* out) {
  if (!encoder_ || n == 0) return false;
  out->resize(size_t(MaxStoredBlock(uint32_t(n))));
  size_t written = out->size();
  const SRes res = Lzma2Enc_Encode2(static_cast<CLzma2EncHandle>(encoder_), nullptr, out->data(),
                                    &written, nullptr, in, n, nullptr);
  if (res != SZ_OK) return false;
  out->resize(written);
  return true;
}

}  // namespace stowkit
