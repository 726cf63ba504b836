// A call on an inherited telnet socket, from the drop file to the end of the
// call, with the socket's other end playing the BBS and its caller.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include <string>
#include <thread>

#include "comm/channel.h"
#include "comm/queued_channel.h"
#include "door/input.h"
#include "door/startup.h"
#include "door/waits.h"
#include "platform/clock.h"
#include "tests/unit/test_support.h"

namespace slangor::testing {
namespace {

class TelnetStartTest : public DoorTest {
 protected:
  void SetUp() override {
    DoorTest::SetUp();
    // The door's end is fds[0], the caller's fds[1].
    ASSERT_TRUE(LoopbackConnection(fds[0], fds[1]));
  }
  void TearDown() override {
    DoorTest::TearDown();
    close(fds[0]);
    close(fds[1]);
  }
  // Reads what the door sent until it holds want or ten seconds pass.
  std::string ReadUntil(const std::string& want) {
    std::string got;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (got.find(want) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      pollfd p{fds[1], POLLIN, 0};
      if (poll(&p, 1, 10) <= 0) continue;
      char buf[512];
      ssize_t n = read(fds[1], buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got.append(buf, std::size_t(n));
    }
    return got;
  }
  int fds[2] = {-1, -1};
};

TEST_F(TelnetStartTest, TelnetCallerPlaysAndTheSocketStaysOpenForTheBbs) {
  WriteFile("door32.sys",
            "2\n" + std::to_string(fds[0]) + "\n38400\nBBS\n1\nJo Caller\njo\n10\n30\n1\n1\n");
  ASSERT_EQ(StartDoor(dir + "/door32.sys"), 0);
  ASSERT_NE(Channel, nullptr);
  EXPECT_EQ(console.RowText(25).substr(42, 8), "[TELNET]");
  EXPECT_EQ(ReadUntil(std::string("\xff\xfb\x01\xff\xfb\x00", 6)),
            std::string("\xff\xfb\x01\xff\xfb\x00", 6));

  // The caller's Enter comes as CR LF; the word prompt takes one line.
  ASSERT_EQ(write(fds[1], "dog\r\n", 5), 5);
  EXPECT_EQ(InputLine(CaseUpper, 8, "dgo", ""), Text("DOG"));
  EXPECT_EQ(ReadUntil("DOG\r\n"), "DOG\r\n");

  EXPECT_EQ(EndCode([] { EndProgram(0); }), 0);
  EXPECT_EQ(Channel, nullptr);
  // The door is gone, the socket is not: the BBS can still talk to its caller.
  ASSERT_EQ(write(fds[0], "bbs", 3), 3);
  EXPECT_EQ(ReadUntil("bbs"), "bbs");
}

TEST_F(TelnetStartTest, LastWordsReachTheCallerBeforeTheChannelGoes) {
  WriteFile("door32.sys",
            "2\n" + std::to_string(fds[0]) + "\n38400\nBBS\n1\nJo\njo\n10\n30\n1\n1\n");
  for (int round = 0; round < 20; ++round) {
    ResetDoorState();
    InitDoorKit();
    ASSERT_EQ(StartDoor(dir + "/door32.sys"), 0);
    // The caller reads all along, as a terminal does.
    std::string got;
    std::thread caller([&] { got = ReadUntil("minutes remaining.\r\n"); });
    // Plenty queued, then the end at once, as the time-up and inactivity
    // handlers do it.
    for (int i = 0; i < 40; ++i) PrintLine("|14filler line " + std::to_string(i));
    EXPECT_EQ(EndCode([] { TimeUp(); }), 0);
    caller.join();
    EXPECT_NE(got.find("filler line 39"), std::string::npos) << round;
    EXPECT_NE(got.find("minutes remaining.\r\n"), std::string::npos) << round;
  }
}

TEST_F(TelnetStartTest, CallerHangingUpEndsTheCall) {
  WriteFile("door32.sys",
            "2\n" + std::to_string(fds[0]) + "\n38400\nBBS\n1\nJo\njo\n10\n30\n1\n1\n");
  ASSERT_EQ(StartDoor(dir + "/door32.sys"), 0);
  platform::ConsoleGoto(1, 10);  // keep the message clear of the last scroll
  shutdown(fds[1], SHUT_RDWR);
  // The fake clock moves only while the door waits, so the real receiving
  // worker is given real time to see the end of the connection.
  clock.At(1, [] { usleep(200000); });
  EXPECT_EQ(EndCode([] { GetKey(); }), 0);
  EXPECT_NE(console.ScreenText().find("Connection lost."), std::string::npos);
}

// The Linux door's idle wait: no receiving worker runs, and the wait at a
// prompt watches the caller's socket itself, so that the key that ends it
// wakes the door's thread alone. The system clock's real wait, not the
// test clock's: it must end when the key comes, not at its time-out.
TEST_F(TelnetStartTest, TheIdleWaitWatchesTheSocketAndEndsWhenTheKeyComes) {
  WriteFile("door32.sys",
            "2\n" + std::to_string(fds[0]) + "\n38400\nBBS\n1\nJo\njo\n10\n30\n1\n1\n");
  ASSERT_EQ(StartDoor(dir + "/door32.sys"), 0);
  auto* channel = dynamic_cast<QueuedChannel*>(Channel);
  ASSERT_NE(channel, nullptr);
  EXPECT_EQ(channel->ReceiveThread, nullptr);
  EXPECT_EQ(Channel->InputArrived(), nullptr);
  EXPECT_EQ(Channel->InputDevice(), fds[0]);

  platform::WakeSources sources;
  ASSERT_EQ(WatchCallerInput(sources), CallerWatch::Watching);
  EXPECT_EQ(sources.Device, fds[0]);
  std::thread caller([this] {
    usleep(50000);
    EXPECT_EQ(write(fds[1], "k", 1), 1);
  });
  const auto began = std::chrono::steady_clock::now();
  platform::SystemClock().WaitForEvent(20000, sources);
  const auto waited = std::chrono::steady_clock::now() - began;
  caller.join();
  // A bound far from both: the wait ends at the key, some 50 ms in, and
  // never runs out its 20 s.
  EXPECT_LT(waited, std::chrono::seconds(10));
  // The key still lies in the socket: the watch does not look there, and a
  // wait on it again ends at once instead of sleeping past the key.
  ASSERT_EQ(WatchCallerInput(sources), CallerWatch::Watching);
  const auto again = std::chrono::steady_clock::now();
  platform::SystemClock().WaitForEvent(20000, sources);
  EXPECT_LT(std::chrono::steady_clock::now() - again, std::chrono::seconds(10));
  ASSERT_TRUE(Channel->CharAvailable());
  EXPECT_EQ(WatchCallerInput(sources), CallerWatch::Ready);
  EXPECT_EQ(Channel->GetChar(), 'k');
}

// Some BBS packages write comm type 0 (local) for every call and relay the
// caller through the door's standard streams, with the caller's socket on
// line 2: that terminal is the caller's, so the call is a remote one played
// on standard input. A true local call keeps the sysop's keyboard.
TEST_F(TelnetStartTest, ALocalDropFileNamingAConnectedSocketIsARemoteCall) {
  const int unconnected = socket(AF_INET, SOCK_STREAM, 0);
  int pipeEnds[2];
  ASSERT_GE(unconnected, 0);
  ASSERT_EQ(pipe(pipeEnds), 0);
  struct Case {
    const char* name;
    std::string argument;
    int line2;
    bool remote;
  };
  const Case cases[] = {
      {"a connected socket", "door32.sys", fds[0], true},
      {"a socket nobody is on", "door32.sys", unconnected, false},
      {"a pipe", "door32.sys", pipeEnds[0], false},
      {"no open handle", "door32.sys", 999, false},
      {"the local switch", "-L", 0, false},
  };
  // Standard input is the caller's socket, as the BBS relays it.
  const int savedInput = dup(0);
  ASSERT_EQ(dup2(fds[0], 0), 0);
  platform::NoteStandardStreams();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetDoorState();
    InitDoorKit();
    WriteFile("door32.sys",
              "0\n" + std::to_string(c.line2) + "\n38400\nBBS\n1\nJo\njo\n10\n30\n1\n1\n");
    console.Type("Sysop\r");
    ASSERT_EQ(StartDoor(c.argument == "-L" ? Text("LOCAL") : Text(dir + "/" + c.argument)), 0);
    EXPECT_EQ(Door.Caller.IsLocal, !c.remote);
    EXPECT_EQ(Channel != nullptr, c.remote);
    if (c.remote) {
      // Telnet on standard input, the door's terminal no sysop's console.
      EXPECT_EQ(Channel->GetHandle(), 0);
      EXPECT_EQ(ReadUntil(std::string("\xff\xfb\x01", 3)),
                std::string("\xff\xfb\x01\xff\xfb\x00", 6));
      EXPECT_EQ(console.RowText(25).substr(42, 8), "[TELNET]");
    }
  }
  ResetDoorState();
  ASSERT_EQ(dup2(savedInput, 0), 0);
  close(savedInput);
  platform::NoteStandardStreams();
  close(unconnected);
  close(pipeEnds[0]);
  close(pipeEnds[1]);
}

}  // namespace
}  // namespace slangor::testing
