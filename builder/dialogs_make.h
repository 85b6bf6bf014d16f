// The builder's message boxes: one implementation with message boxes (and
// lines on a console for a windowless build), one on the terminal.
#ifndef STOWKIT_BUILDER_DIALOGS_MAKE_H
#define STOWKIT_BUILDER_DIALOGS_MAKE_H

#include <memory>

#include "dialogs.h"

namespace stowkit {

std::unique_ptr<Dialogs> MakeDialogs();

#ifdef _WIN32
// For a windowless build: every message as one line on the redirected standard error or
// on the console of the starting process, the overwrite question answered No; null when
// there is neither (started from Explorer, a shortcut), and the boxes stay.
std::unique_ptr<Dialogs> MakeConsoleDialogs();
#endif

}  // namespace stowkit

#endif  // STOWKIT_BUILDER_DIALOGS_MAKE_H
