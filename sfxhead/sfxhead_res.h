// Resource ids of the head (shared by sfxhead.rc and the code).
#ifndef STOWKIT_SFXHEAD_SFXHEAD_RES_H
#define STOWKIT_SFXHEAD_SFXHEAD_RES_H

#define kWebAddressString 1

#endif  // STOWKIT_SFXHEAD_SFXHEAD_RES_H
