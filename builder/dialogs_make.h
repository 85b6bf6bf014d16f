// The builder's message boxes: one implementation with MessageBoxA, one on the terminal.
#ifndef STOWKIT_BUILDER_DIALOGS_MAKE_H
#define STOWKIT_BUILDER_DIALOGS_MAKE_H

#include <memory>

#include "dialogs.h"

namespace stowkit {

std::unique_ptr<Dialogs> MakeDialogs();

}  // namespace stowkit

#endif  // STOWKIT_BUILDER_DIALOGS_MAKE_H
