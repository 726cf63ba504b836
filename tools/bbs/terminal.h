// The terminal the BBS was started in, so a door that dies in raw mode does
// not leave the sysop's terminal unusable.

#ifndef SLANGOR_TOOLS_BBS_TERMINAL_H
#define SLANGOR_TOOLS_BBS_TERMINAL_H

#include <termios.h>

namespace bbs {

struct SavedTerminal {
  bool saved = false;
  struct termios settings;
};

// Saves the settings when the BBS runs in its terminal's foreground; a BBS in
// the background, or without a terminal, has nothing to put back.
void SaveTerminal(SavedTerminal& terminal);

void RestoreTerminal(const SavedTerminal& terminal);

}  // namespace bbs

#endif
