// The head's passive progress window: 320 x 96, centred, painted with plain GDI.
// Every operation does nothing in silent mode or when the window could not be made.
#ifndef STOWKIT_SFXHEAD_PROGRESS_WINDOW_H
#define STOWKIT_SFXHEAD_PROGRESS_WINDOW_H

#include <windows.h>

#include <stdint.h>

namespace sfxhead {

// Progress counters: TotalBytes from the validation pass, DoneBytes from the extraction.
extern int64_t TotalBytes;
extern int64_t DoneBytes;

void CreateProgressWindow(bool silent, uint8_t languageIndex);
void PumpMessages();
void UpdateProgress();
void DestroyProgressWindow();
HWND ProgressWindowHandle();

}  // namespace sfxhead

#endif  // STOWKIT_SFXHEAD_PROGRESS_WINDOW_H
