/*
 * Each handler that ends the call notes its reason before EndProgram(0), while the five-minute
 * warning only prints and returns.
 */
#include "door/call_ends.h"

#include <string>

#include "comm/channel.h"

#include "door/call_log.h"
#include "door/door_state.h"
#include "door/output.h"
#include "door/program_end.h"
#include "door/waits.h"
#include "platform/console.h"
#include "platform/process.h"

namespace slangor {

namespace {

void NoteLostConnection(const Text& why) {
  // Kept in Door rather than in a local, since the call log holds only a pointer to these
  // characters.
  Door.CallLog.LostConnectionReason = "lost connection: " + LogText(why);
  NoteEndReason(Door.CallLog.LostConnectionReason.c_str());
}

}  // namespace

void ConnectionLost() {
  // The first match wins, so a pending hang-up is named even for a local call.
  if (platform::PendingEndRequest() == platform::EndRequest::HangUp)
    NoteEndReason("lost connection (SIGHUP)");
  else if (Door.Caller.IsLocal)
    NoteEndReason("lost connection: the sysop's terminal went away");
  else if (Channel && !Channel->LossReason().empty())
    NoteLostConnection(Channel->LossReason());
  else
    NoteEndReason("lost connection");
  // On a line of its own, as the door's other last words are.
  if (platform::ConsoleCol() != 1) platform::ConsoleWriteLine("");
  // Written straight to the local console, as the caller's line is gone, and left there three
  // seconds before the end.
  platform::SetConsoleAttr(12);
  platform::ConsoleWriteLine("Connection lost.");
  ProfileDelayMs(3000);
  EndProgram(0);
}

void InactivityTimeout() {
  NoteEndReason("inactivity: 180 seconds without a key");
  PrintLine("|CR|12* |14Inactivity timeout.");
  EndProgram(0);
}

// "|155" is colour 15 followed by the digit 5.
void FiveMinuteWarning() { PrintLine("|CR|12* |14You have |155 |14minutes remaining."); }

void TimeUp() {
  NoteEndReason("time up");
  PrintLine("|CR|12* |14You have |150 |14minutes remaining.");
  EndProgram(0);
}

void KickCaller() {
  // Only a pending Terminate request tells the two causes apart.
  NoteEndReason(platform::PendingEndRequest() == platform::EndRequest::Terminate
                    ? "ended by a request to end (SIGTERM)"
                    : "kicked by the sysop (Alt-K)");
  EndProgram(0);
}

}  // namespace slangor
