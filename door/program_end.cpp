#include "door/program_end.h"

#include "comm/channel.h"
#include "door/chat.h"
#include "door/door_state.h"
#include "door/output.h"
#include "door/profile.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/process.h"
#include "platform/threads.h"

namespace slangor {

using namespace platform;

namespace {

// Output still queued when the call ends (the time-up or inactivity message,
// the end of the outro) is given a moment to reach the caller before the
// channel goes; a caller who has stopped reading holds the end only so long.
// A line that was hung up takes nothing more. The time is the installed
// clock's, and so is the wait for room.
constexpr uint64_t kDrainLimitMs = 2000;

void DrainChannel() {
  if (PendingEndRequest() == EndRequest::HangUp) return;
  const uint64_t deadline = SteadyClockMs() + kDrainLimitMs;
  ManualResetSignal* room = Channel->OutputRoom();
  while (Channel->Carrier()) {
    if (room) room->Reset();
    int32_t inFree = 0, outFree = 0, inUsed = 0, outUsed = 0;
    Channel->GetBufferStatus(inFree, outFree, inUsed, outUsed);
    if (outUsed == 0) return;
    const uint64_t now = SteadyClockMs();
    if (now >= deadline) return;
    const uint64_t left = deadline - now;
    if (room) {
      WakeSources sources;
      sources.Room = room;
      WaitForEvent(uint32_t(left < 50 ? left : 50), sources);
    } else {
      ClockSleepMs(1);
    }
  }
}

}  // namespace

void EndOfCall() {
  if (Channel) {
    FlushOutput();
    DrainChannel();
    if (ActiveProfile().Dos) Channel->Close();
    // Destruction stops the workers and leaves an inherited handle open.
    ReleaseChannel(Channel);
    Channel = nullptr;
  }
  SetConsoleAttr(7);
  ConsoleWindow(1, 1, 80, 25);
  ConsoleGoto(1, 25);
  ConsolePutChar(13);
  ConsolePutChar(10);
  FreeScreenSave();
  DiscardOutput();
}

void EndProgram(int code) {
  if (!Door.Program.Ending) {
    Door.Program.Ending = true;
    EndOfCall();
  }
  ConsoleShutdown();
  TerminateProcess(code);
}

void EndProgramReporting(int code, const Text& line) {
  if (!Door.Program.Ending) {
    Door.Program.Ending = true;
    EndOfCall();
  }
  ConsoleShutdown();
  WriteStandardOutputLine(line.str());
  TerminateProcess(code);
}

}  // namespace slangor
