// The main window's and the progress dialog's decisions, without windows.
#include <gtest/gtest.h>

#include <cmath>
#include <map>

#include "f_progress_logic.h"
#include "f_stowkit_logic.h"
#include "settings.h"
#include "swutils.h"

using namespace stowkit;
using namespace stowkit::gui;

namespace {

// The window's design state: the defaults of the layout, everything enabled.
MainValues Design() {
  // Marks the design's default choices as checked in a state where no rule has run yet, so a test
  // sees exactly what the rules change.
  MainValues v;
  // An explicit false for each checkable control makes the names in the next loop the only checked
  // ones.
  for (const std::string& n : CheckableControls()) v.checked[n] = false;
  for (const char* n : {"rbopenfolder", "cbopenfolder", "rbwdextraction", "rbdmimmediately", "rbtemp", "rbuacnone",
                        "rbomprompt"})
    v.checked[n] = true;
  // Everything the rules govern starts enabled, so a control found disabled later was switched off
  // by a rule.
  for (const std::string& n : RuleControls()) v.enabled[n] = true;
  return v;
}

// A click on a radio button: it becomes the checked one of its group.
void Click(MainValues& v, const std::string& name) {
  // The caller passes only a name, so all six groups are searched for it. The index found is the
  // number SelectRadio takes, for example 2 for rbuacadministrator in kUacRadios.
  for (const auto* g : {&kExtractionModeRadios, &kExtractionFolderRadios, &kWorkingDirectoryRadios,
                        &kDeleteModeRadios, &kUacRadios, &kOverwriteModeRadios}) {
    for (size_t i = 0; i < g->size(); ++i) {
      if ((*g)[i] == name) SelectRadio(v, *g, uint32_t(i));
    }
  }
  // The rule runs after the selection because it decides by the button now checked. Only mode,
  // elevation and folder buttons have a rule here; a click in the other three groups changes the
  // selection and nothing else.
  if (name == "rbopenfolder" || name == "rbexecutefile") ApplyExtractionModeRule(v);
  else if (name.rfind("rbuac", 0) == 0) ApplyUacRule(v);
  else if (std::find(kExtractionFolderRadios.begin(), kExtractionFolderRadios.end(), name) !=
           kExtractionFolderRadios.end())
    ApplyExtractionFolderRule(v, true, true);
}

// Brings a state to where it stands before the first click. Both flags of the folder rule are
// false, for no click and no visible window, so focus is not asked for.
void Shown(MainValues& v) {
  ApplyExtractionModeRule(v);
  ApplyExtractionFolderRule(v, false, false);
}

}  // namespace

// Extract only is the default mode, so the controls for running a file go off and cbopenfolder
// stays on. With rbtemp chosen, the controls of the custom folder go off as well.
TEST(MainWindowRules, ShowingTheDesignDefaults) {
  MainValues v = Design();
  Shown(v);
  EXPECT_TRUE(v.Enabled("cbopenfolder"));
  for (const char* off : {"lexecutablefile", "eexecutablefile", "bexecutablefile", "lcmdparameters", "ecmdparameters",
                          "lworkingdir", "rbwdextraction", "rbwdsource", "rbwdcurrent", "ldeletemode",
                          "rbdmimmediately", "rbdmdonotdelete", "rbdmonreboot", "luacautoelevation", "rbuacnone",
                          "rbuachighest", "rbuacadministrator", "ecustomdir", "lcustom", "benvvars"})
    EXPECT_FALSE(v.Enabled(off)) << off;
}

