// A call on an inherited serial line (a pty pair: the door has the slave
// side, the test is the caller on the master side), the start-up failures
// of handles that are no connection, and where the drop file is looked for.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>

#include "comm/channel.h"
#include "comm/serial.h"
#include "door/input.h"
#include "door/startup.h"
#include "tests/unit/test_support.h"

namespace slangor::testing {
namespace {

std::string Door32(int commType, int handle) {
  return std::to_string(commType) + "\n" + std::to_string(handle) +
         "\n19200\nBBS\n1\nJo Caller\njo\n10\n30\n1\n1\n";
}

class SerialStartTest : public DoorTest {
 protected:
  void SetUp() override {
    DoorTest::SetUp();
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    // As a BBS leaves the line: raw, no echo by the line discipline.
    termios tio{};
    tcgetattr(slave, &tio);
    cfmakeraw(&tio);
    tcsetattr(slave, TCSANOW, &tio);
  }
  void TearDown() override {
    DoorTest::TearDown();
    SetDropFileDirectory("");
    if (master >= 0) close(master);
    close(slave);
  }
  std::string ReadUntil(const std::string& want) {
    std::string got;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (got.find(want) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      pollfd p{master, POLLIN, 0};
      if (poll(&p, 1, 10) <= 0) continue;
      char buf[512];
      ssize_t n = read(master, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got.append(buf, std::size_t(n));
    }
    return got;
  }
  int master = -1;
  int slave = -1;
};

TEST_F(SerialStartTest, CallerOnTheLinePlaysAndHangsUp) {
  WriteFile("door32.sys", Door32(1, slave));
  ASSERT_EQ(StartDoor(dir + "/door32.sys"), 0);
  ASSERT_NE(dynamic_cast<SerialChannel*>(Channel), nullptr);
  EXPECT_EQ(console.RowText(25).substr(42, 8), "[19200 ]");

  ASSERT_EQ(write(master, "dog\r", 4), 4);
  EXPECT_EQ(InputLine(CaseUpper, 8, "dgo", ""), Text("DOG"));
  // Bytes pass unchanged: no telnet announcement came before the echo.
  EXPECT_EQ(ReadUntil("DOG\r\n"), "DOG\r\n");

  platform::ConsoleGoto(1, 10);
  close(master);
  master = -1;
  clock.At(1, [] { usleep(200000); });
  EXPECT_EQ(EndCode([] { GetKey(); }), 0);
  EXPECT_NE(console.ScreenText().find("Connection lost."), std::string::npos);
  // The line is the BBS's: the door leaves it open.
  EXPECT_NE(fcntl(slave, F_GETFD), -1);
}

// A handle that cannot be the connection the comm type names fails the
// start at once: not open, a pipe (one way only), a regular file, and for
// telnet anything that is not a socket (the pty that serves comm type 1).
TEST_F(SerialStartTest, AHandleThatIsNoConnectionOpensNoChannel) {
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  WriteFile("line.bin", "dog\r");
  const int file = open((dir + "/line.bin").c_str(), O_RDWR);
  ASSERT_GE(file, 0);
  struct Case {
    const char* what;
    int handle;
  };
  const Case cases[] = {
      {"a descriptor that is not open", 999},
      {"a pipe's read end", ends[0]},
      {"a pipe's write end", ends[1]},
      {"a regular file", file},
  };
  for (int commType : {1, 2}) {
    for (const Case& c : cases) {
      ResetDoorState();
      WriteFile("door32.sys", Door32(commType, c.handle));
      EXPECT_EQ(StartDoor(dir + "/door32.sys"), StartupNoChannel) << commType << ", " << c.what;
      EXPECT_EQ(Channel, nullptr);
    }
  }
  ResetDoorState();
  WriteFile("door32.sys", Door32(2, slave));
  EXPECT_EQ(StartDoor(dir + "/door32.sys"), StartupNoChannel) << "telnet on a pty";
  EXPECT_EQ(Channel, nullptr);
  // Nothing was written to any of them: a refused handle is left as it was.
  pollfd readable{ends[0], POLLIN, 0};
  EXPECT_EQ(poll(&readable, 1, 0), 0);
  struct stat info {};
  ASSERT_EQ(fstat(file, &info), 0);
  EXPECT_EQ(info.st_size, 4);
  pollfd fromLine{master, POLLIN, 0};
  EXPECT_EQ(poll(&fromLine, 1, 50), 0);
  for (int fd : {ends[0], ends[1], file}) close(fd);
}

TEST_F(SerialStartTest, AProgramWithoutTheSerialKindRefusesCommTypeOne) {
  Profile noSerial = LinuxProfile();
  noSerial.Channels.Serial = nullptr;
  SetActiveProfile(noSerial);
  WriteFile("door32.sys", Door32(1, slave));
  EXPECT_EQ(StartDoor(dir + "/door32.sys"), StartupNoChannel);
  EXPECT_EQ(Channel, nullptr);
  SetActiveProfile(LinuxProfile());
}

TEST_F(SerialStartTest, TheReaderIsChosenByTheArgumentAsTyped) {
  // Started in a folder whose name holds the marker: the typed name alone
  // decides.
  ASSERT_EQ(mkdir((dir + "/DOOR32.SYS.d").c_str(), 0700), 0);
  WriteFile("DOOR32.SYS.d/notes.txt", Door32(0, 0));
  SetDropFileDirectory(dir + "/DOOR32.SYS.d");
  EXPECT_EQ(StartDoor("notes.txt"), StartupUnknownType);
}

TEST_F(SerialStartTest, ARelativeDropFileIsTakenFromTheStartDirectory) {
  struct Case {
    const Profile& profile;
    const char* file;
    const char* argument;
  };
  const Case cases[] = {
      {LinuxProfile(), "door32.sys", "door32.sys"},
      // OS/2 upper-cases the typed path, not the directory it came from.
      {Os2Profile(), "DOOR32.SYS", "door32.sys"},
  };
  ASSERT_EQ(mkdir((dir + "/node1").c_str(), 0700), 0);
  for (const Case& c : cases) {
    ResetDoorState();
    InitDoorKit();
    SetActiveProfile(c.profile);
    WriteFile(std::string("node1/") + c.file, Door32(0, 0));
    SetDropFileDirectory(dir + "/node1");
    EXPECT_EQ(StartDoor(c.argument), StartupOk) << c.profile.Name;
    EXPECT_EQ(Door.Caller.Alias, Text("jo")) << c.profile.Name;
    unlink((dir + "/node1/" + c.file).c_str());
  }
  SetActiveProfile(LinuxProfile());
}

}  // namespace
}  // namespace slangor::testing
