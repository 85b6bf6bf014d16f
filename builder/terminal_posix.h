// What the native tool writes for people: every text made safe for a terminal, messages as
// one line on stderr behind "stowkit: ", and the progress line that they must not run into.
#ifndef STOWKIT_BUILDER_TERMINAL_POSIX_H
#define STOWKIT_BUILDER_TERMINAL_POSIX_H

#include <string>

namespace stowkit {

// UTF-8 text with every byte below 32, 127 and every byte that is not part of a valid
// UTF-8 sequence written as \xNN (upper-case hexadecimal), so that no name or text from a
// file can move the cursor, retitle or clear the terminal.
std::string TerminalText(const std::string& utf8);

// A message of the builder (lines broken with CR LF, a blank line before a path) as one
// line: a blank line becomes ": ", a single line break a blank, or ". " between two
// sentences; then made safe with TerminalText.
std::string OneLine(const std::string& text);

// Writes "stowkit: " and the text, made one safe line, to stderr; the progress line, when
// one is showing, is ended first.
void PrintMessage(const std::string& text);

// Writes to standard output; a failed write is remembered for FinishStdout.
void WriteStdout(const std::string& text);
// Flushes standard output: false, with the reason, when anything written to it was lost
// (a full disk, a closed pipe end, /dev/full).
bool FinishStdout(std::string* reason);

// The build's progress display tells when it leaves its line unfinished; EndProgressLine
// ends that line, if one is open.
void SetProgressLineOpen(bool open);
void EndProgressLine();

}  // namespace stowkit

#endif  // STOWKIT_BUILDER_TERMINAL_POSIX_H