// Click sequences and the states they leave.
TEST(MainWindowRules, ClickSequences) {
  // One click sequence from the default state. The two maps name only the controls of interest;
  // what they leave out is not compared.
  struct Case {
    std::vector<std::string> clicks;
    std::map<std::string, bool> enabled;
    std::map<std::string, bool> checked;
  };
  // The rows show two ways to lose the restart deletion. Leaving the administrator level disables
  // rbdmonreboot and moves the choice to rbdmimmediately. Leaving run mode only disables it and
  // keeps it checked, so a return to run mode finds the old choice again.
  const Case cases[] = {
      {{"rbexecutefile"},
       {{"cbopenfolder", false}, {"eexecutablefile", true}, {"rbdmonreboot", false}, {"rbuacadministrator", true}},
       {{"cbopenfolder", true}}},  // disabled, still checked
      {{"rbexecutefile", "rbuacadministrator"}, {{"rbdmonreboot", true}}, {{"rbdmimmediately", true}}},
      {{"rbexecutefile", "rbuacadministrator", "rbdmonreboot", "rbuacnone"},
       {{"rbdmonreboot", false}},
       {{"rbdmimmediately", true}, {"rbdmonreboot", false}, {"rbuacnone", true}}},
      {{"rbexecutefile", "rbuacadministrator", "rbdmonreboot", "rbuachighest"},
       {{"rbdmonreboot", false}},
       {{"rbdmimmediately", true}, {"rbdmonreboot", false}}},
      // Extract only keeps the restart deletion and the administrator level, disabled.
      {{"rbexecutefile", "rbuacadministrator", "rbdmonreboot", "rbopenfolder"},
       {{"rbdmonreboot", false}, {"rbuacadministrator", false}, {"cbopenfolder", true}},
       {{"rbdmonreboot", true}, {"rbuacadministrator", true}}},
      // ... and back to run mode: the administrator level is still there, so is the choice.
      {{"rbexecutefile", "rbuacadministrator", "rbdmonreboot", "rbopenfolder", "rbexecutefile"},
       {{"rbdmonreboot", true}},
       {{"rbdmonreboot", true}}},
      {{"rbcustom"}, {{"ecustomdir", true}, {"lcustom", true}, {"benvvars", true}}, {{"rbtemp", false}}},
      {{"rbcustom", "rbdesktop"}, {{"ecustomdir", false}, {"lcustom", false}, {"benvvars", false}}, {}},
      {{"rbcustom", "rbexecutefile", "rbopenfolder"}, {{"ecustomdir", true}}, {{"rbcustom", true}}},
  };
  for (const Case& c : cases) {
    // A fresh state for each row keeps the clicks of one row out of the next.
    MainValues v = Design();
    Shown(v);
    // Collects the clicks so that a failure message shows the path that led to the state.
    std::string seq;
    for (const std::string& click : c.clicks) {
      Click(v, click);
      seq += click + " ";
    }
    // Enabled and checked are compared apart because a control can be disabled and still checked.
    for (const auto& [name, on] : c.enabled) EXPECT_EQ(v.Enabled(name), on) << seq << "enabled " << name;
    for (const auto& [name, on] : c.checked) EXPECT_EQ(v.Checked(name), on) << seq << "checked " << name;
  }
}

// The result tells the caller to move the focus. It is true only when the custom folder is chosen,
// the call comes from a click and the window is visible; each later call takes away one of these.
TEST(MainWindowRules, FocusMovesIntoTheCustomFolderOnlyOnAVisibleClick) {
  MainValues v = Design();
  // SelectRadio only changes which button is checked. The edit is enabled by the rule called next.
  SelectRadio(v, kExtractionFolderRadios, FolderCustom);
  EXPECT_TRUE(ApplyExtractionFolderRule(v, true, true));
  EXPECT_FALSE(ApplyExtractionFolderRule(v, false, true));  // at showing, from rule A
  EXPECT_FALSE(ApplyExtractionFolderRule(v, true, false));  // window not visible
  SelectRadio(v, kExtractionFolderRadios, FolderDesktop);
  EXPECT_FALSE(ApplyExtractionFolderRule(v, true, true));   // disabled by the click
}

