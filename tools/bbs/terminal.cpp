#include "bbs/terminal.h"

#include <unistd.h>

namespace bbs {
namespace {

bool InForeground() { return isatty(STDIN_FILENO) && tcgetpgrp(STDIN_FILENO) == getpgrp(); }

}  // namespace

void SaveTerminal(SavedTerminal& terminal) {
  terminal.saved = InForeground() && tcgetattr(STDIN_FILENO, &terminal.settings) == 0;
}

void RestoreTerminal(const SavedTerminal& terminal) {
  // Only from the foreground: from the background the attempt would stop us.
  if (terminal.saved && InForeground()) tcsetattr(STDIN_FILENO, TCSANOW, &terminal.settings);
}

}  // namespace bbs
