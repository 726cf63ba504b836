// How fast the door's output reaches a telnet caller: PrintText (by way of
// PrintLine, as the door pages its screen file) through the telnet channel to a loopback TCP socket
// read by another process, beside plain write() calls of the very same bytes, and PrintText to the
// local console alone (what the door spends before the channel).
//
//   telnet_output [screen file] [megabytes]
//
// The text is every line of the screen file (pipe codes and all), printed
// over and over; by default the sl-scr.1 beside the door, 4 MB of output.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "comm/channel_makers.h"
#include "comm/telnet.h"
#include "door/call_clock.h"
#include "door/door_kit.h"
#include "door/door_state.h"
#include "door/input.h"
#include "door/output.h"
#include "door/profile.h"
#include "door/startup.h"
#include "platform/console.h"
#include "platform/threads.h"
#include "profiles/profiles.h"

namespace {

double Now() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

double CpuSeconds() {
  rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "telnet_output: %s: %s\n", what, std::strerror(errno));
  std::exit(1);
}

bool ReadAll(int fd, void* data, size_t n) {
  auto* p = static_cast<char*>(data);
  while (n > 0) {
    ssize_t r = read(fd, p, n);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    p += r;
    n -= size_t(r);
  }
  return true;
}

bool WriteAll(int fd, const void* data, size_t n) {
  auto* p = static_cast<const char*>(data);
  while (n > 0) {
    ssize_t w = write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= size_t(w);
  }
  return true;
}

// The caller's end: a child process that connects to the listener, reads to
// the end of the stream and reports the byte count on a pipe; with keep set
// it also sends back every byte it read, after the count.
class Reader {
 public:
  // Returns the door's end of the connection.
  int Start(bool keep) {
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    if (listener < 0) Fail("socket");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) Fail("bind");
    socklen_t length = sizeof address;
    getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    if (listen(listener, 1) != 0) Fail("listen");
    int report[2];
    if (pipe(report) != 0) Fail("pipe");
    pid_ = fork();
    if (pid_ < 0) Fail("fork");
    if (pid_ == 0) {
      close(listener);
      close(report[0]);
      int fd = socket(AF_INET, SOCK_STREAM, 0);
      if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) _exit(2);
      std::vector<char> got;
      std::vector<char> area(1 << 16);
      uint64_t count = 0;
      for (;;) {
        ssize_t r = read(fd, area.data(), area.size());
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        count += uint64_t(r);
        if (keep) got.insert(got.end(), area.data(), area.data() + r);
      }
      WriteAll(report[1], &count, sizeof count);
      if (keep) WriteAll(report[1], got.data(), got.size());
      _exit(0);
    }
    close(report[1]);
    report_ = report[0];
    int door = accept(listener, nullptr, nullptr);
    if (door < 0) Fail("accept");
    close(listener);
    return door;
  }

  // Waits for the reader's count (and the bytes, if kept) and its end.
  uint64_t Finish(std::string* bytes) {
    uint64_t count = 0;
    if (!ReadAll(report_, &count, sizeof count)) Fail("reader report");
    if (bytes) {
      bytes->resize(count);
      if (count > 0 && !ReadAll(report_, &(*bytes)[0], count)) Fail("reader bytes");
    }
    close(report_);
    int status = 0;
    waitpid(pid_, &status, 0);
    return count;
  }

 private:
  pid_t pid_ = -1;
  int report_ = -1;
};

std::vector<slangor::Text> ScreenFileLines(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<slangor::Text> lines;
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty() && line[0] == '@') continue;
    lines.push_back(slangor::Text(line));
  }
  return lines;
}

std::string DefaultScreenFile(const char* argv0) {
  std::string self(argv0);
  std::string dir = self.find('/') == std::string::npos ? "." : self.substr(0, self.rfind('/'));
  for (const std::string& candidate :
       {dir + "/../sl-scr.1", dir + "/sl-scr.1", std::string("sl-scr.1")}) {
    std::ifstream probe(candidate);
    if (probe) return candidate;
  }
  return "sl-scr.1";
}

void Report(const char* what, uint64_t bytes, double seconds, double cpu) {
  std::printf("%-44s %9.2f MB/s  (%llu bytes in %.3f s, %.2f CPU s per MB)\n", what,
              double(bytes) / seconds / 1e6, static_cast<unsigned long long>(bytes), seconds,
              cpu / (double(bytes) / 1e6));
}

}  // namespace