// The getters turn checked buttons into option numbers and fall back to 0, so a group without a
// choice still yields a valid number.
TEST(MainWindowGetters, FirstCheckedButtonElseZero) {
  MainValues v = Design();
  EXPECT_EQ(GetExtractionMode(v), 0);
  EXPECT_EQ(GetExtractionFolder(v), 0);
  // Six folder buttons, numbered 0 to 5: the index given to SelectRadio comes back from the
  // getter.
  for (uint32_t n = 0; n < 6; ++n) {
    SelectRadio(v, kExtractionFolderRadios, n);
    EXPECT_EQ(GetExtractionFolder(v), n);
  }
  // Nothing checked, and two checked: the order of the tests decides.
  for (const auto& n : kOverwriteModeRadios) v.checked[n] = false;
  EXPECT_EQ(GetOverwriteMode(v), 0);
  // Writing to the map directly gets round SelectRadio, which would leave a single button checked.
  // Overwrite, number 1, wins over skip.
  v.checked["rbomskip"] = v.checked["rbomoverwrite"] = true;
  EXPECT_EQ(GetOverwriteMode(v), 1);
  // rbdmimmediately is still checked from the design, so all three buttons are. The answer 1 is
  // DeleteOnReboot, which shows that the restart button is tested before the other two.
  v.checked["rbdmdonotdelete"] = v.checked["rbdmonreboot"] = true;
  EXPECT_EQ(GetDeleteMode(v), 1);
  // Disabled buttons count.
  SelectRadio(v, kUacRadios, UacAdministrator);
  // The rules disable controls without clearing them, so the getter has to go by the check mark
  // alone.
  v.enabled["rbuacadministrator"] = false;
  EXPECT_EQ(GetUACAutoElevation(v), 2);
  SelectRadio(v, kWorkingDirectoryRadios, WdInherited);
  EXPECT_EQ(GetWorkingDirectory(v), 2);
}

// Options go into the controls and come back. Solid compression travels beside BuildOptions, as an
// argument on the way in and through SolidFromControls on the way out.
TEST(MainWindowOptions, ControlsRoundTripAndOutOfRangeNumbersPickTheFirst) {
  // Each mode and switch set below differs from what Design checks. A field that is not carried
  // over therefore comes back as the default and fails its comparison.
  BuildOptions o;
  o.Source = "C:\\src\\";
  o.Target = "C:\\out.exe";
  o.ExecutableFile = "C:\\src\\setup.exe";
  o.CmdParameters = "/q";
  o.CustomFolder = "%TEMP%\\x\\";
  o.ExtractionMode = ExtractAndRun;
  o.ExtractionFolder = FolderSelect;
  o.OpenFolder = false;
  o.OneInstance = true;
  o.SilentMode = true;
  o.SelfDeleteMode = true;
  o.DeleteMode = DoNotDelete;
  o.WorkingDirectory = WdSfxFolder;
  o.UACAutoElevation = UacHighest;
  o.OverwriteMode = OverwriteSkip;
  MainValues v = Design();
  ControlsFromOptions(o, true, &v);
  EXPECT_TRUE(v.Checked("cbsolid"));
  EXPECT_TRUE(SolidFromControls(v));
  const BuildOptions back = OptionsFromControls(v);
  EXPECT_EQ(back.Source, o.Source);
  EXPECT_EQ(back.Target, o.Target);
  EXPECT_EQ(back.ExecutableFile, o.ExecutableFile);
  EXPECT_EQ(back.CmdParameters, o.CmdParameters);
  EXPECT_EQ(back.CustomFolder, o.CustomFolder);
  EXPECT_EQ(back.ExtractionMode, o.ExtractionMode);
  EXPECT_EQ(back.ExtractionFolder, o.ExtractionFolder);
  EXPECT_EQ(back.OpenFolder, o.OpenFolder);
  EXPECT_TRUE(back.Compression);
  EXPECT_EQ(back.OneInstance, o.OneInstance);
  EXPECT_EQ(back.SilentMode, o.SilentMode);
  EXPECT_EQ(back.SelfDeleteMode, o.SelfDeleteMode);
  EXPECT_EQ(back.DeleteMode, o.DeleteMode);
  EXPECT_EQ(back.WorkingDirectory, o.WorkingDirectory);
  EXPECT_EQ(back.UACAutoElevation, o.UACAutoElevation);
  EXPECT_EQ(back.OverwriteMode, o.OverwriteMode);

  // The group has six buttons, so 9 is out of range and falls back to the first. The earlier
  // choice, rbselect, must be cleared too, or two buttons would be checked.
  SelectRadio(v, kExtractionFolderRadios, 9);
  EXPECT_TRUE(v.Checked("rbtemp"));
  EXPECT_FALSE(v.Checked("rbselect"));
  // Storing false over a checked box must clear it, not just leave it alone.
  ControlsFromOptions(o, false, &v);
  EXPECT_FALSE(SolidFromControls(v));
}

