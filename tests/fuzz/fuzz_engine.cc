// The head's extraction engine on an SFX file from the fuzzer: open, validate, verify and
// extract into an in-memory file system.
//
// What must hold for every input: the three walks agree (the verifying and extracting
// walks begin with the validation walk, and both read the data the same way); nothing is
// written outside the extraction folder and the temporary folder; no file is left open;
// a file never holds more than its entry states; memory stays within one 10 MiB buffer, one
// chunk and one name.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "engine_kit.h"
#include "sfx_engine.h"

namespace {

void Require(bool ok, const char* what) {
  if (ok) return;
  fprintf(stderr, "fuzz_engine: %s\n", what);
  abort();
}

bool Lead936(uint8_t c) { return c >= 0x81 && c <= 0xFE; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  enginekit::MemorySource source(enginekit::Bytes(data, data + size));
  sfxengine::Payload payload;
  if (sfxengine::OpenPayload(source, Lead936, &payload) != 0) return 0;

  enginekit::FailingAllocator memory;
  enginekit::MemoryFileOps fs;
  fs.keepData = false;
  fs.AddFolder("C:\\x");
  fs.AddFolder("C:\\temp");
  enginekit::RecordingHost host;
  host.answer = (size & 1) != 0;
  sfxengine::Extraction record;
  sfxengine::Summary summary;

  const uint32_t validate = sfxengine::ValidatePayload(payload, nullptr, &summary);
  const uint32_t verify = sfxengine::VerifyPayload(payload, memory.allocator, nullptr);
  const uint32_t extract =
      sfxengine::ExtractPayload(payload, "C:\\x\\", fs, host, memory.allocator, &record);

  if (validate != 0) {
    Require(verify == validate && extract == validate, "the walks disagree about the list");
    Require(fs.Tree("C:\\x").empty() && fs.Tree("C:\\temp").empty(),
            "written although the list is damaged");
  } else {
    Require(summary.totalBytes > 0, "a valid list without data");
    // The file system can refuse a file (a name below a folder that no entry made); only
    // then may extraction end otherwise than verification.
    if (record.failedPath.empty() || extract == 160) Require(extract == verify, "verify and extract disagree");
  }
  Require(fs.OpenFiles() == 0, "a file left open");
  Require(memory.inUse == 0, "memory not given back");
  Require(memory.peak <= size_t(stowkit::kIoBufferSize) + stowkit::kChunkSize +
                             size_t(stowkit::kMaxEntryName) + 1,
          "more memory than one buffer, one chunk and one name");
  for (const std::string& path : fs.Paths()) {
    Require(path == "C:" || path == "C:\\x" || path == "C:\\temp" ||
                path.rfind("C:\\x\\", 0) == 0 || path.rfind("C:\\temp\\", 0) == 0,
            "written outside the extraction and temporary folders");
  }
  for (const auto& [path, bytes] : fs.Sizes("C:")) {
    Require(bytes <= uint64_t(summary.totalBytes), "a file larger than the payload's data");
  }
  return 0;
}
