/*
 * Translates between the main window's control states and the build options, and decides which
 * controls are enabled, using plain maps and no window calls. Radio groups are name lists in which
 * a button's position is the option's number, so getters search a list and SelectRadio writes one.
 * The three enabling rules edit a MainValues in place; the extraction mode rule runs first and
 * calls the other two, since the UAC rule depends on a state it sets.
 */
#include "f_stowkit_logic.h"

namespace stowkit::gui {

// Reordering a list changes what the numbers mean: rbdesktop at index 1 of its group stands for
// ExtractionFolder 1.
const std::vector<std::string> kExtractionModeRadios = {"rbopenfolder", "rbexecutefile"};
const std::vector<std::string> kExtractionFolderRadios = {"rbtemp",    "rbdesktop", "rbdocuments",
                                                          "rbcurrent", "rbselect",  "rbcustom"};
const std::vector<std::string> kWorkingDirectoryRadios = {"rbwdextraction", "rbwdsource", "rbwdcurrent"};
const std::vector<std::string> kDeleteModeRadios = {"rbdmimmediately", "rbdmonreboot", "rbdmdonotdelete"};
const std::vector<std::string> kUacRadios = {"rbuacnone", "rbuachighest", "rbuacadministrator"};
const std::vector<std::string> kOverwriteModeRadios = {"rbomprompt", "rbomoverwrite", "rbomskip"};
const std::vector<std::string> kOptionEdits = {"esource", "etarget", "eexecutablefile", "ecmdparameters",
                                               "ecustomdir"};
const char kSolidCheck[] = "cbsolid";
const std::vector<std::string> kOptionChecks = {"cbopenfolder", "cboneinstance", "cbsilent", "cbselfdelete",
                                                kSolidCheck};

namespace {

const std::vector<std::string>* const kRadioGroups[] = {&kExtractionModeRadios,   &kExtractionFolderRadios,
                                                        &kWorkingDirectoryRadios, &kDeleteModeRadios,
                                                        &kUacRadios,              &kOverwriteModeRadios};

// Controls that follow the extraction mode "extract and run".
const std::vector<std::string> kRunControls = {
    "lexecutablefile", "eexecutablefile", "bexecutablefile", "lcmdparameters",  "ecmdparameters",
    "lworkingdir",     "rbwdextraction",  "rbwdsource",      "rbwdcurrent",     "ldeletemode",
    "rbdmimmediately", "rbdmdonotdelete", "luacautoelevation", "rbuacnone",     "rbuachighest",
    "rbuacadministrator"};

uint8_t FirstChecked(const MainValues& v, const std::vector<std::string>& group) {
  // The search starts at 1 because 0 is also the answer when nothing is checked. With
  // rbuacadministrator checked the UAC group gives 2.
  for (size_t i = 1; i < group.size(); ++i) {
    if (v.Checked(group[i])) return uint8_t(i);
  }
  return 0;
}

std::string Text(const MainValues& v, const std::string& name) {
  auto it = v.text.find(name);
  return it == v.text.end() ? std::string() : it->second;
}

}  // namespace

bool MainValues::Checked(const std::string& name) const {
  auto it = checked.find(name);
  // An unlisted control counts as unchecked, while Enabled below takes an unlisted one as enabled.
  return it != checked.end() && it->second;
}

bool MainValues::Enabled(const std::string& name) const {
  auto it = enabled.find(name);
  return it == enabled.end() || it->second;
}

std::vector<std::string> CheckableControls() {
  std::vector<std::string> all = kOptionChecks;
  for (const auto* g : kRadioGroups) all.insert(all.end(), g->begin(), g->end());
  return all;
}

std::vector<std::string> RuleControls() {
  std::vector<std::string> all = kRunControls;
  // These are added apart from kRunControls because their state does not simply follow the run
  // mode; rbdmonreboot, for example, also depends on the UAC level.
  all.insert(all.end(), {"cbopenfolder", "ecustomdir", "lcustom", "benvvars", "rbdmonreboot"});
  return all;
}

void SelectRadio(MainValues& v, const std::vector<std::string>& group, uint32_t number) {
  // A number from outside may not fit the group: 7 in a group of three checks the first button, so
  // exactly one button ends up checked.
  if (number >= group.size()) number = 0;
  for (size_t i = 0; i < group.size(); ++i) v.checked[group[i]] = i == number;
}

uint8_t GetExtractionMode(const MainValues& v) { return FirstChecked(v, kExtractionModeRadios); }
uint8_t GetExtractionFolder(const MainValues& v) { return FirstChecked(v, kExtractionFolderRadios); }
uint8_t GetWorkingDirectory(const MainValues& v) { return FirstChecked(v, kWorkingDirectoryRadios); }
uint8_t GetDeleteMode(const MainValues& v) { return FirstChecked(v, kDeleteModeRadios); }
uint8_t GetUACAutoElevation(const MainValues& v) { return FirstChecked(v, kUacRadios); }
uint8_t GetOverwriteMode(const MainValues& v) { return FirstChecked(v, kOverwriteModeRadios); }

BuildOptions OptionsFromControls(const MainValues& v) {
  BuildOptions o;
  o.Source = Text(v, "esource");
  o.Target = Text(v, "etarget");
  o.ExecutableFile = Text(v, "eexecutablefile");
  o.CmdParameters = Text(v, "ecmdparameters");
  o.CustomFolder = Text(v, "ecustomdir");
  o.ExtractionMode = GetExtractionMode(v);
  o.ExtractionFolder = GetExtractionFolder(v);
  o.OpenFolder = v.Checked("cbopenfolder");
  // No control stands behind this option; the choice of payload form travels separately through
  // SolidFromControls.
  o.Compression = true;
  o.OneInstance = v.Checked("cboneinstance");
  o.SilentMode = v.Checked("cbsilent");
  o.SelfDeleteMode = v.Checked("cbselfdelete");
  o.DeleteMode = GetDeleteMode(v);
  o.WorkingDirectory = GetWorkingDirectory(v);
  o.UACAutoElevation = GetUACAutoElevation(v);
  o.OverwriteMode = GetOverwriteMode(v);
  return o;
}

bool SolidFromControls(const MainValues& v) { return v.Checked(kSolidCheck); }

// The reverse of OptionsFromControls for texts and checks. Enabled states are not touched, so the
// rules have to run afterwards.
void ControlsFromOptions(const BuildOptions& o, bool solid, MainValues* v) {
  v->text["esource"] = o.Source;
  v->text["etarget"] = o.Target;
  v->text["eexecutablefile"] = o.ExecutableFile;
  v->text["ecmdparameters"] = o.CmdParameters;
  v->text["ecustomdir"] = o.CustomFolder;
  v->checked["cbopenfolder"] = o.OpenFolder;
  v->checked["cboneinstance"] = o.OneInstance;
  v->checked["cbsilent"] = o.SilentMode;
  v->checked["cbselfdelete"] = o.SelfDeleteMode;
  v->checked[kSolidCheck] = solid;
  SelectRadio(*v, kExtractionModeRadios, o.ExtractionMode);
  SelectRadio(*v, kExtractionFolderRadios, o.ExtractionFolder);
  SelectRadio(*v, kWorkingDirectoryRadios, o.WorkingDirectory);
  SelectRadio(*v, kDeleteModeRadios, o.DeleteMode);
  SelectRadio(*v, kUacRadios, o.UACAutoElevation);
  SelectRadio(*v, kOverwriteModeRadios, o.OverwriteMode);
}

void ApplyExtractionModeRule(MainValues& v) {
  v.enabled["cbopenfolder"] = v.Checked("rbopenfolder");
  const bool run = v.Checked("rbexecutefile");
  // This sets ldeletemode, which ApplyUacRule reads, so the loop has to come before that call.
  for (const std::string& name : kRunControls) v.enabled[name] = run;
  // Passing false for the click makes the focus answer false, so it can be ignored.
  ApplyExtractionFolderRule(v, false, false);
  ApplyUacRule(v);
}

bool ApplyExtractionFolderRule(MainValues& v, bool byClick, bool visible) {
  const bool custom = v.Checked("rbcustom");
  v.enabled["ecustomdir"] = custom;
  v.enabled["benvvars"] = custom;
  v.enabled["lcustom"] = custom;
  return custom && byClick && visible;
}

void ApplyUacRule(MainValues& v) {
  const bool deleteModeOpen = v.Enabled("ldeletemode");
  // Restart deletion needs both the run mode, seen through ldeletemode, and the administrator
  // level.
  v.enabled["rbdmonreboot"] = deleteModeOpen && v.Checked("rbuacadministrator");
  // With rbdmonreboot checked, a click on rbuachighest disables that button and moves the choice
  // to DeleteImmediately. While the whole delete group is disabled the choice is kept, so it is
  // still there when the run mode returns.
  if (deleteModeOpen && !v.Enabled("rbdmonreboot") && v.Checked("rbdmonreboot")) {
    SelectRadio(v, kDeleteModeRadios, DeleteImmediately);
  }
}

DropTarget ClassifyDrop(const std::string& path, bool isFolder) {
  if (isFolder) return DropTarget::Source;
  // Shorter names cannot hold a four-character extension, and substr would get a wrapped start
  // position.
  if (path.size() < 4) return DropTarget::None;
  std::string ext = path.substr(path.size() - 4);
  for (char& c : ext) {
    // Folds ASCII capitals without regard to the locale, so "SETUP.EXE" gives ".exe".
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  }
  return ext == ".exe" || ext == ".bat" ? DropTarget::Executable : DropTarget::None;
}

}  // namespace stowkit::gui