// Fixes names, order and types of the saved values. The options set here are the ones whose stored
// form is checked further down.
TEST(SavedSettings, SixteenValuesInOrder) {
  BuildOptions o;
  o.Source = "C:\\s\\";
  o.OpenFolder = true;
  o.DeleteMode = DeleteOnReboot;
  o.UACAutoElevation = UacAdministrator;
  const char* const names[] = {"Source",         "Target",           "ExtractionMode", "ExecutableFile",
                               "CmdParameters",  "ExtractionFolder", "CustomFolder",   "OpenFolder",
                               "WorkingDirectory", "DeleteMode",     "OneInstance",    "SilentMode",
                               "SelfDeleteMode", "UACAutoElevation", "OverwriteMode",  "SolidCompression"};
  // Both runs use the same options; only the last value follows the solid flag.
  for (bool solid : {false, true}) {
    const std::vector<SettingValue> values = SettingsToStore(o, solid);
    // An assertion that ends the test, since the loops below index up to 15 and would read past a
    // shorter list.
    ASSERT_EQ(values.size(), 16u);
    // The names are C strings, so their characters are compared rather than their pointers.
    for (size_t i = 0; i < 16; ++i) EXPECT_STREQ(values[i].name, names[i]);
    // The five texts are the source, the target, the executable, its parameters and the custom
    // folder. The other eleven values are numbers.
    for (size_t i : {0u, 1u, 3u, 4u, 6u}) EXPECT_TRUE(values[i].isText) << names[i];
    for (size_t i : {2u, 5u, 7u, 8u, 9u, 10u, 11u, 12u, 13u, 14u, 15u}) EXPECT_FALSE(values[i].isText) << names[i];
    EXPECT_EQ(values[0].text, "C:\\s\\");
    // Index 7 is OpenFolder, where true is stored as 1. Index 9 holds DeleteOnReboot as 1 and
    // index 13 holds UacAdministrator as 2.
    EXPECT_EQ(values[7].number, 1u);
    EXPECT_EQ(values[9].number, 1u);
    EXPECT_EQ(values[13].number, 2u);
    EXPECT_EQ(values[15].number, solid ? 1u : 0u);
  }
}