int main(int argc, char** argv) {
  std::string path = argc > 1 ? argv[1] : DefaultScreenFile(argv[0]);
  double megabytes = argc > 2 ? std::atof(argv[2]) : 4.0;
  std::vector<slangor::Text> lines = ScreenFileLines(path);
  if (lines.empty()) {
    std::fprintf(stderr, "telnet_output: no lines in %s\n", path.c_str());
    return 1;
  }

  using namespace slangor;
  SetActiveProfile(LinuxProfile());
  platform::HeadlessConsole console;
  platform::InstallConsole(&console);
  platform::ConsoleWindow(1, 1, 80, 24);
  Door.Caller.CommType = 2;
  Door.Caller.Emulation = 1;
  // The door kit as a call has it: its hooks, a long call and a fresh key,
  // since output that waits for room runs the checks of the call.
  InitDoorKit();
  SetTimeLeft(1440);
  Door.CallClock.NextRefreshMs = UINT64_MAX;
  StartKeyWait();

  // One round of the screen file through PrintLine, as the door pages it;
  // rounds enough for about the output asked for (colour codes add more).
  auto round = [&lines] {
    for (const Text& line : lines) PrintLine(line);
  };
  uint64_t perRound = 0;
  for (const Text& line : lines) perRound += line.size() + 2;
  int rounds = int(megabytes * 1e6 / double(perRound));
  if (rounds < 1) rounds = 1;
  // A first round on the local console alone leaves the colours as every
  // later round leaves them, so each timed round sends the very same bytes.
  Door.Caller.IsLocal = true;
  round();

  // The channel: the door's PrintLine into the telnet channel's queue, its
  // sending worker onto the socket, the reader in another process.
  Reader reader;
  int door = reader.Start(true);
  Door.Caller.IsLocal = false;
  auto* channel = static_cast<TelnetChannel*>(NewTelnetChannel());
  channel->KeepOpen = true;
  Channel = channel;
  channel->OpenOnHandle(door);
  if (!channel->OpenedOk() || channel->InitFailed) {
    std::fprintf(stderr, "telnet_output: the channel did not open\n");
    return 1;
  }
  double t0 = Now(), c0 = CpuSeconds();
  for (int i = 0; i < rounds; ++i) round();
  channel->WaitUntilSent(nullptr);
  // WaitUntilSent may leave one byte queued; the count below wants them all.
  for (;;) {
    int32_t inFree, outFree, inUsed, outUsed;
    channel->GetBufferStatus(inFree, outFree, inUsed, outUsed);
    if (outUsed == 0 || !channel->Carrier()) break;
    platform::RealPauseMs(1);
  }
  Channel = nullptr;
  delete channel;  // stops the workers; the socket stays, as the BBS's would
  shutdown(door, SHUT_WR);
  std::string received;
  uint64_t channelBytes = reader.Finish(&received);
  double channelSeconds = Now() - t0;
  double channelCpu = CpuSeconds() - c0;
  close(door);
  // What the caller got, less the opening negotiation: the door's bytes.
  std::string stream = received.substr(received.size() >= 6 ? 6 : 0);

  // The local console alone, the same number of rounds.
  Door.Caller.IsLocal = true;
  t0 = Now();
  c0 = CpuSeconds();
  for (int i = 0; i < rounds; ++i) round();
  double localSeconds = Now() - t0;
  double localCpu = CpuSeconds() - c0;

  // Plain write() of the same bytes: one call per line of output, then in
  // 64 KiB pieces.
  std::vector<std::pair<size_t, size_t>> pieces;
  for (size_t start = 0; start < stream.size();) {
    size_t end = stream.find("\r\n", start);
    end = end == std::string::npos ? stream.size() : end + 2;
    pieces.emplace_back(start, end - start);
    start = end;
  }
  auto raw = [&stream](const std::vector<std::pair<size_t, size_t>>& parts, int repeat,
                       double& seconds, double& cpu) {
    Reader rawReader;
    int fd = rawReader.Start(false);
    int yes = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    double start = Now(), cpuStart = CpuSeconds();
    for (int i = 0; i < repeat; ++i) {
      for (const auto& part : parts) {
        if (!WriteAll(fd, stream.data() + part.first, part.second)) Fail("write");
      }
    }
    shutdown(fd, SHUT_WR);
    uint64_t got = rawReader.Finish(nullptr);
    seconds = Now() - start;
    cpu = CpuSeconds() - cpuStart;
    close(fd);
    return got;
  };
  double lineSeconds, lineCpu, bigSeconds, bigCpu;
  uint64_t lineBytes = raw(pieces, 1, lineSeconds, lineCpu);
  std::vector<std::pair<size_t, size_t>> big;
  for (size_t start = 0; start < stream.size(); start += 65536)
    big.emplace_back(start, std::min<size_t>(65536, stream.size() - start));
  // Large writes are so quick that one pass is too short to time well.
  const int bigRepeat = 100;
  uint64_t bigBytes = raw(big, bigRepeat, bigSeconds, bigCpu);

  std::printf("screen file %s: %zu lines a round, %d rounds, %zu lines of output\n", path.c_str(),
              lines.size(), rounds, pieces.size());
  Report("PrintLine -> TelnetChannel -> loopback reader", channelBytes, channelSeconds, channelCpu);
  Report("PrintLine -> local console only", stream.size(), localSeconds, localCpu);
  Report("write() per output line -> loopback reader", lineBytes, lineSeconds, lineCpu);
  Report("write() of 64 KiB pieces -> loopback reader", bigBytes, bigSeconds, bigCpu);
  // Every round prints the same lines in the same colours, so the caller must
  // have got one round's bytes over and over, none lost or doubled.
  const std::string opening("\xff\xfb\x01\xff\xfb\x00", 6);
  bool whole = received.compare(0, 6, opening) == 0 && stream.size() % size_t(rounds) == 0;
  const size_t roundBytes = stream.size() / size_t(rounds);
  for (int i = 1; whole && i < rounds; ++i)
    whole = stream.compare(size_t(i) * roundBytes, roundBytes, stream, 0, roundBytes) == 0;
  if (!whole || lineBytes != stream.size() || bigBytes != stream.size() * bigRepeat) {
    std::printf("the caller did not get every round whole: the figures are not comparable\n");
    return 1;
  }
  return 0;
}
