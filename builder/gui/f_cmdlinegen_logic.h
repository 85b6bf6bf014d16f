// The command-line generator's line: the options set in the main window, written in the
// builder's own switch syntax, so that the same build can be scripted. Portable: the
// window reads its controls into a ControlStates record and hands it here.
#ifndef STOWKIT_BUILDER_GUI_F_CMDLINEGEN_LOGIC_H
#define STOWKIT_BUILDER_GUI_F_CMDLINEGEN_LOGIC_H

#include <map>
#include <string>
#include <vector>

#include "cmdline.h"

namespace stowkit {

// One main-window control as it stands: enabled, checked (buttons) and text (edits).
struct ControlState {
  bool enabled = true;
  bool checked = false;
  std::string text;
};

// The main window's controls by name. A control that is not there counts as disabled,
// unchecked and empty.
struct ControlStates {
  std::map<std::string, ControlState> controls;
  const ControlState& Get(const std::string& name) const;
  ControlState& operator[](const std::string& name) { return controls[name]; }
};

// One row of the switch table: the switch and the control that stands for it.
struct SwitchRow {
  const char* name;
  const char* control;
};

// The generator's switch table, in the order the line gets its switches.
const std::vector<SwitchRow>& GeneratorSwitches();

// Every control of the main window the generator reads.
std::vector<std::string> GeneratorControlNames();

// How one text is written as a parameter, without the blank behind it; empty when the
// trimmed text is empty. `next` steps over characters as the builder's reader does
// (CharNextA), so that a trail byte with the value of a backslash is never doubled.
std::string QuoteParameter(const std::string& text, CharNextFn next);

// AddParameter: appends the written text and one blank; nothing for an empty text.
void AddParameter(std::string& line, const std::string& text, CharNextFn next);

// AddSwitch: appends "-", the name and one blank when the control is enabled and checked.
void AddSwitch(std::string& line, const char* name, const ControlState& control);

// The whole line: the builder's path, the switches of the table, then the fields in the
// order the builder reads them back. The texts are taken as they stand, not normalised.
std::string GenerateCommandLine(const std::string& builderPath, const ControlStates& window,
                                CharNextFn next);

// The same line for a batch file: every "%" doubled, so that cmd reads a batch file's
// %%NAME%% back as the %NAME% that the SFX file expands, instead of expanding it on the
// builder's machine. `next` steps over double-byte characters whole.
std::string BatchFileLine(const std::string& line, CharNextFn next);

}  // namespace stowkit

#endif  // STOWKIT_BUILDER_GUI_F_CMDLINEGEN_LOGIC_H
