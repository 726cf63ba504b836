// The telnet channel: its byte rules as pure functions, then the channel
// itself over a real socket pair, with the test playing the telnet client.
#include "comm/telnet.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/sockets.h"
#include "tests/unit/test_sockets.h"
#include "tests/unit/wait_for.h"

namespace slangor {
namespace {

using Bytes = std::vector<uint8_t>;
using testing::Form;
using testing::Held;
using testing::kForms;
using testing::NoDelay;
using testing::PeerClose;
using testing::PeerReadable;
using testing::PeerReceive;
using testing::PeerSend;
using testing::SetHeld;
using testing::TcpPair;
using testing::WaitFor;
using testing::WriteAll;
using Clock = std::chrono::steady_clock;

const Bytes kAnnouncements = {0xFF, 0xFB, 0x01, 0xFF, 0xFB, 0x00};

// ---- The byte rules -------------------------------------------------------

struct FilterRun {
  Bytes data;
  Bytes replies;
};

// Runs the filter over the chunks as successive receives, in place as the
// channel does.
FilterRun Filter(const std::vector<Bytes>& chunks) {
  TelnetFilterState state;
  FilterRun run;
  for (Bytes chunk : chunks) {
    const int32_t kept =
        TelnetFilterBytes(state, chunk.data(), int32_t(chunk.size()), chunk.data(),
                          [&](uint8_t command, uint8_t option) {
                            run.replies.insert(run.replies.end(), {0xFF, command, option});
                          });
    run.data.insert(run.data.end(), chunk.begin(), chunk.begin() + kept);
  }
  return run;
}

struct FilterCase {
  const char* name;
  std::vector<Bytes> chunks;
  Bytes data;
  Bytes replies;
};

const std::vector<FilterCase>& FilterCases() {
  static const std::vector<FilterCase> cases = {
      {"doubled 255 is one data byte", {{0x41, 0xFF, 0xFF, 0x42}}, {0x41, 0xFF, 0x42}, {}},
      {"DO echo answers the door's offer: no reply", {{0xFF, 0xFD, 0x01}}, {}, {}},
      {"DO suppress-go-ahead is accepted: the door sends no GA",
       {{0xFF, 0xFD, 0x03}},
       {},
       {0xFF, 0xFB, 0x03}},
      {"DONT binary declines the door's offer: no reply", {{0xFF, 0xFE, 0x00}}, {}, {}},
      {"DONT an option that is off: no reply", {{0xFF, 0xFE, 0x05}}, {}, {}},
      {"WILL terminal type is refused and takes its option with it",
       {{0x41, 0xFF, 0xFB, 0x18, 0x42}},
       {0x41, 0x42},
       {0xFF, 0xFE, 0x18}},
      {"WONT of an option that is off takes its option, no reply",
       {{0x41, 0xFF, 0xFC, 0x51}},
       {0x41},
       {}},
      {"IAC WILL | option", {{0x41, 0xFF, 0xFB}, {0x51, 0x42}}, {0x41, 0x42}, {0xFF, 0xFE, 0x51}},
      {"WILL with 255 for option", {{0xFF, 0xFB, 0xFF, 0x41}}, {0x41}, {0xFF, 0xFE, 0xFF}},
      {"WILL binary is accepted: the door reads eight-bit keys",
       {{0xFF, 0xFB, 0x00}},
       {},
       {0xFF, 0xFD, 0x00}},
      {"NOP between letters vanishes", {{0x41, 0xFF, 0xF1, 0x42}}, {0x41, 0x42}, {}},
      {"IAC | DO 03", {{0x41, 0xFF}, {0xFD, 0x03, 0x42}}, {0x41, 0x42}, {0xFF, 0xFB, 0x03}},
      {"IAC DO | 03", {{0x41, 0xFF, 0xFD}, {0x03, 0x42}}, {0x41, 0x42}, {0xFF, 0xFB, 0x03}},
      {"IAC | IAC", {{0x41, 0xFF}, {0xFF, 0x42}}, {0x41, 0xFF, 0x42}, {}},
      {"IAC | NOP", {{0x41, 0xFF}, {0xF1, 0x42}}, {0x41, 0x42}, {}},
      {"IAC | DO | 03", {{0xFF}, {0xFD}, {0x03}}, {}, {0xFF, 0xFB, 0x03}},
      {"IAC | WILL | 1F", {{0xFF}, {0xFB}, {0x1F}}, {}, {0xFF, 0xFE, 0x1F}},
      {"IAC | DONT | 03 for an option that is off", {{0xFF}, {0xFE}, {0x03}}, {}, {}},
      {"two requests in a row",
       {{0xFF, 0xFD, 0x18, 0xFF, 0xFD, 0x1F}},
       {},
       {0xFF, 0xFC, 0x18, 0xFF, 0xFC, 0x1F}},
      // Enter's pairs are data here: the key fetch makes one Enter of them.
      {"CR LF passes", {{0x0D, 0x0A, 0x43}}, {0x0D, 0x0A, 0x43}, {}},
      {"CR NUL passes", {{0x0D, 0x00, 0x43}}, {0x0D, 0x00, 0x43}, {}},
      {"CR | LF", {{0x41, 0x0D}, {0x0A, 0x43}}, {0x41, 0x0D, 0x0A, 0x43}, {}},
      {"CR | NUL", {{0x41, 0x0D}, {0x00, 0x43}}, {0x41, 0x0D, 0x00, 0x43}, {}},
      {"lone LF and NUL pass", {{0x41, 0x0A, 0x00, 0x42}}, {0x41, 0x0A, 0x00, 0x42}, {}},
      {"CR IAC NOP LF: the command goes, the rest stays",
       {{0x0D, 0xFF, 0xF1, 0x0A}},
       {0x0D, 0x0A},
       {}},
      {"CR CR LF keeps both CRs", {{0x0D, 0x0D, 0x0A}}, {0x0D, 0x0D, 0x0A}, {}},
      {"LF after a 255 after CR passes", {{0x0D, 0xFF, 0xFF, 0x0A}}, {0x0D, 0xFF, 0x0A}, {}},
      // Window size 81 x 13: its 0x51 and 0x0D are no "Q" and Enter.
      {"window size goes whole",
       {{0x41, 0xFF, 0xFA, 0x1F, 0x00, 0x51, 0x00, 0x0D, 0xFF, 0xF0, 0x42}},
       {0x41, 0x42},
       {}},
      {"terminal type goes whole",
       {{0xFF, 0xFA, 0x18, 0x00, 'x', 't', 'e', 'r', 'm', 0xFF, 0xF0}},
       {},
       {}},
      {"IAC IAC inside is no end",
       {{0xFF, 0xFA, 0x1F, 0xFF, 0xFF, 0xF0, 0x0D, 0xFF, 0xF0, 0x41}},
       {0x41},
       {}},
      {"split inside",
       {{0x41, 0xFF, 0xFA, 0x1F, 0x00}, {0x50, 0x00}, {0x18, 0xFF}, {0xF0, 0x42}},
       {0x41, 0x42},
       {}},
      {"unterminated stays out across receives",
       {{0xFF, 0xFA, 0x18}, {'a', 'b'}, {'c', 0x0D}},
       {},
       {}},
      {"IAC and a command inside ends it, the command counts",
       {{0xFF, 0xFA, 0x1F, 0x00, 0xFF, 0xFD, 0x03, 0x41}},
       {0x41},
       {0xFF, 0xFB, 0x03}},
      {"SE alone is a two-byte command", {{0x41, 0xFF, 0xF0, 0x42}}, {0x41, 0x42}, {}},
  };
  return cases;
}

TEST(TelnetFilterTest, TableOfReceives) {
  for (const FilterCase& c : FilterCases()) {
    SCOPED_TRACE(c.name);
    const FilterRun run = Filter(c.chunks);
    EXPECT_EQ(run.data, c.data);
    EXPECT_EQ(run.replies, c.replies);
  }
}

TEST(TelnetFilterTest, AnyCutGivesTheSameResultAsOneReceive) {
  // Every 255 fore and aft, so that each cut lands next to a command byte.
  const Bytes stream = {0x41, 0xFF, 0xFD, 0x03, 0x0D, 0x0A, 0xFF, 0xFF, 0x42, 0xFF, 0xFE,
                        0x07, 0x0D, 0x00, 0xFF, 0xF1, 0x43, 0xFF, 0xFB, 0x18, 0x44, 0xFF,
                        0xFA, 0x1F, 0x00, 0x50, 0xFF, 0xFF, 0x18, 0xFF, 0xF0, 0x45};
  const FilterRun whole = Filter({stream});
  EXPECT_EQ(whole.data, (Bytes{0x41, 0x0D, 0x0A, 0xFF, 0x42, 0x0D, 0x00, 0x43, 0x44, 0x45}));
  EXPECT_EQ(whole.replies, (Bytes{0xFF, 0xFB, 0x03, 0xFF, 0xFE, 0x18}));
  for (std::size_t cut = 1; cut < stream.size(); ++cut) {
    SCOPED_TRACE(cut);
    const FilterRun split = Filter({Bytes(stream.begin(), stream.begin() + long(cut)),
                                    Bytes(stream.begin() + long(cut), stream.end())});
    EXPECT_EQ(split.data, whole.data);
    EXPECT_EQ(split.replies, whole.replies);
  }
}

TEST(TelnetFilterTest, EachByteItsOwnReceive) {
  const Bytes stream = {0x41, 0xFF, 0xFA, 0x18, 0x00, 'x',  0xFF, 0xFF, 0xFF,
                        0xF0, 0xFF, 0xFD, 0x05, 0xFF, 0xFB, 0x01, 0x42};
  std::vector<Bytes> bytes;
  for (uint8_t b : stream) bytes.push_back({b});
  const FilterRun run = Filter(bytes);
  EXPECT_EQ(run.data, (Bytes{0x41, 0x42}));
  EXPECT_EQ(run.replies, (Bytes{0xFF, 0xFC, 0x05, 0xFF, 0xFE, 0x01}));
}

TEST(TelnetFilterTest, AnOverlongSubnegotiationGivesWayToData) {
  // Exactly the limit is still a subnegotiation; one byte more and the
  // bytes from there on are the caller's keys again.
  Bytes atLimit = {0xFF, 0xFA};
  atLimit.insert(atLimit.end(), std::size_t(TelnetSubnegotiationLimit - 2), 'x');
  atLimit.insert(atLimit.end(), {0xFF, 0xF0, 0x41});
  EXPECT_EQ(Filter({atLimit}).data, (Bytes{0x41}));

  Bytes overLimit = {0xFF, 0xFA};
  overLimit.insert(overLimit.end(), std::size_t(TelnetSubnegotiationLimit), 'x');
  overLimit.insert(overLimit.end(), {'Q', 0x0D});
  EXPECT_EQ(Filter({overLimit}).data, (Bytes{'Q', 0x0D}));
  // Cut into receives, the bound is the same.
  std::vector<Bytes> pieces;
  for (std::size_t at = 0; at < overLimit.size(); at += 7)
    pieces.emplace_back(overLimit.begin() + long(at),
                        overLimit.begin() + long(std::min(at + 7, overLimit.size())));
  EXPECT_EQ(Filter(pieces).data, (Bytes{'Q', 0x0D}));
}

// Both sides of each option and the replies to DO and DONT (the door's
// side) and to WILL and WONT (the client's), step by step from the opening
// (echo and binary offered by the door, everything else off on both sides).
TEST(TelnetFilterTest, RepliesFollowTheOptionState) {
  constexpr uint8_t Do = TelnetDo, Dont = TelnetDont, Will = TelnetWill, Wont = TelnetWont;
  constexpr uint8_t Naws = 31, Ttype = 24, NewEnviron = 39, Unknown = 200;
  struct Step {
    uint8_t command;
    uint8_t option;
    uint8_t reply;  // 0: none
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {"offered, DO: accepted without a word, then in force",
       {{Do, 1, 0}, {Do, 1, 0}, {Dont, 1, Wont}, {Dont, 1, 0}, {Do, 1, Will}}},
      {"offered, DONT: declined without a word, then off",
       {{Dont, 0, 0}, {Dont, 0, 0}, {Do, 0, Will}, {Do, 0, 0}}},
      {"off and unwanted: DO refused, DONT not answered",
       {{Dont, 5, 0}, {Do, 5, Wont}, {Dont, 5, 0}, {Do, 5, Wont}}},
      {"suppress-go-ahead, off: DO accepted once, then in force until DONT",
       {{Do, 3, Will}, {Do, 3, 0}, {Dont, 3, Wont}, {Dont, 3, 0}, {Do, 3, Will}}},
      {"client offers window size: refused, its WONT then not answered",
       {{Will, Naws, Dont}, {Wont, Naws, 0}}},
      {"client offers terminal type: refused", {{Will, Ttype, Dont}, {Wont, Ttype, 0}}},
      {"client offers environment: refused", {{Will, NewEnviron, Dont}}},
      {"client offers an option nobody knows: refused", {{Will, Unknown, Dont}}},
      {"client's WONT of what is off: no reply", {{Wont, Naws, 0}, {Wont, 0, 0}, {Wont, 1, 0}}},
      {"client offers binary: accepted once, its stop agreed to once",
       {{Will, 0, Do}, {Will, 0, 0}, {Wont, 0, Dont}, {Wont, 0, 0}}},
      {"the client's side does not touch the door's",
       {{Will, 1, Dont}, {Do, 1, 0}, {Do, 1, 0}, {Dont, 1, Wont}}},
      {"a client repeating WILL runs dry",
       {{Will, Naws, Dont},
        {Will, Naws, Dont},
        {Will, Naws, Dont},
        {Will, Naws, Dont},
        {Will, Naws, 0},
        {Will, Naws, 0}}},
      {"one bound an option for both sides",
       {{Do, Ttype, Wont},
        {Will, Ttype, Dont},
        {Do, Ttype, Wont},
        {Will, Ttype, Dont},
        {Will, Ttype, 0},
        {Do, Ttype, 0}}},
      {"binary flip-flopped by the client runs dry",
       {{Will, 0, Do},
        {Wont, 0, Dont},
        {Will, 0, Do},
        {Wont, 0, Dont},
        {Will, 0, 0},
        {Wont, 0, 0},
        {Will, 0, 0}}},
      {"a peer that answers every reply with a new request runs dry",
       {{Do, 24, Wont}, {Do, 24, Wont}, {Do, 24, Wont}, {Do, 24, Wont}, {Do, 24, 0}, {Do, 24, 0}}},
      {"flip-flopping echo runs dry too, and a stop is still kept",
       {{Do, 1, 0},
        {Dont, 1, Wont},
        {Do, 1, Will},
        {Dont, 1, Wont},
        {Do, 1, Will},
        {Dont, 1, 0},
        {Do, 1, 0},
        {Dont, 1, 0}}},
      {"option 255 is an option like any other", {{Do, 255, Wont}, {Dont, 255, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TelnetFilterState state;
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      SCOPED_TRACE(i);
      const Step& step = c.steps[i];
      const bool doorSide = step.command == Do || step.command == Dont;
      EXPECT_EQ(doorSide ? state.Answer(step.command, step.option)
                         : state.AnswerPeer(step.command, step.option),
                step.reply);
    }
  }
}

TEST(TelnetEscapeTest, DoublesEvery255) {
  const std::vector<std::pair<Bytes, Bytes>> cases = {
      {{}, {}},
      {{0x41, 0xFF, 0x42}, {0x41, 0xFF, 0xFF, 0x42}},
      {{0xFF, 0xFF}, {0xFF, 0xFF, 0xFF, 0xFF}},
      {{0x0D, 0x0A, 0x00, 0xFE}, {0x0D, 0x0A, 0x00, 0xFE}},
  };
  for (const auto& c : cases) {
    Bytes out(c.first.size() * 2 + 1, 0xEE);
    const int32_t m = TelnetEscape(c.first.data(), int32_t(c.first.size()), out.data());
    out.resize(std::size_t(m));
    EXPECT_EQ(out, c.second);
  }
}

TEST(TelnetEscapeTest, SentBytesCountOnlyWholeSourceBytesAndOweACutHalf) {
  struct Case {
    Bytes source;
    int32_t sent;
    int32_t taken;
    bool owed;
  };
  const Bytes abc = {0x41, 0xFF, 0x42};  // goes out as 41 FF FF 42
  const Case cases[] = {
      {abc, 4, 3, false},   {abc, 3, 2, false},         {abc, 2, 2, true},
      {abc, 1, 1, false},   {abc, 0, 0, false},         {abc, -1, 0, false},
      {{0xFF}, 1, 1, true}, {{0xFF, 0xFF}, 3, 2, true}, {{}, 0, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sent);
    bool owed = !c.owed;
    EXPECT_EQ(TelnetSentSourceBytes(c.source.data(), int32_t(c.source.size()), c.sent, owed),
              c.taken);
    EXPECT_EQ(owed, c.owed);
  }
}

// ---- The channel over a socket --------------------------------------------

// As the door's worker procedures do: forward to the one open channel.
CommChannel* g_channel = nullptr;
void ReceiveWorker(void* parameter) {
  static_cast<TelnetChannel*>(g_channel)->ReceiveLoop(parameter);
}
void SendWorker(void* parameter) { static_cast<TelnetChannel*>(g_channel)->SendLoop(parameter); }

// Reads exactly n bytes (fewer only when the connection ends or nothing
// comes for a long time), calling nudge between looks.
Bytes ReadExactly(int fd, std::size_t n, const std::function<void()>& nudge = nullptr) {
  Bytes got;
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  while (got.size() < n && Clock::now() < deadline) {
    if (nudge) nudge();
    if (!PeerReadable(fd, 1)) continue;
    uint8_t area[4096];
    const std::size_t want = std::min(sizeof area, n - got.size());
    const long r = PeerReceive(fd, area, want);
    if (r <= 0) break;
    got.insert(got.end(), area, area + r);
  }
  return got;
}

bool PeerSeesEnd(int fd) {
  if (!PeerReadable(fd, 10000)) return false;
  uint8_t byte;
  return PeerReceive(fd, &byte, 1) == 0;
}

std::pair<int, int> UnixPair() { return testing::StreamPair(); }

// One caller's connection: the door's end goes to a telnet channel opened
// as the door opens it, the peer's end stays with the test.
class Connection {
 public:
  // doorSends: the test's thread (the door's) sends what it queues itself
  // whenever no send is in flight; doorReceives: it receives itself, and no
  // receiving worker runs. Both: the Linux form.
  explicit Connection(std::pair<int, int> ends = UnixPair(), bool keepOpen = true,
                      bool doorSends = false, bool doorReceives = false)
      : door(ends.first), peer(ends.second) {
    channel = std::make_unique<TelnetChannel>();
    g_channel = channel.get();
    channel->SetWorkers(ReceiveWorker, SendWorker);
    channel->KeepOpen = keepOpen;
    channel->DoorSends = doorSends;
    channel->DoorReceives = doorReceives;
  }
  ~Connection() {
    channel.reset();
    g_channel = nullptr;
    if (door >= 0) PeerClose(door);
    if (peer >= 0) PeerClose(peer);
  }
  // Opens and takes the announcements off the wire.
  void Open() {
    channel->OpenOnHandle(door);
    ASSERT_TRUE(channel->OpenedOk());
    ASSERT_EQ(ReadExactly(peer, 6), kAnnouncements);
  }
  // Waits, nudging the worker as the door's key loop does, until at least
  // count bytes are queued for the door.
  bool WaitForInput(int32_t count) {
    return WaitFor([&] {
      channel->CharAvailable();
      return channel->InBuffer->Count() >= count;
    });
  }
  // Reads the peer's end while keeping the receiving side going, as the
  // door's key loop and its waits do: answers to requests come only after
  // a receive, and CharAvailable alone wakes nobody while input is queued
  // (nor, where the door's thread receives, looks at the socket).
  Bytes ReadPeer(std::size_t n) {
    return ReadExactly(peer, n, [this] {
      channel->CharAvailable();
      channel->TakeInput();
      channel->Carrier();
    });
  }
  Bytes TakeInput() {
    Bytes out(std::size_t(channel->InBuffer->Count()));
    int32_t got = 0;
    channel->ReadBlock(out.data(), int32_t(out.size()), got);
    out.resize(std::size_t(got));
    return out;
  }
  void Send(const Bytes& bytes) {
    int32_t written = 0;
    channel->SendBlock(bytes.data(), int32_t(bytes.size()), written);
    ASSERT_EQ(written, int32_t(bytes.size()));
  }
  // Looks at the channel as the door's key loop does, until the carrier is
  // gone.
  bool WaitForCarrierLoss() {
    return WaitFor([&] {
      channel->CharAvailable();
      return !channel->Carrier();
    });
  }

  int door;
  int peer;
  std::unique_ptr<TelnetChannel> channel;
};

TEST(TelnetChannelTest, AnnouncementsComeFirst) {
  Connection c;
  c.channel->OpenOnHandle(c.door);
  ASSERT_TRUE(c.channel->OpenedOk());
  EXPECT_TRUE(TelnetChannel::SocketLibraryStarted);
  EXPECT_TRUE(c.channel->SendChar('A'));
  Bytes expected = kAnnouncements;
  expected.push_back('A');
  EXPECT_EQ(ReadExactly(c.peer, 7), expected);
  EXPECT_EQ(c.channel->GetHandle(), c.door);
}

TEST(TelnetChannelTest, OutgoingBytesAreEscaped) {
  const std::vector<std::pair<Bytes, Bytes>> cases = {
      {{0x41, 0xFF, 0x42}, {0x41, 0xFF, 0xFF, 0x42}},
      {{0xFF}, {0xFF, 0xFF}},
      {{0x0D, 0x0A, 0x00, 0x0D}, {0x0D, 0x0A, 0x00, 0x0D}},
  };
  for (bool doorSends : {false, true})
    for (const auto& [queued, wire] : cases) {
      SCOPED_TRACE(doorSends ? "sent from the door's thread" : "sent by the worker");
      Connection c(UnixPair(), true, doorSends);
      c.Open();
      c.Send(queued);
      EXPECT_EQ(ReadExactly(c.peer, wire.size()), wire);
      // Nothing more than that: the next byte on the wire is the next one sent.
      EXPECT_TRUE(c.channel->SendChar('.'));
      EXPECT_EQ(ReadExactly(c.peer, 1), Bytes{'.'});
    }
}

// The table of receives again, this time over the socket. A chunk that
// gives data is seen by the door before the next is written, so that the
// cut really falls between two receives. A final DO of an option the door
// refuses acts as a fence: once its answer is back, everything before it has
// been filtered and queued (it also ends a subnegotiation left open).
TEST(TelnetChannelTest, IncomingBytesAreFilteredAcrossReceives) {
  const Bytes fence = {0xFF, 0xFD, 0x63};
  const Bytes fenceAnswer = {0xFF, 0xFC, 0x63};
  for (const Form& form : kForms)
    for (const FilterCase& fc : FilterCases()) {
      SCOPED_TRACE(fc.name);
      SCOPED_TRACE(form.name);
      Connection c(UnixPair(), true, form.doorSends, form.doorReceives);
      c.Open();
      int32_t seen = 0;
      for (std::size_t i = 0; i < fc.chunks.size(); ++i) {
        WriteAll(c.peer, fc.chunks[i]);
        if (i + 1 == fc.chunks.size()) break;
        // Wait for the data this chunk gives, if it gives any.
        const int32_t gives =
            int32_t(Filter({fc.chunks.begin(), fc.chunks.begin() + long(i) + 1}).data.size());
        if (gives > seen) {
          ASSERT_TRUE(c.WaitForInput(gives));
          seen = gives;
        } else {
          platform::RealPauseMs(20);
        }
      }
      WriteAll(c.peer, fence);
      Bytes answers = fc.replies;
      answers.insert(answers.end(), fenceAnswer.begin(), fenceAnswer.end());
      EXPECT_EQ(c.ReadPeer(answers.size()), answers);
      EXPECT_EQ(c.TakeInput(), fc.data);
    }
}

// The Linux form: the door's thread sends its blocks itself while the
// receiving worker queues answers to the peer's requests. Every answer
// reaches the peer whole, between two blocks and never inside one, and the
// door's bytes arrive in order, each once.
TEST(TelnetChannelTest, AnswersStayWholeAmongBytesTheDoorsThreadSends) {
  Connection c(UnixPair(), true, true);
  c.Open();
  constexpr int kOptions = 64;  // 0x40 to 0x7F, all refused
  Bytes data;
  for (int i = 0; data.size() < 200000; ++i) {
    char line[16];
    const int n = std::snprintf(line, sizeof line, "%07d\r\n", i);
    data.insert(data.end(), line, line + n);
  }
  Bytes wire;
  std::thread reader([&] { wire = ReadExactly(c.peer, data.size() + 3 * kOptions); });
  std::thread requests([&] {
    for (int option = 0x40; option < 0x40 + kOptions; ++option) {
      WriteAll(c.peer, Bytes{0xFF, 0xFD, uint8_t(option)});
      platform::RealPauseMs(1);
    }
  });
  for (std::size_t off = 0; off < data.size(); off += 700) {
    const std::size_t n = std::min<std::size_t>(700, data.size() - off);
    c.Send(Bytes(data.begin() + long(off), data.begin() + long(off + n)));
    if (off % 7000 == 0) platform::RealPauseMs(1);
  }
  requests.join();
  reader.join();
  ASSERT_EQ(wire.size(), data.size() + 3 * kOptions);
  Bytes gotData;
  std::vector<int> answered;
  for (std::size_t i = 0; i < wire.size();) {
    if (wire[i] != 0xFF) {
      gotData.push_back(wire[i++]);
      continue;
    }
    ASSERT_LE(i + 3, wire.size());
    EXPECT_EQ(wire[i + 1], 0xFC) << "at " << i;
    answered.push_back(wire[i + 2]);
    i += 3;
  }
  EXPECT_TRUE(gotData == data);
  ASSERT_EQ(int(answered.size()), kOptions);
  for (int k = 0; k < kOptions; ++k) EXPECT_EQ(answered[std::size_t(k)], 0x40 + k);
}

TEST(TelnetChannelTest, PeerCloseDropsTheCarrier) {
  for (const Form& form : kForms) {
    SCOPED_TRACE(form.name);
    Connection c(UnixPair(), true, form.doorSends, form.doorReceives);
    c.Open();
    uint8_t line = 0xAA, modem = 0;
    c.channel->GetModemStatus(line, modem);
    EXPECT_EQ(line, 0);
    EXPECT_EQ(modem, 0x88);

    PeerClose(c.peer);
    c.peer = -1;
    ASSERT_TRUE(c.WaitForCarrierLoss());
    c.channel->GetModemStatus(line, modem);
    EXPECT_EQ(line, 0);
    EXPECT_EQ(modem, 0x08);
    EXPECT_EQ(c.channel->GetSpeed(), 115200);
    EXPECT_EQ(c.channel->ErrorText.str().rfind("Error in communications(1), #", 0), 0u)
        << c.channel->ErrorText.str();
    // Still a queue: a send queues and returns, a read returns what is there.
    EXPECT_TRUE(c.channel->SendChar('x'));
    EXPECT_EQ(c.channel->GetChar(), 0);
    EXPECT_TRUE(c.channel->WorkersRunning);
  }
}

TEST(TelnetChannelTest, GetCharGivesZeroWhenThePeerLeavesBeforeSendingAnything) {
  for (const Form& form : kForms) {
    SCOPED_TRACE(form.name);
    Connection c(UnixPair(), true, form.doorSends, form.doorReceives);
    c.Open();
    std::thread leave([&c] {
      platform::RealPauseMs(20);
      testing::PeerShutdown(c.peer);
    });
    EXPECT_EQ(c.channel->GetChar(), 0);
    leave.join();
    EXPECT_FALSE(c.channel->Carrier());
  }
}

// A GetChar with nothing queued waits for the byte, whoever receives it.
TEST(TelnetChannelTest, GetCharWaitsForAByteThatComesLater) {
  for (const Form& form : kForms) {
    SCOPED_TRACE(form.name);
    Connection c(UnixPair(), true, form.doorSends, form.doorReceives);
    c.Open();
    std::thread later([&c] {
      platform::RealPauseMs(20);
      WriteAll(c.peer, {0xFF, 0xF1, 'k'});
    });
    EXPECT_EQ(c.channel->GetChar(), 'k');
    later.join();
    EXPECT_TRUE(c.channel->Carrier());
  }
}

TEST(TelnetChannelTest, ConnectionResetEndsBothWorkers) {
  for (const Form& form : kForms) {
    SCOPED_TRACE(form.name);
    Connection c(TcpPair(), true, form.doorSends, form.doorReceives);
    c.Open();
    ASSERT_TRUE(testing::ResetOnClose(c.peer));
    PeerClose(c.peer);
    c.peer = -1;
    ASSERT_TRUE(c.WaitForCarrierLoss());
#ifdef _WIN32
    // Wine closes a socket in order even with a zero linger time.
    if (c.channel->ErrorText.str().rfind("Error in communications(1), #", 0) == 0)
      GTEST_SKIP() << "the peer's close came as an orderly end, not a reset";
#endif
    const int32_t reset = testing::ConnectionResetCode();
    EXPECT_EQ(c.channel->ErrorText.str(), "Error in communications(2), #" + std::to_string(reset) +
                                              " / " + platform::SystemErrorText(reset).str());
    // Where the door's thread receives there is no receiving worker to end.
    EXPECT_TRUE(WaitFor([&] {
      return (form.doorReceives || c.channel->ReceiveDone->IsSet()) && c.channel->SendDone->IsSet();
    }));
    c.channel->StopWorkers();
    EXPECT_EQ(c.channel->AbandonedWorkers, 0);
  }
}

// A caller who stopped reading and then leaves, with the door's output
// waiting for room: the door must hear of it while it waits (the wait for
// room takes in input), or it would wait out the inactivity limit. An
// orderly end, so that only the receiving side can see it: the send side
// goes on taking bytes until its window is full.
TEST(TelnetChannelTest, TheCallersEndIsHeardWhileOutputWaitsForRoom) {
  for (const Form& form : kForms) {
    SCOPED_TRACE(form.name);
    auto ends = TcpPair();
    testing::SetSendBuffer(ends.first, 4096);
    Connection c(ends, true, form.doorSends, form.doorReceives);
    c.Open();
    const Bytes block(4096, 'p');
    ASSERT_TRUE(WaitFor([&] {
      if (c.channel->ReadyToSend(int32_t(block.size()))) c.Send(block);
      return !c.channel->ReadyToSend(int32_t(block.size()));
    })) << "the queue never filled";
    testing::PeerShutdownSending(c.peer);
    EXPECT_TRUE(WaitFor([&] {
      c.channel->TakeInput();
      return !c.channel->Carrier();
    }));
    EXPECT_EQ(c.channel->ErrorText.str().rfind("Error in communications(1), #", 0), 0u)
        << c.channel->ErrorText.str();
  }
}

// Splits what the door sent into its data and the 3-byte answers among it
// (the data the tests send holds no 255).
void SplitAnswers(const Bytes& wire, Bytes& data, Bytes& answers) {
  for (std::size_t i = 0; i < wire.size();) {
    if (wire[i] != 0xFF) {
      data.push_back(wire[i++]);
      continue;
    }
    const std::size_t n = std::min<std::size_t>(3, wire.size() - i);
    answers.insert(answers.end(), wire.begin() + long(i), wire.begin() + long(i + n));
    i += n;
  }
}

// While a page goes out the door's thread looks at no key, yet the peer's
// requests are answered: each block of the page handed to the sending
// worker is a look at the caller's side. Nothing else here takes input in.
TEST(TelnetChannelTest, RequestsAreAnsweredBetweenTheBlocksOfAPage) {
  for (const Form& form : kForms) {
    SCOPED_TRACE(form.name);
    Connection c(UnixPair(), true, form.doorSends, form.doorReceives);
    c.Open();
    for (uint8_t k = 0; k < 16; ++k) {
      SCOPED_TRACE(int(k));
      const uint8_t option = uint8_t(0x40 + k);
      WriteAll(c.peer, {0xFF, 0xFD, option});
      // Where the door's thread receives, the request waits in the socket
      // until the block is handed over.
      if (form.doorReceives) {
        ASSERT_TRUE(WaitFor([&] { return platform::SocketReadable(c.door) > 0; }));
      }
      const Bytes block(16384, uint8_t('a' + k));
      c.Send(block);
      Bytes data, answers;
      SplitAnswers(ReadExactly(c.peer, block.size() + 3), data, answers);
      EXPECT_TRUE(data == block);
      EXPECT_EQ(answers, (Bytes{0xFF, 0xFC, option}));
    }
  }
}

// Where the door's thread sends, a block that finds nothing queued leaves
// from the door's own buffer without entering the queue; a 255 to double,
// or a socket that takes only part of it, puts the rest behind it in the
// queue for the worker. Whichever way, the peer gets every byte once and in
// order.
TEST(TelnetChannelTest, BlocksWithNothingQueuedLeaveStraightFromTheDoorsThread) {
  struct Case {
    const char* name;
    int sendBuffer;  // 0: the socket's own
    std::vector<Bytes> blocks;
    bool neverQueued;
  };
  Bytes with255(16000, 'c');
  with255[7000] = 0xFF;
#ifdef _WIN32
  // The Win32 send that never waits takes a slice at a time (the socket's
  // mode is the BBS's): the rest of a block is queued behind it there.
  constexpr bool kTakenWhole = false;
#else
  constexpr bool kTakenWhole = true;
#endif
  const std::vector<Case> cases = {
      {"a page block the socket takes whole",
       0,
       {Bytes(16384, 'a'), Bytes(16384, 'b')},
       kTakenWhole},
      {"a block holding a 255", 0, {with255, Bytes(100, 'd')}, false},
      {"a socket that takes a part at a time",
       2048,
       {Bytes(16384, 'e'), Bytes(16384, 'f'), Bytes(300, 'g'), Bytes(16384, 'h')},
       false},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    auto ends = UnixPair();
    if (test.sendBuffer > 0) testing::SetSendBuffer(ends.first, test.sendBuffer);
    Connection c(ends, true, true, true);
    c.Open();
    Bytes expected;
    for (const Bytes& block : test.blocks)
      for (uint8_t b : block) {
        expected.push_back(b);
        if (b == 0xFF) expected.push_back(0xFF);
      }
    Bytes wire;
    std::thread reader([&] { wire = ReadExactly(c.peer, expected.size()); });
    for (const Bytes& block : test.blocks) {
      c.Send(block);
      if (test.neverQueued) {
        EXPECT_EQ(c.channel->OutBuffer->Count(), 0);
      }
    }
    reader.join();
    ASSERT_EQ(wire.size(), expected.size());
    EXPECT_TRUE(wire == expected) << "the bytes came changed, out of order or twice";
  }
}

// The peer types a long stream (text, doubled 255s, commands and requests,
// cut into receives anywhere) while the door's thread reads it and pages at
// the same time, and a reader takes everything the door sends. Every byte
// the caller typed reaches the door once and in order, every answer the
// filter gives reaches the peer whole and in order, and the page arrives
// intact around them.
TEST(TelnetChannelTest, EveryByteOnceAndInOrderWhileTheDoorReadsAndPages) {
  Bytes stream;
  for (int i = 0; stream.size() < 300000; ++i) {
    char word[16];
    const int n = std::snprintf(word, sizeof word, "%06d ", i);
    stream.insert(stream.end(), word, word + n);
    if (i % 7 == 0) stream.insert(stream.end(), {0xFF, 0xFF});
    if (i % 11 == 0) stream.insert(stream.end(), {0xFF, 0xF1});
    if (i % 13 == 0) stream.insert(stream.end(), {0xFF, 0xFD, uint8_t(0x40 + i % 64)});
    if (i % 17 == 0) stream.insert(stream.end(), {'\r', '\n'});
  }
  const FilterRun expected = Filter({stream});
  for (const Form& form : kForms) {
    SCOPED_TRACE(form.name);
    Connection c(UnixPair(), true, form.doorSends, form.doorReceives);
    c.Open();
    std::atomic<bool> paging{true};
    Bytes wire;
    std::thread reader([&] {
      uint8_t area[65536];
      while (paging.load() || PeerReadable(c.peer, 50)) {
        if (!PeerReadable(c.peer, 10)) continue;
        const long r = PeerReceive(c.peer, area, sizeof area);
        if (r <= 0) break;
        wire.insert(wire.end(), area, area + r);
      }
    });
    std::thread typist([&] {
      std::size_t at = 0;
      for (std::size_t cut = 1; at < stream.size(); cut = cut % 997 + 13) {
        const std::size_t n = std::min(cut, stream.size() - at);
        WriteAll(c.peer, Bytes(stream.begin() + long(at), stream.begin() + long(at + n)));
        at += n;
      }
    });
    Bytes got;
    std::size_t paged = 0;
    const Bytes block(6000, 'o');
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    while (got.size() < expected.data.size() && Clock::now() < deadline) {
      if (c.channel->CharAvailable()) {
        uint8_t area[300];
        int32_t n = 0;
        c.channel->ReadBlock(area, int32_t(std::min<int32_t>(c.channel->InBuffer->Count(), 300)),
                             n);
        got.insert(got.end(), area, area + n);
        continue;
      }
      if (c.channel->ReadyToSend(int32_t(block.size()))) {
        c.Send(block);
        paged += block.size();
      }
    }
    typist.join();
    // What is still queued goes out; then the reader ends.
    ASSERT_TRUE(WaitFor([&] {
      int32_t inFree, outFree, inUsed, outUsed;
      c.channel->GetBufferStatus(inFree, outFree, inUsed, outUsed);
      return outUsed == 0;
    }));
    platform::RealPauseMs(100);
    paging.store(false);
    reader.join();
    EXPECT_EQ(got.size(), expected.data.size());
    EXPECT_TRUE(got == expected.data) << "the caller's bytes came changed, lost or twice";
    Bytes data, answers;
    SplitAnswers(wire, data, answers);
    EXPECT_EQ(data.size(), paged);
    EXPECT_TRUE(data == Bytes(paged, 'o'));
    EXPECT_TRUE(answers == expected.replies)
        << answers.size() << " answer bytes, " << expected.replies.size() << " expected";
  }
}

// The input queue never holds more than its size, however much the caller
// sends; the rest waits in the socket and comes, in order, as the door
// reads.
TEST(TelnetChannelTest, TheInputQueueKeepsItsBound) {
  Bytes stream;
  for (int i = 0; stream.size() < 3 * std::size_t(ChannelBufferSize); ++i) {
    char word[16];
    const int n = std::snprintf(word, sizeof word, "%07d\n", i);
    stream.insert(stream.end(), word, word + n);
  }
  for (const Form& form : kForms) {
    SCOPED_TRACE(form.name);
    Connection c(UnixPair(), true, form.doorSends, form.doorReceives);
    c.Open();
    std::thread typist([&] { WriteAll(c.peer, stream); });
    const int32_t size = c.channel->InBuffer->Size;
    ASSERT_TRUE(WaitFor([&] {
      c.channel->TakeInput();
      return c.channel->InBuffer->Count() == size;
    }));
    for (int i = 0; i < 50; ++i) {
      c.channel->TakeInput();
      c.channel->CharAvailable();
      ASSERT_LE(c.channel->InBuffer->Count(), size);
    }
    Bytes got;
    while (got.size() < stream.size()) {
      if (!c.WaitForInput(1)) break;
      const Bytes part = c.TakeInput();
      got.insert(got.end(), part.begin(), part.end());
    }
    typist.join();
    EXPECT_TRUE(got == stream);
  }
}

// A purge forgets what the caller sent so far, whether a worker queued it
// or it still lay in the socket; a request among it is answered all the
// same, and what comes after the purge is kept.
TEST(TelnetChannelTest, APurgeForgetsWhatCameAndStillAnswersItsRequests) {
  for (const Form& form : kForms) {
    SCOPED_TRACE(form.name);
    Connection c(UnixPair(), true, form.doorSends, form.doorReceives);
    c.Open();
    WriteAll(c.peer, {'a', 'b', 0xFF, 0xFD, 0x63, 'c'});
    ASSERT_TRUE(WaitFor([&] {
      return form.doorReceives ? platform::SocketReadable(c.door) > 0
                               : c.channel->InBuffer->Count() == 3;
    }));
    c.channel->PurgeInput();
    EXPECT_EQ(c.channel->InBuffer->Count(), 0);
    WriteAll(c.peer, {'d'});
    EXPECT_EQ(c.channel->GetChar(), 'd');
    EXPECT_EQ(c.ReadPeer(3), (Bytes{0xFF, 0xFC, 0x63}));
  }
}

// A receiving worker that found the queue full sleeps until there is room
// again; a purge makes room, so the caller's next key must not wait for the
// worker's long timeout.
TEST(TelnetChannelTest, APurgeOfAFullQueueLetsTheNextKeyIn) {
  for (const Form& form : kForms) {
    SCOPED_TRACE(form.name);
    Connection c(UnixPair(), true, form.doorSends, form.doorReceives);
    c.Open();
    const int32_t size = c.channel->InBuffer->Size;
    WriteAll(c.peer, Bytes(std::size_t(size), 'a'));
    ASSERT_TRUE(WaitFor([&] {
      c.channel->TakeInput();
      return c.channel->InBuffer->Count() == size;
    }));
    c.channel->PurgeInput();
    WriteAll(c.peer, {'z'});
    EXPECT_TRUE(WaitFor([&] { return c.channel->CharAvailable(); }));
    EXPECT_EQ(c.channel->GetChar(), 'z');
  }
}

TEST(TelnetChannelTest, DestructionWithKeepOpenLeavesTheSocketToTheBbs) {
  Connection c;
  c.Open();
  c.channel.reset();
  WriteAll(c.peer, {'h', 'i'});
  EXPECT_EQ(ReadExactly(c.door, 2), (Bytes{'h', 'i'}));
  WriteAll(c.door, {'o', 'k'});
  EXPECT_EQ(ReadExactly(c.peer, 2), (Bytes{'o', 'k'}));
}

TEST(TelnetChannelTest, EchoesGoOutAtOnceAndTheBbsGetsItsSocketBackAsItWas) {
  Connection c(TcpPair());
  ASSERT_EQ(NoDelay(c.door), 0);
  c.Open();
  EXPECT_NE(NoDelay(c.door), 0);
  c.channel.reset();
  EXPECT_EQ(NoDelay(c.door), 0);
}

// While a page streams the socket holds part-filled packets back; once the
// output stops nothing stays held, so the page's last bytes (its prompt)
// are with the caller at once, not when the system gives up holding them.
// Whatever the page left, the BBS gets its socket back as it handed it
// over; one handed over holding is not left holding the door's echoes.
TEST(TelnetChannelTest, APageHeldBackIsAllWithTheCallerOnceTheOutputStops) {
  struct Case {
    const char* name;
    int foundHeld;
    bool endsHolding;  // the channel goes in the middle of the page
  };
  const Case cases[] = {
      {"a page that ends", 0, false},
      {"a page cut short by the end of the call", 0, true},
      {"a socket the BBS handed over holding", 1, false},
      {"a socket handed over holding, the page cut short", 1, true},
  };
  for (const Form& form : kForms)
    for (const Case& k : cases) {
      SCOPED_TRACE(form.name);
      SCOPED_TRACE(k.name);
      Connection c(TcpPair(), true, form.doorSends, form.doorReceives);
      if (Held(c.door) < 0) GTEST_SKIP() << "no socket setting to hold packets back";
      SetHeld(c.door, k.foundHeld);
      c.Open();
      EXPECT_EQ(Held(c.door), 0);
      // A key's echo holds nothing back.
      c.Send({'k'});
      c.channel->OutputPaused();
      EXPECT_EQ(Held(c.door), 0);
      EXPECT_EQ(ReadExactly(c.peer, 1), Bytes{'k'});

      // Three blocks of a page and its prompt: less than one full packet
      // of a loopback connection, so a socket still holding would keep
      // every byte of it.
      Bytes page;
      c.channel->OutputFollows();
      EXPECT_EQ(Held(c.door), 1);
      for (int b = 0; b < 4; ++b) {
        // The prompt last; a 255 in each block, doubled on the wire.
        Bytes block(b < 3 ? 12000 : 5, uint8_t('a' + b));
        block[std::size_t(b)] = 0xFF;
        c.Send(block);
        for (uint8_t byte : block) {
          page.push_back(byte);
          if (byte == 0xFF) page.push_back(byte);
        }
      }
      // Sent, wherever it went: what the worker sends it takes off the
      // queue only once the send is over.
      ASSERT_TRUE(WaitFor([&] { return c.channel->OutBuffer->Count() == 0; }));
      if (k.endsHolding) {
        c.channel.reset();
        EXPECT_EQ(Held(c.door), k.foundHeld);
        EXPECT_TRUE(ReadExactly(c.peer, page.size()) == page);
        continue;
      }
      c.channel->OutputPaused();
      EXPECT_EQ(Held(c.door), 0);
      // Everything is with the peer by now: nothing is left to wait for.
      Bytes got;
      uint8_t area[4096];
      while (PeerReadable(c.peer, 0)) {
        const long n = PeerReceive(c.peer, area, sizeof area);
        if (n <= 0) break;
        got.insert(got.end(), area, area + n);
      }
      EXPECT_EQ(got.size(), page.size());
      EXPECT_TRUE(got == page);
      c.channel.reset();
      EXPECT_EQ(Held(c.door), k.foundHeld);
    }
}

TEST(TelnetChannelTest, CloseAndDtrOffWithKeepOpenDoNothing) {
  Connection c;
  c.Open();
  c.channel->Close();
  c.channel->SetDtr(false);
  EXPECT_TRUE(c.channel->WorkersRunning);
  EXPECT_EQ(c.channel->GetHandle(), c.door);
  EXPECT_TRUE(c.channel->SendChar('x'));
  EXPECT_EQ(ReadExactly(c.peer, 1), Bytes{'x'});
  WriteAll(c.peer, {'y'});
  EXPECT_EQ(c.channel->GetChar(), 'y');
}

TEST(TelnetChannelTest, CloseWithoutKeepOpenEndsTheConnection) {
  Connection c(UnixPair(), /*keepOpen=*/false);
  c.Open();
  c.channel->Close();
  EXPECT_EQ(c.channel->GetHandle(), -1);
  EXPECT_FALSE(c.channel->WorkersRunning);
  EXPECT_TRUE(PeerSeesEnd(c.peer));
  c.door = -1;  // the channel closed it
}

TEST(TelnetChannelTest, StopIsPromptWhileBothWorkersWaitOnTheSocket) {
  auto ends = UnixPair();
  testing::SetSendBuffer(ends.first, 4096);
  Connection c(ends);
  c.Open();
  // The peer reads nothing: the sender ends up waiting for room...
  c.Send(Bytes(ChannelBufferSize, 'x'));
  ASSERT_TRUE(WaitFor([&] { return c.channel->OutBuffer->Count() < ChannelBufferSize; }));
  // ...and the receiver, forced to read, waits for data.
  EXPECT_TRUE(c.channel->Carrier());
  platform::RealPauseMs(30);

  const auto began = Clock::now();
  c.channel->StopWorkers();
  const auto took = Clock::now() - began;
  EXPECT_EQ(c.channel->AbandonedWorkers, 0);
  EXPECT_LT(took, std::chrono::milliseconds(900));  // sanity bound; the grace is never waited out
}

// With a tiny send buffer the socket takes the escaped stream in short
// pieces, and many of them end between the two halves of a doubled 255. The
// peer must still see exactly the escaped stream: no half sent twice, none
// lost.
TEST(TelnetChannelTest, ShortSendsInsideADoubled255LoseAndRepeatNothing) {
  const std::vector<std::pair<const char*, Bytes>> patterns = {
      {"all 255", Bytes(3 * ChannelBufferSize, 0xFF)},
      {"one letter, then 255s",
       [] {
         Bytes b(3 * ChannelBufferSize, 0xFF);
         b[0] = 'a';
         return b;
       }()},
      {"mixed",
       [] {
         Bytes b(3 * ChannelBufferSize);
         for (std::size_t i = 0; i < b.size(); ++i)
           b[i] = (i % 3 == 0 || i % 7 == 0) ? 0xFF : uint8_t(i % 200);
         return b;
       }()},
  };
  for (bool doorSends : {false, true})
    for (const auto& [name, source] : patterns) {
      SCOPED_TRACE(name);
      SCOPED_TRACE(doorSends ? "sent from the door's thread" : "sent by the worker");
      auto ends = UnixPair();
      testing::SetSendBuffer(ends.first, 2048);
      Connection c(ends, true, doorSends);
      c.Open();
      Bytes expected;
      for (uint8_t b : source) {
        expected.push_back(b);
        if (b == 0xFF) expected.push_back(0xFF);
      }
      Bytes wire;
      std::thread reader([&] { wire = ReadExactly(c.peer, expected.size()); });
      // Blocks small enough for the door's thread to send itself, in that form.
      const std::size_t block = doorSends ? std::size_t(QueuedChannel::DoorSendLimit) : 5000;
      for (std::size_t off = 0; off < source.size(); off += block) {
        const std::size_t n = std::min<std::size_t>(block, source.size() - off);
        c.Send(Bytes(source.begin() + long(off), source.begin() + long(off + n)));
      }
      reader.join();
      ASSERT_EQ(wire.size(), expected.size());
      EXPECT_TRUE(wire == expected);
      EXPECT_TRUE(c.channel->SendChar('.'));
      EXPECT_EQ(ReadExactly(c.peer, 1), Bytes{'.'});
    }
}

#ifndef _WIN32
void APurgeDuringASendLosesNothingUnpurgedAndSendsNothingTwice(bool doorSends) {
  // Small socket buffers: the queue stays full and the sending worker sits
  // in its wait with a copy of the queue in hand while the peer reads nothing.
  auto ends = TcpPair();
  const int small = 4096;
  setsockopt(ends.first, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  setsockopt(ends.second, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  Connection c(ends, true, doorSends);
  c.Open();
  // Numbered lines, so that a line lost or repeated shows in what arrives.
  Bytes stream;
  for (int i = 0; stream.size() < 3 * std::size_t(ChannelBufferSize); ++i) {
    char line[16];
    const int n = std::snprintf(line, sizeof line, "%08d\n", i);
    stream.insert(stream.end(), line, line + n);
  }
  std::size_t queued = 0;
  while (queued < stream.size() && c.channel->ReadyToSend(1)) {
    int32_t part = int32_t(std::min<std::size_t>(stream.size() - queued, 512));
    int32_t written = 0;
    c.channel->SendBlock(stream.data() + queued, part, written);
    queued += std::size_t(written);
    if (!c.channel->ReadyToSend(512)) platform::RealPauseMs(20);
  }
  ASSERT_FALSE(c.channel->ReadyToSend(ChannelBufferSize)) << "the queue never filled";
  c.channel->PurgeOutput();
  const std::string after = "AFTER THE PURGE";
  c.channel->SendString(Text(after));

  // Everything arrives now: a prefix of the stream, then the new text once.
  std::string got;
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  while (got.find(after) == std::string::npos && Clock::now() < deadline) {
    pollfd p{c.peer, POLLIN, 0};
    if (poll(&p, 1, 10) <= 0) continue;
    char area[65536];
    ssize_t r = recv(c.peer, area, sizeof area, 0);
    if (r <= 0) break;
    got.append(area, std::size_t(r));
  }
  // Nothing may follow the text.
  pollfd p{c.peer, POLLIN, 0};
  if (poll(&p, 1, 100) > 0) {
    char area[4096];
    ssize_t r = recv(c.peer, area, sizeof area, MSG_DONTWAIT);
    if (r > 0) got.append(area, std::size_t(r));
  }
  const std::size_t at = got.find(after);
  ASSERT_NE(at, std::string::npos) << "the text queued after the purge never came";
  EXPECT_EQ(got.size(), at + after.size()) << "bytes after the text";
  ASSERT_LE(at, queued);
  EXPECT_EQ(got.substr(0, at), std::string(stream.begin(), stream.begin() + long(at)))
      << "what went out before the purge is not the start of the stream";
}

TEST(TelnetChannelTest, APurgeDuringASendLosesNothingUnpurgedAndSendsNothingTwice) {
  APurgeDuringASendLosesNothingUnpurgedAndSendsNothingTwice(false);
}

TEST(TelnetChannelTest, APurgeDuringASendFromTheDoorsThreadLosesNothingAndSendsNothingTwice) {
  APurgeDuringASendLosesNothingUnpurgedAndSendsNothingTwice(true);
}

TEST(TelnetChannelTest, WritingToAGonePeerRaisesNoSigpipe) {
  struct sigaction fatal {
  }, previous{};
  fatal.sa_handler = SIG_DFL;
  sigaction(SIGPIPE, &fatal, &previous);
  {
    Connection c;
    PeerClose(c.peer);
    c.peer = -1;
    // The announcements go straight to the dead socket on this thread.
    c.channel->OpenOnHandle(c.door);
    EXPECT_TRUE(c.channel->OpenedOk());
    const uint8_t x = 'x';
    EXPECT_EQ(platform::SocketSend(c.door, &x, 1, nullptr), -1);
    EXPECT_EQ(platform::LastSocketError(), EPIPE);
    // And the sending worker's attempts.
    c.Send({'a', 'b', 'c'});
    ASSERT_TRUE(c.WaitForCarrierLoss());
    int32_t inFree, outFree, inUsed, outUsed;
    for (int i = 0; i < 20; ++i) {
      c.channel->GetBufferStatus(inFree, outFree, inUsed, outUsed);
      platform::RealPauseMs(1);
    }
    EXPECT_EQ(outUsed, 3);  // never sent, still queued
  }
  sigaction(SIGPIPE, &previous, nullptr);
}
#endif

TEST(SocketTest, WaitsEndWhenTheWakeIsTriggered) {
  auto [door, peer] = UnixPair();
  platform::WakeDescriptor wake;
  ASSERT_TRUE(wake.Valid());
  std::thread trigger([&wake] {
    platform::RealPauseMs(20);
    wake.Trigger();
  });
  uint8_t area[8];
  EXPECT_EQ(platform::SocketReceive(door, area, 8, &wake), -1);
  EXPECT_TRUE(platform::IsWouldBlock(platform::LastSocketError()));
  trigger.join();
  // A triggered wake keeps cutting waits short until reset.
  EXPECT_EQ(platform::SocketReceive(door, area, 8, &wake), -1);
  wake.Reset();
  WriteAll(peer, {'q'});
  EXPECT_EQ(platform::SocketReceive(door, area, 8, &wake), 1);
  EXPECT_EQ(area[0], 'q');
  PeerClose(door);
  PeerClose(peer);
}

// Urgent data pending on the socket (a client's Synch) is neither data nor
// room: a wait that took it for either would start a blocking transfer with
// nothing to move, which waits where no stop reaches it. Each wait still ends
// when the wake is triggered, and the stream around it stays as it was.
TEST(SocketTest, UrgentDataHoldsOffNoStop) {
  for (const bool sending : {false, true}) {
    SCOPED_TRACE(sending ? "send into a full socket" : "receive with no data");
    const auto ends = TcpPair();
    const int door = ends.first;
    const int peer = ends.second;
    std::size_t filled = 0;
    if (sending) {
      testing::SetSendBuffer(door, 4096);
      const Bytes block(1024, 'f');
      // Until the peer's side is full too: room that the peer's receive
      // queue makes by taking bytes off the door's comes within moments.
      while (testing::PeerWritable(door, 200)) {
        const int32_t w = platform::SocketSend(door, block.data(), int32_t(block.size()), nullptr);
        ASSERT_GT(w, 0);
        filled += std::size_t(w);
      }
      // Where a send goes first and waits only when it would block (POSIX),
      // the last bit of room below the wait's threshold is taken too; a
      // triggered wake ends each send once there is none. Where the wake is
      // looked at first, this sends nothing.
      platform::WakeDescriptor noWait;
      ASSERT_TRUE(noWait.Valid());
      noWait.Trigger();
      for (int32_t w;
           (w = platform::SocketSend(door, block.data(), int32_t(block.size()), &noWait)) > 0;)
        filled += std::size_t(w);
    }
    ASSERT_EQ(testing::PeerSendUrgent(peer, 'u'), 1);
    platform::RealPauseMs(50);  // the urgent byte reaches the door's end meanwhile

    platform::WakeDescriptor wake;
    ASSERT_TRUE(wake.Valid());
    std::atomic<bool> ended{false};
    int32_t result = 0;
    int32_t code = 0;
    std::thread transfer([&] {
      uint8_t area[8] = {'s'};
      result = sending ? platform::SocketSend(door, area, 1, &wake)
                       : platform::SocketReceive(door, area, 8, &wake);
      code = platform::LastSocketError();
      ended.store(true);
    });
    platform::RealPauseMs(100);  // the transfer is in its wait by now
    wake.Trigger();
    const bool stopped = WaitFor([&] { return ended.load(); });
    // A transfer the stop did not reach is freed from the peer's side, so
    // that the test can report it instead of hanging.
    uint8_t area[4096];
    while (!ended.load()) {
      if (sending) {
        if (PeerReadable(peer, 10)) PeerReceive(peer, area, sizeof area);
      } else {
        PeerSend(peer, area, 1);
        platform::RealPauseMs(10);
      }
    }
    transfer.join();
    EXPECT_TRUE(stopped) << "the stop never reached the transfer";
    EXPECT_EQ(result, -1);
    EXPECT_TRUE(platform::IsWouldBlock(code)) << code;

    wake.Reset();
    if (sending) {
      // Exactly what went before the stop, then the next send: nothing of
      // the stopped one.
      const uint8_t next = 'e';
      std::thread drain([&] { EXPECT_EQ(platform::SocketSend(door, &next, 1, &wake), 1); });
      Bytes expected(filled, 'f');
      expected.push_back(next);
      EXPECT_EQ(ReadExactly(peer, filled + 1), expected);
      drain.join();
    } else {
      // The urgent byte never turns up in the stream.
      WriteAll(peer, {'d'});
      uint8_t got[8] = {};
      EXPECT_EQ(platform::SocketReceive(door, got, 8, &wake), 1);
      EXPECT_EQ(got[0], 'd');
    }
    PeerClose(door);
    PeerClose(peer);
  }
}

}  // namespace
}  // namespace slangor
