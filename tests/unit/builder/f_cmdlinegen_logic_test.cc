#include "f_cmdlinegen_logic.h"

#include <gtest/gtest.h>

#include <random>
#include <sstream>

#include "buildjob.h"
#include "stowkit.h"
#include "swutils.h"

using namespace stowkit;

namespace {

// CharNextA for code page 936: 0x81..0xFE lead a two-byte character.
size_t CharNext936(const std::string& text, size_t pos) {
  if (pos >= text.size()) return pos;
  const unsigned char c = static_cast<unsigned char>(text[pos]);
  if (c >= 0x81 && c <= 0xFE && pos + 1 < text.size()) return pos + 2;
  return pos + 1;
}

const char kBuilder[] = R"(C:\Tools\stowkit.exe)";

// Checks one radio button of a group and clears the others.
void Pick(ControlStates& w, std::initializer_list<const char*> group, const char* chosen) {
  for (const char* name : group) w[name].checked = std::string(name) == chosen;
}

const std::initializer_list<const char*> kModes = {"rbopenfolder", "rbexecutefile"};
const std::initializer_list<const char*> kFolders = {"rbtemp",    "rbdesktop", "rbdocuments",
                                                     "rbcurrent", "rbselect",  "rbcustom"};
const std::initializer_list<const char*> kWorkingDirs = {"rbwdextraction", "rbwdsource",
                                                         "rbwdcurrent"};
const std::initializer_list<const char*> kDeleteModes = {"rbdmimmediately", "rbdmonreboot",
                                                         "rbdmdonotdelete"};
const std::initializer_list<const char*> kUacLevels = {"rbuacnone", "rbuachighest",
                                                       "rbuacadministrator"};
const std::initializer_list<const char*> kOverwriteModes = {"rbomprompt", "rbomoverwrite",
                                                            "rbomskip"};

// The main window's enabling rules as they stand after showing: which controls are enabled
// for the checked states, and a reboot deletion given up with the administrator level.
void ApplyEnablingRules(ControlStates& w) {
  const bool run = w["rbexecutefile"].checked;
  w["cbopenfolder"].enabled = w["rbopenfolder"].checked;
  for (const char* name : {"eexecutablefile", "ecmdparameters", "rbwdextraction", "rbwdsource",
                           "rbwdcurrent", "rbdmimmediately", "rbdmdonotdelete", "rbuacnone",
                           "rbuachighest", "rbuacadministrator"})
    w[name].enabled = run;
  w["ecustomdir"].enabled = w["rbcustom"].checked;
  w["rbdmonreboot"].enabled = run && w["rbuacadministrator"].checked;
  if (run && !w["rbdmonreboot"].enabled && w["rbdmonreboot"].checked)
    Pick(w, kDeleteModes, "rbdmimmediately");
}

// The window in its design state: every control there, the defaults checked.
ControlStates DesignDefaults() {
  ControlStates w;
  for (const std::string& name : GeneratorControlNames()) w[name];
  Pick(w, kModes, "rbopenfolder");
  w["cbopenfolder"].checked = true;
  Pick(w, kFolders, "rbtemp");
  Pick(w, kWorkingDirs, "rbwdextraction");
  Pick(w, kDeleteModes, "rbdmimmediately");
  Pick(w, kUacLevels, "rbuacnone");
  Pick(w, kOverwriteModes, "rbomprompt");
  ApplyEnablingRules(w);
  return w;
}

std::string Generate(const ControlStates& w, const std::string& builder = kBuilder) {
  return GenerateCommandLine(builder, w, CharNext936);
}

// A Windows-like file system for the build's normalisation: relative paths are taken
// against C:\Work\, code page 936 lead bytes.
class NormalisingDisk : public Disk {
 public:
  char Separator() const override { return '\\'; }
  std::string FullPath(const std::string& path) override {
    const bool absolute = path.size() >= 2 && path[1] == ':';
    return absolute ? path : std::string("C:\\Work\\") + path;
  }
  bool FolderExists(const std::string&) override { return false; }
  bool FileExists(const std::string&) override { return false; }
  bool IsRegularFile(const std::string&) override { return false; }
  std::string CanonicalPath(const std::string& path) override { return FullPath(path); }
  std::string FileIdentity(const std::string&) override { return {}; }
  bool SamePath(const std::string& a, const std::string& b) override { return a == b; }
  bool PathStartsWith(const std::string& p, const std::string& prefix) override {
    return p.compare(0, prefix.size(), prefix) == 0;
  }
  bool ListFolder(const std::string&, std::vector<DirEntry>*, std::string* error) override {
    *error = "not here";
    return false;
  }
  void CreateFolders(const std::string&) override {}
  std::unique_ptr<InputFile> OpenRead(const std::string&) override { return nullptr; }
  std::unique_ptr<OutputFile> OpenWrite(const std::string&, bool) override { return nullptr; }
  void ForceDeleteFile(const std::string&) override {}
  std::unique_ptr<OutputFile> CreateBeside(const std::string&, std::string*) override {
    return nullptr;
  }
  void PutInPlace(const std::string&, const std::string&) override {}
  void RemoveTemporary(const std::string&) override {}
  bool IsLink(const std::string&) override { return false; }
  bool IsReadOnly(const std::string&) override { return false; }
  bool IsPathLeadByte(unsigned char c) const override { return c >= 0x81 && c <= 0xFE; }
  bool IsStoredLeadByte(unsigned char c) const override { return c >= 0x81 && c <= 0xFE; }
};

std::string Describe(const BuildOptions& o, bool solid) {
  std::ostringstream s;
  s << "Source=[" << o.Source << "] Target=[" << o.Target << "] Exe=[" << o.ExecutableFile
    << "] Params=[" << o.CmdParameters << "] Custom=[" << o.CustomFolder
    << "] mode=" << int(o.ExtractionMode) << " folder=" << int(o.ExtractionFolder)
    << " open=" << o.OpenFolder << " one=" << o.OneInstance << " silent=" << o.SilentMode
    << " selfdelete=" << o.SelfDeleteMode << " delete=" << int(o.DeleteMode)
    << " wd=" << int(o.WorkingDirectory) << " uac=" << int(o.UACAutoElevation)
    << " overwrite=" << int(o.OverwriteMode) << " solid=" << solid;
  return s.str();
}

// What the window's line stands for: the options of a build from the window, where a
// disabled control contributes nothing (its switch or field is not written), normalised
// as a build normalises them.
BuildOptions WindowOptions(const ControlStates& w) {
  auto on = [&](const char* name) { return w.Get(name).enabled && w.Get(name).checked; };
  auto group = [&](std::initializer_list<const char*> buttons) {
    uint8_t value = 0, i = 0;
    for (const char* b : buttons) {
      if (i > 0 && on(b) && value == 0) value = i;
      ++i;
    }
    return value;
  };
  BuildOptions o;
  o.Source = w.Get("esource").text;
  o.Target = w.Get("etarget").text;
  o.ExtractionMode = group(kModes);
  o.ExtractionFolder = group(kFolders);
  o.OpenFolder = on("cbopenfolder");
  o.OneInstance = on("cboneinstance");
  o.SilentMode = on("cbsilent");
  o.SelfDeleteMode = on("cbselfdelete");
  o.WorkingDirectory = group(kWorkingDirs);
  o.DeleteMode = group(kDeleteModes);
  o.UACAutoElevation = group(kUacLevels);
  o.OverwriteMode = group(kOverwriteModes);
  if (on("rbexecutefile")) o.ExecutableFile = w.Get("eexecutablefile").text;
  if (on("rbcustom")) o.CustomFolder = w.Get("ecustomdir").text;
  if (w.Get("ecmdparameters").enabled) o.CmdParameters = w.Get("ecmdparameters").text;
  NormalisingDisk disk;
  NormalizeBuildPaths(o, disk);
  return o;
}

// The line as the builder reads it when it is run: split by its own reader, switches and
// positional parameters read, normalised as the build does; *solid the payload form.
BuildOptions ReadBack(const std::string& line, RunFlags* flags, bool* solid = nullptr) {
  ListCommandLine cl(SplitCommandLine(line, CharNext936), true);
  BuildOptions o;
  ReadCommandLine(cl, &o, flags);
  if (solid) *solid = SolidSwitch(cl);
  NormalisingDisk disk;
  NormalizeBuildPaths(o, disk);
  return o;
}

// Whether the line is a complete command line: some field written at or behind the last
// one the builder requires.
bool ExpectComplete(const ControlStates& w) {
  std::vector<std::string> fields = {w.Get("esource").text, w.Get("etarget").text};
  if (w.Get("rbexecutefile").checked) fields.push_back(w.Get("eexecutablefile").text);
  if (w.Get("rbcustom").checked) fields.push_back(w.Get("ecustomdir").text);
  const size_t required = fields.size();
  if (w.Get("ecmdparameters").enabled) fields.push_back(w.Get("ecmdparameters").text);
  for (size_t i = required - 1; i < fields.size(); ++i)
    if (!TrimText(fields[i]).empty()) return true;
  return false;
}

void ExpectRoundTrip(const ControlStates& w, const std::string& where) {
  const std::string line = Generate(w);
  RunFlags flags;
  bool solid = false;
  const BuildOptions back = ReadBack(line, &flags, &solid);
  EXPECT_EQ(Describe(back, solid), Describe(WindowOptions(w), w.Get("cbsolid").checked))
      << where << "\nline: " << line;
  EXPECT_EQ(flags.CommandLineBuild, ExpectComplete(w)) << where << "\nline: " << line;
}

// A window that writes every field: run mode, custom folder.
ControlStates AllFields() {
  ControlStates w = DesignDefaults();
  Pick(w, kModes, "rbexecutefile");
  Pick(w, kFolders, "rbcustom");
  ApplyEnablingRules(w);
  w["esource"].text = R"(C:\Source\)";
  w["etarget"].text = R"(C:\Target.exe)";
  w["eexecutablefile"].text = R"(C:\Source\setup.exe)";
  w["ecustomdir"].text = R"(%TEMP%\App\)";
  w["ecmdparameters"].text = "/quiet";
  return w;
}

const char* const kFields[] = {"esource", "etarget", "eexecutablefile", "ecustomdir",
                               "ecmdparameters"};

}  // namespace

