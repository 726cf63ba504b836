#include "tests/unit/test_support.h"

#include <stdlib.h>
#include <unistd.h>

#include <fstream>

namespace slangor::testing {

void DoorTest::SetUp() {
  ResetDoorState();
  SetActiveProfile(LinuxProfile());
  platform::InstallConsole(&console);
  platform::InstallClock(&clock);
  platform::SetExitStep(&ThrowProgramEnded);
  InitDoorKit();
  char buffer[4096];
  oldDir = getcwd(buffer, sizeof buffer) ? buffer : "/";
  char pattern[] = "/tmp/slangor-test-XXXXXX";
  dir = mkdtemp(pattern);
  ASSERT_EQ(chdir(dir.c_str()), 0);
}

void DoorTest::TearDown() {
  ResetDoorState();
  platform::InstallConsole(nullptr);
  platform::InstallClock(nullptr);
  platform::InstallMachine(nullptr);
  platform::SetExitStep(nullptr);
  if (chdir(oldDir.c_str()) != 0) return;
  std::string command = "rm -rf '" + dir + "'";
  if (system(command.c_str()) != 0) ADD_FAILURE() << "could not remove " << dir;
}

FakeChannel& DoorTest::StartRemote(uint8_t emulation) {
  auto* channel = new FakeChannel();
  channel->mirror = &sentBytes;
  Channel = channel;
  Caller.IsLocal = false;
  Caller.CommType = 2;
  Caller.Emulation = emulation;
  Caller.MinutesLeft = 60;
  SetTimeLeft(60);
  NextRefreshMinute = MinuteOfDay();
  platform::ConsoleWindow(1, 1, 80, 24);
  return *channel;
}

void DoorTest::StartLocal(int32_t minutes) {
  Caller.IsLocal = true;
  Caller.Emulation = 1;
  Caller.MinutesLeft = minutes;
  SetTimeLeft(minutes);
  NextRefreshMinute = MinuteOfDay();
  platform::ConsoleWindow(1, 1, 80, 24);
}

void DoorTest::WriteFile(const std::string& name, const std::string& content) {
  std::ofstream out(dir + "/" + name, std::ios::binary);
  out << content;
}

int DoorTest::EndCode(const std::function<void()>& f) {
  try {
    f();
  } catch (const ProgramEnded& e) {
    return e.Code;
  }
  return -1;
}

}  // namespace slangor::testing
