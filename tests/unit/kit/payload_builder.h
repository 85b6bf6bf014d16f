// A payload (settings block, entries, end record) assembled in memory, for the walks over
// the entry list. The settings block holds zeros and a valid InstanceId; bytes may be
// edited afterwards to damage any field.
#ifndef STOWKIT_TESTS_KIT_PAYLOAD_BUILDER_H
#define STOWKIT_TESTS_KIT_PAYLOAD_BUILDER_H

#include <cstdint>
#include <string>
#include <vector>

#include "u_shared.h"

namespace testkit {

struct PayloadBuilder {
  PayloadBuilder() {
    stowkit::SfxSettingsBlock s;
    stowkit::SetSettingsText(s.instanceId, stowkit::kInstanceIdField, "0051A3F09C", 10);
    stowkit::EncodeSettingsBlock(s, bytes.data());
  }
  std::vector<uint8_t> bytes = std::vector<uint8_t>(stowkit::kSettingsBlockSize, 0);

  void Header(const stowkit::FileRecordHeader& h, const std::string& name) {
    uint8_t b[stowkit::kRecordHeaderSize];
    stowkit::EncodeRecordHeader(h, b);
    bytes.insert(bytes.end(), b, b + sizeof b);
    bytes.insert(bytes.end(), name.begin(), name.end());
  }
  void Put32(uint32_t v) {
    uint8_t b[4];
    stowkit::Put32(b, v);
    bytes.insert(bytes.end(), b, b + 4);
  }

  // An entry whose data is stored raw (Compression 0), with its checksum.
  void Stored(const std::string& name, const std::string& data, bool folder = false) {
    stowkit::FileRecordHeader h;
    h.nameLength = int32_t(name.size());
    h.size = int32_t(data.size());
    h.dosDateTime = 0x50A56D6F;
    h.attributes = folder ? 0x10 : 0x20;
    Header(h, name);
    bytes.insert(bytes.end(), data.begin(), data.end());
    Put32(stowkit::Checksum(name.data(), name.size()) + stowkit::Checksum(data.data(), data.size()));
  }

  void End() { bytes.insert(bytes.end(), stowkit::kRecordHeaderSize, 0); }
};

}  // namespace testkit

#endif  // STOWKIT_TESTS_KIT_PAYLOAD_BUILDER_H