TEST(CommandLineGenerator, ExampleLines) {
  ControlStates w = DesignDefaults();
  w["esource"].text = R"(C:\Source)";
  w["etarget"].text = R"(C:\Target.exe)";
  EXPECT_EQ(Generate(w), R"(C:\Tools\stowkit.exe -me -ft -e -op C:\Source C:\Target.exe)");

  Pick(w, kModes, "rbexecutefile");
  Pick(w, kFolders, "rbdocuments");
  Pick(w, kWorkingDirs, "rbwdcurrent");
  w["cboneinstance"].checked = true;
  ApplyEnablingRules(w);
  w["eexecutablefile"].text = R"(C:\Source\setup.exe)";
  w["ecmdparameters"].text = R"("prm 1" "prm 2")";
  EXPECT_EQ(Generate(w),
            R"(C:\Tools\stowkit.exe -mf -fp -wc -di -i -un -op C:\Source C:\Target.exe )"
            R"(C:\Source\setup.exe "\"prm 1\" \"prm 2\"")");
  // The solid form adds its switch behind the others; the default form writes none.
  w["cbsolid"].checked = true;
  EXPECT_EQ(Generate(w),
            R"(C:\Tools\stowkit.exe -mf -fp -wc -di -i -un -op -zs C:\Source C:\Target.exe )"
            R"(C:\Source\setup.exe "\"prm 1\" \"prm 2\"")");
}