// Feeds one stored value at a time through the lookup function and checks the one control it
// belongs to.
TEST(SavedSettings, StoredValuesIntoControls) {
  using K = StoredValue::Kind;
  // Built by a function rather than braces: GCC 12 misreads braced strings in a table.
  auto stored = [](K kind, std::string bytes, uint32_t number) {
    StoredValue v;
    v.kind = kind;
    v.bytes = std::move(bytes);
    v.number = number;
    return v;
  };
  struct Case {
    const char* name;
    StoredValue value;
    const char* control;  // the edit, or the button expected checked
    std::string text;     // for edits
  };
  // An out-of-range number picks the first radio button, such as 9 for the folder, while a check
  // box takes any nonzero number as on. A text ends at its first zero byte: of the 13 bytes for
  // Source, the 8 before it remain. A missing text empties the edit; a wrong type or an unreadable
  // value leaves it.
  const std::vector<Case> cases = {
      {"ExtractionFolder", stored(K::Dword, std::string(), 9), "rbtemp", {}},
      {"ExtractionFolder", stored(K::Dword, std::string(), 4), "rbselect", {}},
      {"DeleteMode", stored(K::Dword, std::string(), 7), "rbdmimmediately", {}},
      {"DeleteMode", stored(K::Dword, std::string(), 2), "rbdmdonotdelete", {}},
      {"ExtractionMode", stored(K::Dword, std::string(), 1), "rbexecutefile", {}},
      {"ExtractionMode", stored(K::Dword, std::string(), 2), "rbopenfolder", {}},
      {"UACAutoElevation", stored(K::Dword, std::string(), 2), "rbuacadministrator", {}},
      {"OverwriteMode", stored(K::Dword, std::string(), 1), "rbomoverwrite", {}},
      {"WorkingDirectory", stored(K::Dword, std::string(), 2), "rbwdcurrent", {}},
      {"OneInstance", stored(K::Dword, std::string(), 5), "cboneinstance", {}},
      {"SolidCompression", stored(K::Dword, std::string(), 1), "cbsolid", {}},
      {"SolidCompression", stored(K::Dword, std::string(), 7), "cbsolid", {}},
      {"Source", stored(K::ExpandString, std::string("%TEMP%\\x\0junk", 13), 0), "esource", "%TEMP%\\x"},
      {"Target", stored(K::String, "C:\\t.exe", 0), "etarget", "C:\\t.exe"},
      {"CustomFolder", stored(K::Missing, std::string(), 0), "ecustomdir", ""},
      {"CmdParameters", stored(K::Dword, std::string(), 3), "ecmdparameters", "before"},   // other type: unchanged
      {"ExecutableFile", stored(K::Unreadable, std::string(), 0), "eexecutablefile", "before"},
  };
  for (const Case& c : cases) {
    MainValues v = Design();
    // The marker tells an edit that was emptied from one that was never touched.
    for (const std::string& e : kOptionEdits) v.text[e] = "before";
    // Every other name answers with OtherType, which changes nothing, so the effect seen comes
    // from the row's value alone.
    ApplyStoredSettings([&](const char* name) { return std::string(name) == c.name ? c.value : stored(K::OtherType, std::string(), 0); },
                        &v);
    // Edit names in the table start with "e" and button names with "rb" or "cb", so the first
    // letter picks the check.
    if (c.control[0] == 'e') {
      EXPECT_EQ(v.text[c.control], c.text) << c.name;
    } else {
      EXPECT_TRUE(v.Checked(c.control)) << c.name << " -> " << c.control;
    }
  }
  // Numbers that are missing or of another type leave the design defaults; a number
  // stored as text, too.
  MainValues v = Design();
  // Both texts state the opposite of the default, "0" for a checked box and "1" for an unchecked
  // one. Had either been read as a number, its box would have flipped.
  ApplyStoredSettings([&](const char* name) {
    if (std::string(name) == "OpenFolder") return stored(K::String, "0", 0);
    if (std::string(name) == "SolidCompression") return stored(K::String, "1", 0);
    return stored(K::Missing, std::string(), 0);
  }, &v);
  EXPECT_TRUE(v.Checked("cbopenfolder"));
  EXPECT_FALSE(v.Checked("cbsolid")) << "a form stored as text leaves the default, zlib chunks";
  EXPECT_TRUE(v.Checked("rbtemp"));
  EXPECT_TRUE(v.Checked("rbomprompt"));
  EXPECT_EQ(v.text["esource"], "");
}

