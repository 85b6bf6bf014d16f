// The solid LZMA2 form through the engine: a table of damaged solid payloads, blocks and
// the compressed entry list (each with the code of the validation walk and of the walks
// that decode, nothing written before a refusal), files across blocks, a kept file decoded
// and discarded, and the blocks decoded one by one as --verify does.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "engine_kit.h"
#include "sfx_engine.h"
#include "u_results.h"
#include "u_shared.h"

namespace {

using enginekit::Block;
using enginekit::Bytes;
using enginekit::EntrySpec;
using enginekit::File;
using enginekit::Folder;
using enginekit::Helper;
using enginekit::SolidSpec;
using Tree = std::map<std::string, std::string>;

using stowkit::kErrBadArguments;
using stowkit::kErrCrc;
using stowkit::kErrHandleEof;
using stowkit::kErrInvalidData;

constexpr uint32_t KiB = 1024;
const char kBase[] = "C:\\x\\";

// Tells whether a byte begins a two-byte GBK character. The lead bytes run from 0x81 to 0xFE, so
// 0x80 and 0xFF stand alone.
bool Gbk(uint8_t b) { return b >= 0x81 && b <= 0xFE; }

// Repeatable text that compresses well, drawn from nine pieces. The modulus has to match the
// number of pieces. The loop may run past n by part of a word, which the final resize cuts off;
// with n of 0 the result is empty.
std::string Words(size_t n, uint32_t seed) {
  static const char* const kWords[] = {"solid ", "block ", "stream ", "file ", "head ",
                                       "data\r\n", "of ", "the ", "tree "};
  std::string s;
  while (s.size() < n) {
    seed = seed * 1103515245u + 12345u;
    s += kWords[(seed >> 16) % 9];
  }
  s.resize(n);
  return s;
}

// Repeatable bytes with no pattern worth compressing, the counterpart to Words.
std::string Noise(size_t n, uint32_t seed = 7) {
  std::string s(n, '\0');
  for (char& c : s) {
    seed = seed * 1103515245u + 12345u;
    c = char(seed >> 16);
  }
  return s;
}

struct Outcome {
  uint32_t validate = 0;
  uint32_t verify = 0;
  uint32_t code = 0;
  enginekit::MemoryFileOps fs;
  enginekit::RecordingHost host;
  sfxengine::Extraction record;
};

// Runs the three walks one after the other, whatever each returns. Failures such as failOpenInput
// have to be set on the Outcome before the call, since there is no hook as in the references
// tests.
void RunSolid(const Bytes& sfx, Outcome* run, uint8_t overwrite = stowkit::OverwriteAll,
         const std::map<std::string, std::string>& existing = {}) {
  run->fs.AddFolder("C:\\x");
  run->fs.AddFolder("C:\\temp");
  for (const auto& [path, data] : existing) run->fs.AddFile(path, data);
  enginekit::MemorySource source(sfx);
  sfxengine::Payload payload;
  ASSERT_EQ(sfxengine::OpenPayload(source, Gbk, &payload), 0u);
  // The policy is replaced in the opened settings and not in the file, so one built payload can be
  // run under several policies.
  payload.settings.overwriteMode = overwrite;
  sfxengine::Summary summary;
  run->validate = sfxengine::ValidatePayload(payload, nullptr, &summary);
  run->verify = sfxengine::VerifyPayload(payload, sfxengine::DefaultAllocator(), nullptr);
  run->code = sfxengine::ExtractPayload(payload, kBase, run->fs, run->host,
                                        sfxengine::DefaultAllocator(), &run->record);
}

TEST(SolidForm, DamagedSolidPayloadsAreRefusedWithTheirCodes) {
  const std::string a = Words(100 * KiB, 1), b = Words(30 * KiB, 2);
  const std::string all = a + b;
  const std::vector<EntrySpec> files = {Folder("d"), File("d\\a.txt", a), File("b.txt", b)};
  // The data of both files in two blocks of 64 KiB and one of the rest.
  auto blocksOf = [](const std::string& data, uint32_t size) {
    std::vector<Block> out;
    for (size_t at = 0; at < data.size(); at += size) {
      // substr stops at the end of the data, so the last piece is simply shorter: 130 KiB in steps
      // of 64 KiB gives 65536, 65536 and 2048 bytes.
      const std::string piece = data.substr(at, size);
      // The stored length is left unset. Cases that want the header to state a false one fill it
      // in.
      out.push_back({uint32_t(piece.size()), enginekit::Lzma2(piece), {}});
    }
    return out;
  };
  const std::vector<Block> good = blocksOf(all, 64 * KiB);
  // Each change is made to a copy, so the damage of one case does not reach the next.
  auto with = [&](std::function<void(std::vector<Block>&)> change) {
    std::vector<Block> blocks = good;
    change(blocks);
    return blocks;
  };
  Bytes corrupt = good[1].stream;
  // Flipping bits with a nonzero mask is certain to change the byte, whatever the encoder put
  // there.
  corrupt[corrupt.size() / 2] ^= 0x55;
  Bytes cutStream = good[2].stream;
  cutStream.resize(cutStream.size() - 8);
  Bytes trailing = good[2].stream;
  trailing.push_back(0);
  // Both replacements are sound LZMA2 streams that merely disagree with the 2048 bytes their block
  // states: this one decodes to 1000, the next to 2058. They are therefore refused for their
  // length and not as undecodable.
  const Bytes shorter = enginekit::Lzma2(all.substr(128 * KiB, 1000));
  const Bytes longer = enginekit::Lzma2(all.substr(128 * KiB) + "more bytes");
  EntrySpec reference = File("b.txt", b);
  reference.dataRecord = 0;  // "the first entry's data": no reader takes it yet
  // b.txt is entry 2 behind d and d\a.txt, so this names the entry itself.
  EntrySpec selfReference = File("b.txt", b);
  selfReference.dataRecord = 2;
  EntrySpec forward = File("d\\a.txt", a);
  forward.reference = 3;  // to b.txt, behind it
  // Entry 0 is the folder. The blocks of this case hold only a.txt's data, as a reference adds
  // none of its own, so the totals agree and the target is the one thing wrong.
  EntrySpec toFolder = File("b.txt", a.substr(0, b.size()));
  toFolder.reference = 0;
  // One byte more than the data: the files then ask for 133121 bytes while the blocks hold 133120.
  EntrySpec tooLarge = File("b.txt", b);
  tooLarge.size = int32_t(b.size() + 1);
  EntrySpec badSum = File("b.txt", b);
  badSum.checksum = 5;

  struct Case {
    const char* what;
    std::vector<EntrySpec> entries;
    SolidSpec form;
    uint32_t code;      // of the validation walk, 0 when only decoding can see it (a header
                        // cut by the end of the file is an end of file, as in the other forms)
    uint32_t dataCode;  // of the verifying and the extracting walk
    size_t cut = 0;     // bytes taken off the end of the file
  };
  SolidSpec blockSizeTooSmall;
  blockSizeTooSmall.blockSize = 4 * KiB;
  // In LZMA2's coding property 32 means 256 MiB and 33 the next step, 3 << 27 or 384 MiB, so this
  // is the smallest value above the limit.
  SolidSpec dictionaryTooLarge;
  dictionaryTooLarge.dictionaryProperty = 33;
  SolidSpec reservedSet;
  reservedSet.reserved = 1;
  auto blocks = [](std::vector<Block> b, bool end = true) {
    SolidSpec s;
    s.blocks = std::move(b);
    s.endOfBlocks = end;
    return s;
  };
  // The entry list, changed before or after it is compressed, or its header.
  auto list = [&](std::function<void(SolidSpec&)> change) {
    // The blocks stay good in all of these, so a refusal can only come from the list.
    SolidSpec s = blocks(good);
    change(s);
    return s;
  };
  // The list is cut before it is compressed. The stream decodes without error and the fault shows
  // only when the records are read.
  const SolidSpec endRecordCut = list([](SolidSpec& s) {
    s.changeList = [](Bytes& l) { l.resize(l.size() - 10); };
  });
  const SolidSpec bytesBehindEnd = list([](SolidSpec& s) {
    s.changeList = [](Bytes& l) { l.insert(l.end(), 5, 0); };
  });
  const SolidSpec listBadControl = list([](SolidSpec& s) {
    s.changeListStream = [](Bytes& st) { st[0] = 0x03; };  // no LZMA2 chunk begins so
  });
  // Here the compressed bytes are cut, so it is the decoder that fails, and the expected code
  // differs from that of the shortened list above.
  const SolidSpec listCutStream = list([](SolidSpec& s) {
    s.changeListStream = [](Bytes& st) { st.resize(st.size() - 3); };
  });
  const SolidSpec listTooShort = list([](SolidSpec& s) { s.listLength = 16; });
  // The true length of this list lies between the two figures used here, 200 and 60. Entries added
  // to the list or given longer names could push it past 200 and turn this case into its opposite.
  const SolidSpec listLonger = list([](SolidSpec& s) { s.listLength = 200; });
  const SolidSpec listShorter = list([](SolidSpec& s) { s.listLength = 60; });
  const SolidSpec listNoStream = list([](SolidSpec& s) { s.listStored = 0; });
  const SolidSpec listHuge = list([](SolidSpec& s) { s.listStored = 1000000; });
  // Two codes keep the kinds of damage apart: kErrBadArguments where a stream cannot be decoded,
  // kErrInvalidData where lengths or records contradict each other. Damage to the list is seen by
  // validation, which has to decode the list to walk the entries. Damage inside a block's stream
  // passes validation with 0, because that walk leaves the blocks undecoded.
  const Case cases[] = {
      {"a block size below 64 KiB", files, blockSizeTooSmall, kErrInvalidData, kErrInvalidData},
      {"a dictionary above 256 MiB", files, dictionaryTooLarge, kErrInvalidData, kErrInvalidData},
      {"reserved bytes set", files, reservedSet, kErrInvalidData, kErrInvalidData},
      {"a block cut by the end of the file", files, blocks(good, false), kErrInvalidData, kErrInvalidData, 100},
      {"no end of the blocks", files, blocks(good, false), kErrInvalidData, kErrInvalidData},
      {"a block of no bytes", files, blocks(with([](auto& v) { v[2].length = 0; })), kErrInvalidData, kErrInvalidData},
      {"a block above the block size",
       files, blocks(with([](auto& v) { v[0].length = 64 * KiB + 1; })), kErrInvalidData, kErrInvalidData},
      {"a short block before the last",
       files, blocks(with([](auto& v) { v[0].length = 60 * KiB; })), kErrInvalidData, kErrInvalidData},
      {"a stored length beyond any stream",
       files, blocks(with([](auto& v) { v[1].stored = 80 * KiB; })), kErrInvalidData, kErrInvalidData},
      {"a stored length of nothing", files, blocks(with([](auto& v) { v[1].stored = 0; })), kErrInvalidData, kErrInvalidData},
      {"files that need more than the blocks hold", {Folder("d"), File("d\\a.txt", a), tooLarge},
       blocks(good), kErrInvalidData, kErrInvalidData},
      {"blocks that hold more than the files", {Folder("d"), File("d\\a.txt", a)}, blocks(good), kErrInvalidData, kErrInvalidData},
      {"a data record that refers to an entry", {Folder("d"), File("d\\a.txt", a), reference},
       blocks(good), kErrInvalidData, kErrInvalidData},
      {"a data record that refers to itself", {Folder("d"), File("d\\a.txt", a), selfReference},
       blocks(good), kErrInvalidData, kErrInvalidData},
      {"the end record cut short", files, endRecordCut, kErrInvalidData, kErrInvalidData},
      {"bytes behind the end record in the list", files, bytesBehindEnd, kErrInvalidData, kErrInvalidData},
      {"a list stream that does not decode", files, listBadControl, kErrBadArguments, kErrBadArguments},
      {"a list stream cut before its end", files, listCutStream, kErrBadArguments, kErrBadArguments},
      {"a list shorter than an end record", files, listTooShort, kErrInvalidData, kErrInvalidData},
      {"a list that decodes to fewer bytes than stated", files, listLonger, kErrInvalidData, kErrInvalidData},
      {"a list that decodes to more bytes than stated", files, listShorter, kErrInvalidData, kErrInvalidData},
      {"a list stream of no bytes", files, listNoStream, kErrInvalidData, kErrInvalidData},
      {"a list stream beyond any list", files, listHuge, kErrInvalidData, kErrInvalidData},
      {"a list cut by the end of the file", files, blocks(good), kErrInvalidData, kErrInvalidData, 4},
      {"a reference to a later entry", {Folder("d"), forward, File("b.txt", b)},
       blocks(blocksOf(b, 64 * KiB)), kErrInvalidData, kErrInvalidData},
      {"a reference to a folder", {Folder("d"), File("d\\a.txt", a), toFolder},
       blocks(blocksOf(a, 64 * KiB)), kErrInvalidData, kErrInvalidData},
      {"a block that decodes to fewer bytes",
       files, blocks(with([&](auto& v) { v[2].stream = shorter; })), 0, kErrInvalidData},
      {"a block that decodes to more bytes",
       files, blocks(with([&](auto& v) { v[2].stream = longer; })), 0, kErrInvalidData},
      {"bytes behind a block's stream", files, blocks(with([&](auto& v) { v[2].stream = trailing; })),
       0, kErrInvalidData},
      {"a stream that does not decode", files, blocks(with([&](auto& v) { v[1].stream = corrupt; })),
       0, kErrBadArguments},
      {"a stream cut before its end", files, blocks(with([&](auto& v) { v[2].stream = cutStream; })),
       0, kErrBadArguments},
      {"a checksum", {Folder("d"), File("d\\a.txt", a), badSum}, blocks(good), 0, kErrCrc},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes sfx = enginekit::BuildSolidSfx(c.entries, c.form);
    sfx.resize(sfx.size() - c.cut);
    Outcome run;
    RunSolid(sfx, &run);
    EXPECT_EQ(run.validate, c.code);
    EXPECT_EQ(run.verify, c.dataCode);
    EXPECT_EQ(run.code, c.dataCode);
    EXPECT_EQ(run.fs.OpenFiles(), 0u) << "a file was left open";
    // Where only decoding finds the damage, files from earlier blocks may already be written, so
    // the empty tree is asked for only when validation refuses.
    if (c.code != 0) {
      EXPECT_EQ(run.fs.Tree("C:\\x"), Tree()) << "written before the refusal";
    }
  }
  // The same payload undamaged.
  Outcome run;
  // The control run: it shows that the cases above are refused for their damage and not for the
  // way the payload is built.
  RunSolid(enginekit::BuildSolidSfx(files, blocks(good)), &run);
  EXPECT_EQ(run.validate, 0u);
  EXPECT_EQ(run.verify, 0u);
  EXPECT_EQ(run.code, 0u);
  EXPECT_EQ(run.fs.Tree("C:\\x"), (Tree{{"d", "/"}, {"d\\a.txt", a}, {"b.txt", b}}));
}

TEST(SolidForm, FilesAcrossBlocksEmptyFilesTheHelperAndAKeptFile) {
  // A file larger than two blocks, empty files between, many small ones, random data that
  // the encoder stores as it is, the helper's data first.
  std::vector<EntrySpec> entries = {Helper(Noise(3000, 3)), File("empty.txt", ""),
                                    File("big.txt", Words(150 * KiB, 4)), Folder("s")};
  // Sizes run from 0 to 1813 bytes in steps of 37, so f0.txt is one more empty file and many files
  // share a block.
  for (int i = 0; i < 50; ++i)
    entries.push_back(File("s\\f" + std::to_string(i) + ".txt", Words(size_t(i * 37), 10 + i)));
  entries.push_back(File("random.bin", Noise(70 * KiB, 9)));
  entries.push_back(File("s\\empty2.txt", ""));
  const Bytes sfx = enginekit::BuildSolidSfx(entries);
  Tree expected;
  for (const EntrySpec& e : entries)
    if (e.kind != stowkit::EntrySelfDeleteHelper) expected[e.name] = e.data;
  // Has to follow the loop, which entered the folder with its empty data. The tree shows a folder
  // as a slash.
  expected["s"] = "/";
  {
    Outcome run;
    RunSolid(sfx, &run);
    EXPECT_EQ(run.validate, 0u);
    EXPECT_EQ(run.verify, 0u);
    ASSERT_EQ(run.code, 0u);
    EXPECT_EQ(run.fs.Tree("C:\\x"), expected);
    // The helper goes to the temporary folder and not below the base, which is why the loop left
    // it out of the expected tree.
    EXPECT_EQ(run.fs.Find("C:\\temp\\xsfxdel~.exe")->data, entries[0].data);
  }
  // The overwrite policy keeps two files, one inside a block and one across two: their bytes
  // are decoded and checked, and what follows them comes out right.
  Outcome run;
  // The helper's 3000 bytes come first, so big.txt runs from 3000 to 156600, from the first block
  // into the third. f7.txt begins at 157377 and lies within the third. Were the bytes of a kept
  // file not consumed, every later file would start at the wrong place.
  RunSolid(sfx, &run, stowkit::OverwriteSkip, {{"C:\\x\\big.txt", "mine"}, {"C:\\x\\s\\f7.txt", "x"}});
  ASSERT_EQ(run.code, 0u);
  expected["big.txt"] = "mine";
  expected["s\\f7.txt"] = "x";
  EXPECT_EQ(run.fs.Tree("C:\\x"), expected);
}

// An entry that names an earlier one as the source of its data. The data given here still matters:
// it supplies the size and the checksum the reference states.
EntrySpec SameAs(std::string name, uint32_t target, std::string data) {
  EntrySpec e = File(std::move(name), std::move(data));
  e.reference = target;
  return e;
}

TEST(SolidForm, ReferencesAreCopiedOrDecodedAgainFromTheirBlock) {
  // b.txt begins inside the second block and ends in the third.
  const std::string a = Words(100 * KiB, 1), b = Words(90 * KiB, 2);
  // Only a.txt, b.txt and c.txt have bytes in the blocks. c.txt follows b.txt at 194560, still in
  // the third block, so after going back to earlier blocks for the references the extraction must
  // find its place again.
  const std::vector<EntrySpec> entries = {File("a.txt", a), File("b.txt", b), Folder("d"),
                                          SameAs("d\\b.txt", 1, b), SameAs("d\\a.txt", 0, a),
                                          File("c.txt", "after them")};
  const Bytes sfx = enginekit::BuildSolidSfx(entries);
  struct Case {
    const char* what;
    bool keepEarlier;   // b.txt exists and the overwrite policy keeps it
    uint32_t failOpen;  // the written files cannot be opened for reading
  } cases[] = {
      {"copied from the files written", false, 0},
      {"decoded again: kept by the overwrite policy", true, 0},
      {"decoded again: cannot be opened", false, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Outcome run;
    // Set before the run because RunSolid offers no step of its own for it. A value of 0 leaves
    // opening as it is.
    run.fs.failOpenInput = c.failOpen;
    std::map<std::string, std::string> existing;
    if (c.keepEarlier) existing["C:\\x\\b.txt"] = "mine";
    RunSolid(sfx, &run, stowkit::OverwriteSkip, existing);
    EXPECT_EQ(run.validate, 0u);
    EXPECT_EQ(run.verify, 0u);
    ASSERT_EQ(run.code, 0u);
    // d\b.txt must hold the payload's data even where b.txt on disk is the user's own, so a kept
    // file must not serve as the source.
    EXPECT_EQ(run.fs.Tree("C:\\x"),
              (Tree{{"a.txt", a}, {"b.txt", c.keepEarlier ? "mine" : b}, {"d", "/"},
                    {"d\\b.txt", b}, {"d\\a.txt", a}, {"c.txt", "after them"}}));
    EXPECT_EQ(run.fs.OpenFiles(), 0u);
  }
}

struct Sums {
  std::string data;
};
// Appends and does not assign, so the block comes out whole even if the decoder hands it over in
// several pieces.
void Keep(void* context, const uint8_t* data, uint32_t n) {
  static_cast<Sums*>(context)->data.append(reinterpret_cast<const char*>(data), n);
}

TEST(SolidForm, TheLayoutAndEachBlockOnItsOwn) {
  const std::string data = Words(200 * KiB, 5);
  const Bytes sfx = enginekit::BuildSolidSfx({File("a.txt", data)});
  enginekit::MemorySource source(sfx);
  sfxengine::Payload payload;
  ASSERT_EQ(sfxengine::OpenPayload(source, Gbk, &payload), 0u);
  std::vector<sfxengine::Block> blocks;
  sfxengine::SolidLayout layout;
  ASSERT_EQ(sfxengine::ReadSolidLayout(
                payload, &layout,
                [](void* c, const sfxengine::Block& b) {
                  // The blocks are copied out because decoding them in another order needs their
                  // descriptions after the layout walk has ended.
                  static_cast<std::vector<sfxengine::Block>*>(c)->push_back(b);
                  return true;
                },
                &blocks),
            0u);
  // 200 KiB in blocks of 64 KiB: three full ones and a last one of 8 KiB.
  ASSERT_EQ(blocks.size(), 4u);
  EXPECT_EQ(layout.blocks, 4u);
  EXPECT_EQ(layout.dataBytes, int64_t(data.size()));
  // Backwards: every block decodes without the ones before it.
  for (size_t i = blocks.size(); i-- > 0;) {
    Sums got;
    ASSERT_EQ(sfxengine::DecodeBlock(payload, layout, blocks[i], sfxengine::DefaultAllocator(),
                                     Keep, &got),
              0u);
    // For the last block substr is asked for 64 KiB from 196608 on and returns the 8 KiB that are
    // left.
    EXPECT_EQ(got.data, data.substr(i * 64 * KiB, 64 * KiB)) << "block " << i;
  }
  // The chunk form is no solid payload.
  const Bytes chunks = enginekit::BuildSfx(enginekit::DefaultSettings(), {File("a.txt", "x")});
  enginekit::MemorySource other(chunks);
  // Opening succeeds for either form. It is the reading of the layout that has to notice that
  // there are no blocks.
  ASSERT_EQ(sfxengine::OpenPayload(other, Gbk, &payload), 0u);
  EXPECT_EQ(sfxengine::ReadSolidLayout(payload, &layout), kErrInvalidData);
}

TEST(SolidForm, AFormNoReaderKnowsIsDamagedData) {
  stowkit::SfxSettingsBlock s = enginekit::DefaultSettings();
  // A value outside the known forms. Opening must still accept the payload, so that the refusal
  // comes from the validation walk with the code for damaged data.
  s.compression = 3;
  const Bytes sfx = enginekit::BuildSfx(s, {File("a.txt", "data")});
  enginekit::MemorySource source(sfx);
  sfxengine::Payload payload;
  ASSERT_EQ(sfxengine::OpenPayload(source, Gbk, &payload), 0u);
  sfxengine::Summary summary;
  EXPECT_EQ(sfxengine::ValidatePayload(payload, nullptr, &summary), kErrInvalidData);
}

}  // namespace