TEST(CommandLineGenerator, HowOneTextIsWritten) {
  struct Case {
    const char* text;
    const char* written;
  } cases[] = {
      {R"(C:\Source)", R"(C:\Source)"},
      {"  C:\\Source \t", R"(C:\Source)"},
      {"   ", ""},
      {"", ""},
      {R"(C:\My Folder)", R"("C:\My Folder")"},
      // A backslash before the closing quote is doubled, so the quote still closes.
      {R"(C:\My Folder\)", R"("C:\My Folder\\")"},
      {R"(C:\My Folder\\)", R"("C:\My Folder\\\\")"},
      // Without quotes around it, a trailing backslash stays single.
      {R"(C:\Source\)", R"(C:\Source\)"},
      {R"(a"b)", R"(a\"b)"},
      {R"(a\"b)", R"(a\\\"b)"},
      {R"(a\\"b)", R"(a\\\\\"b)"},
      {R"(a\\b)", R"(a\\b)"},
      {R"("prm 1" "prm 2")", R"("\"prm 1\" \"prm 2\"")"},
      // Leading "-" or "/": a blank in front keeps it from reading as a switch.
      {"/S", R"(" /S")"},
      {"  -old", R"(" -old")"},
      {R"(/D="C:\x y\")", R"(" /D=\"C:\x y\\\"")"},
      {"a-b /c", R"("a-b /c")"},
      // Any character from 1 to 32 ends a parameter unless the text is enclosed.
      {"a\tb", "\"a\tb\""},
      {"a\x01" "b", "\"a\x01" "b\""},
      {"a\r\nb", "\"a\r\nb\""},
      // Double-byte characters: a trail byte 0x5C is no backslash and is never doubled.
      {"C:\\\xD6\xD0\x95\x5C", "C:\\\xD6\xD0\x95\x5C"},
      {"C:\\A B\\\x95\x5C", "\"C:\\A B\\\x95\x5C\""},
      {"C:\\A B\\\x95\x5C\\", "\"C:\\A B\\\x95\x5C\\\\\""},
      {"\x95\x5C\"", "\x95\x5C\\\""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(QuoteParameter(c.text, CharNext936), c.written) << c.text;
    std::string line = "x ";
    AddParameter(line, c.text, CharNext936);
    EXPECT_EQ(line, c.written[0] ? std::string("x ") + c.written + " " : "x ") << c.text;
  }
}

TEST(CommandLineGenerator, SwitchesNeedEnabledAndChecked) {
  struct Case {
    bool enabled, checked;
    const char* line;
  } cases[] = {{true, true, "-ua "}, {false, true, ""}, {true, false, ""}, {false, false, ""}};
  for (const Case& c : cases) {
    std::string line;
    AddSwitch(line, "ua", ControlState{c.enabled, c.checked, {}});
    EXPECT_EQ(line, c.line) << c.enabled << c.checked;
  }
  // The table's order, whatever order the controls were checked in.
  const std::vector<SwitchRow>& table = GeneratorSwitches();
  ASSERT_EQ(table.size(), 25u);
  EXPECT_STREQ(table.front().name, "me");
  EXPECT_STREQ(table[13].control, "rbdmonreboot");
  EXPECT_STREQ(table[23].control, "rbomskip");
  EXPECT_STREQ(table.back().name, "zs");
  EXPECT_STREQ(table.back().control, "cbsolid");
}

TEST(CommandLineGenerator, DisabledControlsContributeNothing) {
  // Extract only with a UAC level, a reboot deletion and run-mode texts chosen before.
  ControlStates w = AllFields();
  Pick(w, kUacLevels, "rbuacadministrator");
  ApplyEnablingRules(w);
  Pick(w, kDeleteModes, "rbdmonreboot");
  Pick(w, kWorkingDirs, "rbwdsource");
  Pick(w, kModes, "rbopenfolder");
  ApplyEnablingRules(w);
  w["cbsilent"].checked = true;
  EXPECT_EQ(Generate(w),
            R"(C:\Tools\stowkit.exe -me -fm -e -s -op C:\Source\ C:\Target.exe %TEMP%\App\)");
  // In run mode the same states are written, and -e (checked, now disabled) is not.
  Pick(w, kModes, "rbexecutefile");
  ApplyEnablingRules(w);
  EXPECT_EQ(Generate(w),
            R"(C:\Tools\stowkit.exe -mf -fm -ws -dr -s -ua -op C:\Source\ C:\Target.exe )"
            R"(C:\Source\setup.exe %TEMP%\App\ " /quiet")");
  // A custom folder typed before choosing another folder kind is not written.
  Pick(w, kFolders, "rbselect");
  ApplyEnablingRules(w);
  EXPECT_EQ(Generate(w),
            R"(C:\Tools\stowkit.exe -mf -fs -ws -dr -s -ua -op C:\Source\ C:\Target.exe )"
            R"(C:\Source\setup.exe " /quiet")");
}

TEST(CommandLineGenerator, EmptyFieldsKeepTheirPlaceUntilTheLast) {
  struct Case {
    std::vector<const char*> texts;  // esource, etarget, eexecutablefile, ecustomdir, ecmdparameters
    const char* tail;                // the line behind the switches
  } cases[] = {
      {{"S", "T", "E", "C", "P"}, "S T E C P"},
      {{"S", "T", "E", "C", ""}, "S T E C"},
      {{"S", "T", "E", "", ""}, "S T E"},
      {{"S", "T", "", "", ""}, "S T"},
      {{"", "", "", "", ""}, ""},
      {{"S", "T", "E", "", "P"}, R"(S T E "" P)"},
      {{"S", "", "E", " \t ", "P"}, R"(S "" E "" P)"},
      {{"", "T", "", "", ""}, R"("" T)"},
      {{"", "", "", "", "P"}, R"("" "" "" "" P)"},
  };
  for (const Case& c : cases) {
    ControlStates w = AllFields();
    for (size_t i = 0; i < 5; ++i) w[kFields[i]].text = c.texts[i];
    const std::string head = R"(C:\Tools\stowkit.exe -mf -fm -we -di -un -op)";
    EXPECT_EQ(Generate(w), c.tail[0] ? head + " " + c.tail : head) << c.tail;
    ExpectRoundTrip(w, c.tail);
  }
}

TEST(CommandLineGenerator, BuilderPathIsTheProgram) {
  ControlStates w = DesignDefaults();
  w["esource"].text = "S";
  w["etarget"].text = "T";
  EXPECT_EQ(Generate(w, R"(C:\Program Files\Stowkit\stowkit.exe)"),
            R"("C:\Program Files\Stowkit\stowkit.exe" -me -ft -e -op S T)");
  EXPECT_EQ(Generate(w, ""), R"("" -me -ft -e -op S T)");
  RunFlags flags;
  EXPECT_EQ(ReadBack(Generate(w, ""), &flags).Source, "C:\\Work\\S\\");
  EXPECT_TRUE(flags.CommandLineBuild);
}

TEST(CommandLineGenerator, HostileTextsReadBackInEveryField) {
  const char* const texts[] = {
      R"(C:\My Folder\)",
      R"(C:\My Folder\\\)",
      R"("quoted")",
      R"(a\"b)",
      R"(\\\")",
      R"(end\)",
      R"(\)",
      "\"",
      "\"\"",
      "/S",
      "-old",
      "/D=\"C:\\x y\\\" -v",
      "- -",
      "a\tb",
      "\t\"\\",
      " only blanks inside ",
      "   ",
      "C:\\\xD6\xD0\xCE\xC4\\\x95\x5C",
      "C:\\\xB1\xED \x95\x5C\"\x95\x5C",
      "\x95\x5C\\",
      "%USERPROFILE%\\My App\\",
      "@file ^&|<>",
  };
  for (const char* text : texts) {
    for (const char* field : kFields) {
      ControlStates w = AllFields();
      w[field].text = text;
      ExpectRoundTrip(w, std::string(field) + " = [" + text + "]");
      // With the fields around it empty, too.
      for (const char* other : kFields)
        if (std::string(other) != field) w[other].text = "";
      ExpectRoundTrip(w, std::string(field) + " alone = [" + text + "]");
    }
  }
}

TEST(CommandLineGenerator, RandomWindowsReadBack) {
  std::mt19937 random(20261222);
  const std::vector<std::string> pieces = {
      "a",  "Z", "\\", "\\\\", "\"", " ", "\t", "-", "/", ":", "%", "=", ".",
      "\xD6\xD0", "\x95\x5C", "\x81\x5C", "\xFE\x40", "C:\\", "\r\n", "\x1F",
  };
  auto text = [&] {
    std::string t;
    const int n = int(random() % 7);
    for (int i = 0; i < n; ++i) t += pieces[random() % pieces.size()];
    return t;
  };
  auto pick = [&](ControlStates& w, std::initializer_list<const char*> group) {
    Pick(w, group, group.begin()[random() % group.size()]);
  };
  for (int round = 0; round < 20000; ++round) {
    ControlStates w = DesignDefaults();
    pick(w, kModes);
    pick(w, kFolders);
    pick(w, kWorkingDirs);
    pick(w, kUacLevels);
    ApplyEnablingRules(w);
    pick(w, kDeleteModes);
    pick(w, kOverwriteModes);
    ApplyEnablingRules(w);
    if (random() % 4 == 0) {  // switch the extraction mode after choosing the rest
      pick(w, kModes);
      ApplyEnablingRules(w);
    }
    for (const char* b : {"cbopenfolder", "cboneinstance", "cbsilent", "cbselfdelete", "cbsolid"})
      w[b].checked = random() % 2;
    for (const char* field : kFields) w[field].text = random() % 3 ? text() : "";
    ExpectRoundTrip(w, "round " + std::to_string(round));
    if (HasFailure()) break;
  }
}

TEST(CommandLineGenerator, BatchFileLineDoublesEveryPercent) {
  struct Case {
    std::string line, batch;
  } cases[] = {
      {R"(C:\stowkit.exe -fm C:\S C:\T.exe %TEMP%\x\)", R"(C:\stowkit.exe -fm C:\S C:\T.exe %%TEMP%%\x\)"},
      {R"("%TEMP%\my dir\\")", R"("%%TEMP%%\my dir\\")"},
      {"%%", "%%%%"},
      {"100%", "100%%"},
      {"no percent", "no percent"},
      {"", ""},
      // A double-byte character stays whole; only a real "%" is doubled.
      {"\xb5\x5c%A%\xb5\x25", "\xb5\x5c%%A%%\xb5\x25"},
  };
  for (const Case& c : cases) EXPECT_EQ(BatchFileLine(c.line, CharNext936), c.batch) << c.line;
}
