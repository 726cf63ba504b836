/*
 * Holds the hook slots, empty at start, and the door's own handlers: all but the five-minute
 * warning end the program with code 0.
 */
#include "door/hooks.h"

#include "door/door_kit.h"
#include "door/output.h"
#include "door/waits.h"
#include "platform/console.h"

namespace slangor {

DoorHooks Hooks;

void ConnectionLost() {
  // Written straight to the local console, so nothing is gathered for a caller who is gone.
  platform::SetConsoleAttr(12);
  platform::ConsoleWriteLine("Connection lost.");
  ProfileDelayMs(3000);
  EndProgram(0);
}

void InactivityTimeout() {
  PrintLine("|CR|12* |14Inactivity timeout.");
  EndProgram(0);
}

// A colour code takes two digits, so |155 is colour 15 followed by the text 5.
void FiveMinuteWarning() { PrintLine("|CR|12* |14You have |155 |14minutes remaining."); }

void TimeUp() {
  PrintLine("|CR|12* |14You have |150 |14minutes remaining.");
  EndProgram(0);
}

void KickCaller() { EndProgram(0); }

}  // namespace slangor
