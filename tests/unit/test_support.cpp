/*
 * Gives each test a fresh door whose console, clock and program end are replaced by fakes, run in
 * a temporary directory of its own. The platform layer is handed pointers to the fixture's
 * members, so they are installed before the door kit starts and taken out again before the fixture
 * dies. A test then starts a remote or local call, and reads the results from the fake screen, the
 * sent bytes or the exit code. A real TCP pair on the loopback address is available where sockets
 * are needed.
 */
#include "tests/unit/test_support.h"

#include <filesystem>

#ifndef _WIN32
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <fstream>
#include <random>
#include <system_error>

namespace slangor::testing {

void DoorTest::SetUp() {
  ResetDoorState();
#ifdef _WIN32
  // The Win32 build links the Win32 program's channel kinds alone.
  SetActiveProfile(Win32Profile());
#else
  SetActiveProfile(LinuxProfile());
#endif
  platform::InstallConsole(&console);
  platform::InstallClock(&clock);
  platform::SetExitStep(&ThrowProgramEnded);
  InitDoorKit();
  namespace fs = std::filesystem;
  std::error_code error;
  oldDir = fs::current_path(error).string();
  // A directory of the test's own, under a name nobody else holds: made
  // with create_directory, which fails on one that exists.
  std::random_device seed;
  std::mt19937 pick(seed());
  const fs::path base = fs::temp_directory_path(error);
  // An existing name makes create_directory return false, which leaves dir empty and draws another
  // number, up to 100 times.
  for (int attempt = 0; attempt < 100 && dir.empty(); ++attempt) {
    fs::path candidate = base / ("slangor-test-" + std::to_string(pick()));
    if (fs::create_directory(candidate, error)) dir = candidate.string();
  }
  ASSERT_FALSE(dir.empty()) << "no test directory under " << base.string();
  // From here on, relative file names resolve inside the test's directory.
  fs::current_path(dir, error);
  ASSERT_FALSE(error) << error.message();
}

void DoorTest::TearDown() {
  ResetDoorState();
  platform::InstallConsole(nullptr);
  platform::InstallClock(nullptr);
  platform::InstallMachine(nullptr);
  platform::SetExitStep(nullptr);
  std::error_code error;
  // The process has to leave the directory before it is removed, since Windows refuses to delete a
  // current directory. If the way back fails, the directory stays.
  std::filesystem::current_path(oldDir, error);
  if (error) return;
  std::filesystem::remove_all(dir, error);
  if (error) ADD_FAILURE() << "could not remove " << dir << ": " << error.message();
}

FakeChannel& DoorTest::StartRemote(uint8_t emulation) {
  auto* channel = new FakeChannel();
  // The channel appends to the fixture's string, so a test can still read the output after the
  // channel is deleted; the returned reference is good only until then.
  channel->mirror = &sentBytes;
  Channel = channel;
  Door.Caller.IsLocal = false;
  Door.Caller.CommType = 2;
  Door.Caller.Emulation = emulation;
  Door.Caller.MinutesLeft = 60;
  SetTimeLeft(60);
  RefreshStatusNow();
  // Rows 1 to 24 belong to the door's text, which keeps scrolling away from the status line on row
  // 25.
  platform::ConsoleWindow(1, 1, 80, 24);
  return *channel;
}

void DoorTest::StartLocal(int32_t minutes) {
  Door.Caller.IsLocal = true;
  Door.Caller.Emulation = 1;
  Door.Caller.MinutesLeft = minutes;
  SetTimeLeft(minutes);
  RefreshStatusNow();
  platform::ConsoleWindow(1, 1, 80, 24);
}

void DoorTest::WriteFile(const std::string& name, const std::string& content) {
  // Binary mode keeps line ends exactly as given on Windows too; the stream closes on return, so
  // the door can read the file at once.
  std::ofstream out(dir + "/" + name, std::ios::binary);
  out << content;
}

#ifndef _WIN32
bool LoopbackConnection(int& door, int& peer, int bufferSize) {
  door = peer = -1;
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  if (listener < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // The port is still 0, so the system picks a free one; getsockname writes it back into address
  // for the connect below.
  bool ok = bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            listen(listener, 1) == 0 &&
            getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) == 0;
  if (ok) {
    peer = socket(AF_INET, SOCK_STREAM, 0);
    if (bufferSize > 0) setsockopt(peer, SOL_SOCKET, SO_RCVBUF, &bufferSize, sizeof bufferSize);
    // One thread can do both ends: the listen queue completes the connect before accept is called.
    ok = peer >= 0 && connect(peer, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  if (ok) {
    door = accept(listener, nullptr, nullptr);
    ok = door >= 0;
    if (ok && bufferSize > 0)
      setsockopt(door, SOL_SOCKET, SO_SNDBUF, &bufferSize, sizeof bufferSize);
  }
  close(listener);
  return ok;
}
#endif

// Works through the exit step set in SetUp, which throws ProgramEnded. A result of -1 means f
// returned normally; other exceptions pass through.
int DoorTest::EndCode(const std::function<void()>& f) {
  try {
    f();
  } catch (const ProgramEnded& e) {
    return e.Code;
  }
  return -1;
}

}  // namespace slangor::testing