// The lookup records the names it is asked for, and they must equal the names written. A name
// skipped, added or asked for twice fails as well as a wrong order.
TEST(SavedSettings, ReadInTheOrderOfTheTable) {
  std::vector<std::string> asked;
  MainValues v = Design();
  ApplyStoredSettings([&](const char* name) {
    asked.push_back(name);
    // A default value is enough, as only the names matter here.
    return StoredValue{};
  }, &v);
  std::vector<std::string> written;
  for (const SettingValue& s : SettingsToStore(BuildOptions(), false)) written.push_back(s.name);
  EXPECT_EQ(asked, written);
}

// The arguments are the position in the file, its size, the bytes done before it and the total.
// Both bars run from 0 to 1000.
TEST(ProgressView, BarsAndSizeText) {
  // The separator persists between calls, so it is set here and not left to whatever ran earlier.
  SetDecimalSeparator(".");
  const int64_t MiB = 1 << 20;
  const int32_t size = int32_t(20 * MiB);
  // A 20 MiB file: before each 9 MiB chunk, then after the file.
  const int expected[] = {0, 450, 900, 1000};
  // 9 of 20 MiB gives 450 and 18 of 20 gives 900.
  const int32_t positions[] = {0, int32_t(9 * MiB), int32_t(18 * MiB), size};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(ComputeProgress(positions[i], size, 0, size).fileBar, expected[i]);
  // Halves go to even, the total bar is cut.
  EXPECT_EQ(ComputeProgress(1, 2000, 0, 2000).fileBar, 0);    // 0.5
  EXPECT_EQ(ComputeProgress(3, 2000, 0, 2000).fileBar, 2);    // 1.5
  EXPECT_EQ(ComputeProgress(5, 2000, 0, 2000).fileBar, 2);    // 2.5
  // Two thirds of 1000 is 666.67: the file bar rounds it to 667, the total bar cuts it to 666.
  EXPECT_EQ(ComputeProgress(2, 3, 0, 3).fileBar, 667);
  EXPECT_EQ(ComputeProgress(2, 3, 0, 3).totalBar, 666);
  // A size of zero counts as finished, which also avoids dividing by it.
  EXPECT_EQ(ComputeProgress(0, 0, 5, 10).fileBar, 1000);      // empty file
  // Half a MiB into this file with 4 MiB done before makes 4.5 of 18 MiB, a quarter, hence 250 and
  // 25%.
  const ProgressView v = ComputeProgress(int32_t(MiB / 2), int32_t(MiB), int64_t(4 * MiB), int64_t(18 * MiB));
  EXPECT_EQ(v.totalBar, 250);
  EXPECT_TRUE(v.setSize);
  EXPECT_EQ(v.sizeText, "4.50 MB / 18.00 MB   (25%)");
  // Nothing to count: the size text stays, the total bar is empty.
  const ProgressView none = ComputeProgress(0, 0, 0, 0);
  EXPECT_FALSE(none.setSize);
  EXPECT_EQ(none.totalBar, 0);
  EXPECT_EQ(none.fileBar, 1000);
  EXPECT_EQ(ComputeProgress(1, 3, 0, 3).sizeText, "1 B / 3 B   (33%)");
}

// A folder goes to the source whatever its name. For a file the last extension decides, regardless
// of case, so a.exe.txt is refused, and so is a bare "exe" without a point.
TEST(DroppedFiles, FolderFillsSourceExecutableFillsTheFile) {
  EXPECT_EQ(ClassifyDrop("C:\\src", true), DropTarget::Source);
  EXPECT_EQ(ClassifyDrop("C:\\src\\Setup.EXE", false), DropTarget::Executable);
  EXPECT_EQ(ClassifyDrop("C:\\src\\run.bat", false), DropTarget::Executable);
  EXPECT_EQ(ClassifyDrop("C:\\src\\readme.txt", false), DropTarget::None);
  EXPECT_EQ(ClassifyDrop("C:\\src\\a.exe.txt", false), DropTarget::None);
  EXPECT_EQ(ClassifyDrop("exe", false), DropTarget::None);
}
