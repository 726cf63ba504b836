// The door's own descriptors when the BBS left standard streams closed, and
// a telnet channel on something that is not a socket.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "comm/telnet.h"
#include "platform/process.h"
#include "platform/serial_device.h"
#include "platform/sockets.h"
#include "platform/text_file.h"
#include "platform/threads.h"

namespace slangor {
namespace {

using platform::StreamKind;

bool NoneOpenBelowThree() {
  for (int fd = 0; fd < 3; ++fd)
    if (fcntl(fd, F_GETFD) != -1) return false;
  return true;
}

// Runs in a child of its own with the three standard streams closed, as a
// BBS may start the door; the exit code is the number of the first check
// that failed, 0 when all held. Every descriptor the door makes here would
// take 0, 1 or 2 if nothing moved it.
[[noreturn]] void MakeOwnDescriptorsWithStandardStreamsClosed() {
  for (int fd = 0; fd < 3; ++fd) close(fd);
  int step = 0;
  auto check = [&step](bool held) {
    ++step;
    if (!held) _exit(step);
  };
  check(NoneOpenBelowThree());  // 1: nothing of the test runner's is left there

  platform::NoteStandardStreams();
  platform::CatchEndSignals();
  check(platform::EndRequestHandle() >= 3);  // 2
  platform::WakeDescriptor wake;
  check(wake.Valid() && wake.Handle() >= 3);  // 3
  platform::EventSignal signal;
  check(signal.Valid() && signal.Handle() >= 3);  // 4
  platform::TextFile screen;
  check(screen.Open(SLANGOR_DATA_DIR "/sl-scr.1"));  // 5
  // 6: no end of any pipe, and not the file, took a standard stream's number.
  check(NoneOpenBelowThree());

  // 7, 8: the end pipe and the wake still do their work where they are.
  raise(SIGTERM);
  pollfd end{platform::EndRequestHandle(), POLLIN, 0};
  check(poll(&end, 1, 5000) == 1 &&
        platform::PendingEndRequest() == platform::EndRequest::Terminate);
  wake.Trigger();
  pollfd woken{wake.Handle(), POLLIN, 0};
  check(poll(&woken, 1, 5000) == 1);

  // A library's file (here a pipe of the test's) now holds 0 and 1: the
  // streams the BBS left are still the ones judged.
  int streams[2];
  check(pipe(streams) == 0 && streams[0] == 0 && streams[1] == 1);  // 9
  check(platform::StandardInputKind() == StreamKind::Closed);       // 10
  check(!platform::StandardOutputOpen());                           // 11

  // 12: the serial device's copies of a stream pair stay off number 2.
  auto device = platform::OpenStreamPair(streams[0], streams[1]);
  check(device != nullptr && fcntl(2, F_GETFD) == -1);
  _exit(0);
}

TEST(OwnDescriptorsDeathTest, NeverTakeAStandardStreamsNumber) {
  // A child started afresh, so that the end pipe is made in it and not
  // inherited from an earlier test of this process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(MakeOwnDescriptorsWithStandardStreamsClosed(), ::testing::ExitedWithCode(0), "");
}

TEST(SocketHandleTest, OnlyAnOpenSocketIsOne) {
  int sockets[2], ends[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sockets), 0);
  ASSERT_EQ(pipe(ends), 0);
  const int file = open(SLANGOR_DATA_DIR "/sl-scr.1", O_RDONLY);
  const int device = open("/dev/null", O_RDWR);
  const int closed = dup(ends[0]);
  close(closed);
  struct Case {
    const char* what;
    int handle;
    bool socket;
  };
  const Case cases[] = {
      {"a connected socket", sockets[0], true},
      {"a pipe's read end", ends[0], false},
      {"a pipe's write end", ends[1], false},
      {"a regular file", file, false},
      {"a device", device, false},
      {"a closed descriptor", closed, false},
      {"no descriptor", -1, false},
  };
  for (const Case& c : cases) EXPECT_EQ(platform::IsSocketHandle(c.handle), c.socket) << c.what;
  for (int fd : {sockets[0], sockets[1], ends[0], ends[1], file, device}) close(fd);
}

bool WaitFor(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

TelnetChannel* g_channel = nullptr;
void ReceiveWorker(void*) { g_channel->ReceiveLoop(nullptr); }
void SendWorker(void*) { g_channel->SendLoop(nullptr); }

std::unique_ptr<TelnetChannel> NewChannel() {
  auto channel = std::make_unique<TelnetChannel>();
  g_channel = channel.get();
  channel->SetWorkers(ReceiveWorker, SendWorker);
  channel->KeepOpen = true;
  return channel;
}

TEST(TelnetOnNoSocketTest, APipeOrAFileIsRefusedAndLeftUntouched) {
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  char path[] = "/tmp/slangor-telnet-XXXXXX";
  const int file = mkstemp(path);
  ASSERT_GE(file, 0);
  unlink(path);
  for (int handle : {ends[1], file}) {
    auto channel = NewChannel();
    channel->OpenOnHandle(handle);
    EXPECT_FALSE(channel->OpenedOk()) << handle;
    EXPECT_FALSE(channel->WorkersRunning) << handle;
  }
  g_channel = nullptr;
  // Not even the announcements went out.
  pollfd readable{ends[0], POLLIN, 0};
  EXPECT_EQ(poll(&readable, 1, 0), 0);
  struct stat info {};
  ASSERT_EQ(fstat(file, &info), 0);
  EXPECT_EQ(info.st_size, 0);
  for (int fd : {ends[0], ends[1], file}) close(fd);
}

// The door's end can no longer send (shut for writing) while the caller's
// end stays open, so no receive ever notices: only the failed send can end
// the call, and it must, rather than leave the door waiting for room.
TEST(TelnetOnNoSocketTest, ASendThatCanNeverWorkDropsTheCarrier) {
  int ends[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
  auto channel = NewChannel();
  channel->OpenOnHandle(ends[0]);
  ASSERT_TRUE(channel->OpenedOk());
  uint8_t announcements[6];
  ASSERT_EQ(read(ends[1], announcements, sizeof announcements), 6);
  ASSERT_EQ(shutdown(ends[0], SHUT_WR), 0);
  EXPECT_TRUE(channel->Carrier());
  EXPECT_TRUE(channel->SendChar('x'));
  EXPECT_TRUE(WaitFor([&] { return !channel->Carrier(); }));
  EXPECT_EQ(
      channel->ErrorText.str().rfind("Error in communications(3), #" + std::to_string(EPIPE), 0),
      0u)
      << channel->ErrorText.str();
  EXPECT_TRUE(WaitFor([&] { return channel->ReceiveDone->IsSet() && channel->SendDone->IsSet(); }));
  channel.reset();
  g_channel = nullptr;
  close(ends[0]);
  close(ends[1]);
}

}  // namespace
}  // namespace slangor
