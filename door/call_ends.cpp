#include "door/call_ends.h"

#include "door/output.h"
#include "door/program_end.h"
#include "door/waits.h"
#include "platform/console.h"

namespace slangor {

void ConnectionLost() {
  platform::SetConsoleAttr(12);
  platform::ConsoleWriteLine("Connection lost.");
  ProfileDelayMs(3000);
  EndProgram(0);
}

void InactivityTimeout() {
  PrintLine("|CR|12* |14Inactivity timeout.");
  EndProgram(0);
}

void FiveMinuteWarning() { PrintLine("|CR|12* |14You have |155 |14minutes remaining."); }

void TimeUp() {
  PrintLine("|CR|12* |14You have |150 |14minutes remaining.");
  EndProgram(0);
}

void KickCaller() { EndProgram(0); }

}  // namespace slangor
