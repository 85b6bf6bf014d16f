// What the main window decides, apart from the windows themselves: the option getters, the
// enabling rules, the options collected from the controls and put into them, and what a
// dropped file fills. The window (f_stowkit.cc) copies control states into MainValues, calls
// these and copies the result back.
#ifndef STOWKIT_BUILDER_GUI_F_STOWKIT_LOGIC_H
#define STOWKIT_BUILDER_GUI_F_STOWKIT_LOGIC_H

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "options.h"

namespace stowkit::gui {

// Texts, checked and enabled states of the main window's controls, by control name.
struct MainValues {
  std::map<std::string, std::string> text;
  std::map<std::string, bool> checked;
  std::map<std::string, bool> enabled;

  bool Checked(const std::string& name) const;
  bool Enabled(const std::string& name) const;  // unknown controls count as enabled
};

// The radio buttons of each option, in the order of the option's numbers.
extern const std::vector<std::string> kExtractionModeRadios;
extern const std::vector<std::string> kExtractionFolderRadios;
extern const std::vector<std::string> kWorkingDirectoryRadios;
extern const std::vector<std::string> kDeleteModeRadios;
extern const std::vector<std::string> kUacRadios;
extern const std::vector<std::string> kOverwriteModeRadios;
// The edits in the order of the option texts, and the check boxes: the four options and
// the payload form.
extern const std::vector<std::string> kOptionEdits;
extern const std::vector<std::string> kOptionChecks;
// The payload form's check box: checked, the build writes the solid LZMA2 blocks (as the
// switch -zs does), else each file in zlib chunks.
extern const char kSolidCheck[];
// Every radio button and check box (checked states the window reads).
std::vector<std::string> CheckableControls();
// Every control whose enabled state the rules set.
std::vector<std::string> RuleControls();

// Checks the radio button for `number` (the first one for numbers out of range) and
// unchecks the others of the group.
void SelectRadio(MainValues& v, const std::vector<std::string>& group, uint32_t number);

// The option getters: the number of the first checked button after the group's first,
// else 0. Only checked states count, not enabled ones.
uint8_t GetExtractionMode(const MainValues& v);
uint8_t GetExtractionFolder(const MainValues& v);
uint8_t GetWorkingDirectory(const MainValues& v);
uint8_t GetDeleteMode(const MainValues& v);
uint8_t GetUACAutoElevation(const MainValues& v);
uint8_t GetOverwriteMode(const MainValues& v);

// The options of a build from the controls as they stand (disabled ones included), and
// its payload form.
BuildOptions OptionsFromControls(const MainValues& v);
bool SolidFromControls(const MainValues& v);
// The command line's options and payload form into the controls: edits, check boxes,
// radio groups.
void ControlsFromOptions(const BuildOptions& o, bool solid, MainValues* v);

// The enabling rules. Rule A (extraction mode) runs rules B and C as not caused by a click;
// rule B (extraction folder) answers whether the focus moves into ecustomdir (enabled by a
// click while the window is visible); rule C (UAC level) may move the delete choice.
void ApplyExtractionModeRule(MainValues& v);
bool ApplyExtractionFolderRule(MainValues& v, bool byClick, bool visible);
void ApplyUacRule(MainValues& v);

// A file or folder dropped on the window: a folder fills esource, an .exe or .bat file
// eexecutablefile, anything else nothing.
enum class DropTarget { None, Source, Executable };
DropTarget ClassifyDrop(const std::string& path, bool isFolder);

}  // namespace stowkit::gui

#endif  // STOWKIT_BUILDER_GUI_F_STOWKIT_LOGIC_H
