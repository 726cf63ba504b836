// The WebSocket channel: the frame reader and writer as pure functions, then
// the channel over a real socket pair with the test playing the browser,
// then a call started on such a socket.
#include "comm/websocket.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <stdlib.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "comm/channel_makers.h"
#include "door/call_log.h"
#include "door/door_state.h"
#include "door/dropfiles.h"
#include "door/input.h"
#include "door/output.h"
#include "door/startup.h"
#include "platform/sockets.h"
#include "tests/unit/test_sockets.h"
#include "tests/unit/test_support.h"
#include "tests/unit/wait_for.h"

namespace slangor {
namespace {

using Bytes = std::vector<uint8_t>;
using testing::Form;
using testing::kForms;
using testing::PeerReadable;
using testing::PeerReceive;
using testing::PeerSend;
using testing::WaitFor;
using testing::WriteAll;

// Each masked frame in these tests carries this same key. Its four bytes differ from one another,
// so a reader that loses its place in the key after a cut gets wrong payload bytes.
const std::array<uint8_t, 4> kKey = {0x37, 0xFA, 0x21, 0x3D};

// The multiple of 7 alone would repeat every 256 bytes, so the quotient by 251 shifts it: byte 0
// is 0 and byte 256 is 1792 + 1, which is 1 in eight bits. A block that is lost, doubled or moved
// by 256 bytes therefore shows in a comparison.
Bytes Pattern(std::size_t n) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = uint8_t(i * 7 + i / 251);
  return b;
}

// A frame as a browser sends it: first is FIN, reserved bits and opcode;
// the length in its shortest form unless longForm forces the 64-bit one.
Bytes ClientFrame(uint8_t first, const Bytes& payload, bool masked = true, bool longForm = false) {
  // The order on the wire is first byte, mask bit with length, longer length if there is one, key,
  // payload. A masked binary frame of 300 bytes begins 0x82, 0xFE, 0x01, 0x2C and then the four
  // key bytes.
  Bytes f = {first};
  const uint8_t maskBit = masked ? 0x80 : 0x00;
  const uint64_t n = payload.size();
  if (longForm || n > 0xFFFF) {
    f.push_back(maskBit | 127);
    // The length goes out with its highest byte first, from a shift of 56 down to 0.
    for (int k = 7; k >= 0; --k) f.push_back(uint8_t(n >> (8 * k)));
  } else if (n >= 126) {
    f.push_back(maskBit | 126);
    f.push_back(uint8_t(n >> 8));
    f.push_back(uint8_t(n));
  } else {
    f.push_back(uint8_t(maskBit | n));
  }
  // The key follows the length and is left out of an unmasked frame. The payload is XORed by its
  // own index modulo 4, so the key starts afresh in each frame, whatever the length of the header.
  if (masked) f.insert(f.end(), kKey.begin(), kKey.end());
  for (std::size_t i = 0; i < payload.size(); ++i)
    f.push_back(masked ? uint8_t(payload[i] ^ kKey[i % 4]) : payload[i]);
  return f;
}

// 0x82 is FIN with opcode 2. Without FIN it is 0x02, which opens a fragmented message that
// Continuation has to carry on.
Bytes Binary(const Bytes& p, bool fin = true) { return ClientFrame(fin ? 0x82 : 0x02, p); }
Bytes Text1(const std::string& s) { return ClientFrame(0x81, Bytes(s.begin(), s.end())); }
// Opcode 0 for a later part of a message. Only the last part has FIN, so a message in three parts
// begins its frames with 0x02, 0x00 and 0x80.
Bytes Continuation(const Bytes& p, bool fin) { return ClientFrame(fin ? 0x80 : 0x00, p); }
Bytes Ping(const Bytes& p) { return ClientFrame(0x89, p); }
// The status is the whole payload, high byte first: 1001 is 0x03E9 and goes as 0x03, 0xE9.
Bytes Close(uint16_t code) { return ClientFrame(0x88, {uint8_t(code >> 8), uint8_t(code)}); }

Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// ---- The frame reader ------------------------------------------------------

struct Recorder : WebSocketPeerEvents {
  // Copies the bytes, because the case is compared after Read has returned, when the receive area
  // and the reader's state are both gone.
  void Ping(const uint8_t* payload, int32_t n) override {
    pings.emplace_back(payload, payload + n);
  }
  void Closed(uint16_t code) override { closes.push_back(code); }
  void Failed(const char* why) override { failures.emplace_back(why); }

  Bytes data;
  std::vector<Bytes> pings;
  std::vector<uint16_t> closes;
  std::vector<std::string> failures;
  bool operator==(const Recorder& o) const {
    return data == o.data && pings == o.pings && closes == o.closes && failures == o.failures;
  }
};

// Reads the stream cut into receives of the given lengths (the rest is the
// last one), in place as the channel does.
Recorder Read(const Bytes& stream, const std::vector<std::size_t>& cuts) {
  // One state serves all the receives of a stream. It is what carries a header, key position or
  // ping payload from one receive to the next.
  WebSocketReadState state;
  Recorder r;
  std::size_t at = 0;
  auto receive = [&](std::size_t n) {
    Bytes area(stream.begin() + long(at), stream.begin() + long(at + n));
    // Input and output are the same area: the reader moves the payload bytes to the front and
    // returns how many there are. That count can't pass n, since headers only take bytes away, and
    // a larger one would mean writing beyond what was received.
    const int32_t kept = WebSocketReadBytes(state, area.data(), int32_t(n), area.data(), r);
    EXPECT_LE(kept, int32_t(n));
    r.data.insert(r.data.end(), area.begin(), area.begin() + kept);
    at += n;
  };
  // Each cut is limited to what is left of the stream. When the cuts use up the whole stream, the
  // last receive has length zero, so an empty receive is tried as well and must change nothing.
  for (std::size_t cut : cuts) receive(std::min(cut, stream.size() - at));
  receive(stream.size() - at);
  return r;
}

// One stream with everything the reader must report for it. Results from before a close or a
// failure still count, so a case can expect both data and a failure.
struct ReadCase {
  const char* name;
  Bytes stream;
  Bytes data;
  std::vector<Bytes> pings;
  std::vector<uint16_t> closes;
  const char* failure;  // what the reason holds; null: no failure
};

std::vector<ReadCase> ReadCases() {
  // Lengths on both sides of each change of length form: 125 is the last in seven bits, 126 the
  // first in sixteen, 65535 the last in sixteen and 65536 the first in sixty-four.
  const Bytes k125 = Pattern(125), k126 = Pattern(126), k65535 = Pattern(65535),
              k65536 = Pattern(65536);
  return {
      {"empty binary frame", Binary({}), {}, {}, {}, nullptr},
      {"125 bytes, the longest short length", Binary(k125), k125, {}, {}, nullptr},
      {"126 bytes, the 16-bit length", Binary(k126), k126, {}, {}, nullptr},
      {"65535 bytes, the longest 16-bit length", Binary(k65535), k65535, {}, {}, nullptr},
      {"65536 bytes, the 64-bit length", Binary(k65536), k65536, {}, {}, nullptr},
      {"a short payload in the 64-bit form is taken",
       ClientFrame(0x82, {'a', 'b'}, true, true),
       {'a', 'b'},
       {},
       {},
       nullptr},
      {"text frames are key bytes as well, CR and NUL untouched",
       Join({Text1("dog\r"), Binary({'\r', 0x00, 0xFF})}),
       {'d', 'o', 'g', '\r', '\r', 0x00, 0xFF},
       {},
       {},
       nullptr},
      {"a fragmented message with a ping and a pong among its parts",
       Join({Binary({'a', 'b'}, false), Ping({'p', '1'}), Continuation({}, false),
             ClientFrame(0x8A, {'x'}), Continuation({'c'}, true), Binary({'d'})}),
       {'a', 'b', 'c', 'd'},
       {{'p', '1'}},
       {},
       nullptr},
      {"an empty ping is answered too", Ping({}), {}, {{}}, {}, nullptr},
      {"a ping of 125 bytes", Ping(k125), {}, {k125}, {}, nullptr},
      {"a close ends the reading: what follows is not taken",
       Join({Binary({'a'}), Close(1001), Binary({'b'})}),
       {'a'},
       {},
       {1001},
       nullptr},
      {"a close without a status", ClientFrame(0x88, {}), {}, {}, {1005}, nullptr},
      {"an unmasked frame fails",
       Join({Binary({'a'}), ClientFrame(0x82, {'b'}, false)}),
       {'a'},
       {},
       {},
       "unmasked"},
      {"a reserved bit fails", ClientFrame(0xC2, {'a'}), {}, {}, {}, "reserved bit"},
      {"opcode 3 fails", ClientFrame(0x83, {'a'}), {}, {}, {}, "unknown opcode"},
      {"opcode 11 fails", ClientFrame(0x8B, {}), {}, {}, {}, "unknown opcode"},
      {"a ping over 125 bytes fails", Ping(k126), {}, {}, {}, "over 125"},
      {"a fragmented ping fails", ClientFrame(0x09, {'a'}), {}, {}, {}, "fragmented control"},
      {"a continuation without a message fails",
       Continuation({'a'}, true),
       {},
       {},
       {},
       "continuation"},
      {"a new message inside a fragmented one fails",
       Join({Binary({'a'}, false), Text1("b")}),
       {'a'},
       {},
       {},
       "new message"},
      {"a 64-bit length with its top bit set fails",
       Bytes{0x82, 0xFF, 0x80, 0, 0, 0, 0, 0, 0, 1, 1, 2, 3, 4},
       {},
       {},
       {},
       "top bit"},
      {"a close with a one-byte status fails", ClientFrame(0x88, {0x03}), {}, {}, {}, "one-byte"},
      {"nothing is read after a failure",
       Join({ClientFrame(0x83, {}), Binary({'a'}), Ping({})}),
       {},
       {},
       {},
       "unknown opcode"},
  };
}

void ExpectCase(const ReadCase& c, const Recorder& r) {
  // Compared as a truth value, so that a failure prints the two sizes and not up to 65536 bytes of
  // payload.
  EXPECT_TRUE(r.data == c.data) << r.data.size() << " bytes, " << c.data.size() << " expected";
  EXPECT_EQ(r.pings, c.pings);
  EXPECT_EQ(r.closes, c.closes);
  // With no failure expected the list has to be empty. Its first entry is read for the message
  // just when the expectation fails, and then there is one.
  if (c.failure == nullptr) {
    EXPECT_TRUE(r.failures.empty()) << r.failures[0];
  } else {
    // Exactly one report: a reader that went on after a failure and failed again would be caught
    // here. The assertion leaves this function only, and the calling test goes on to its next
    // case.
    ASSERT_EQ(r.failures.size(), 1u);
    EXPECT_NE(r.failures[0].find(c.failure), std::string::npos) << r.failures[0];
  }
}

TEST(WebSocketReadTest, TableOfStreamsInOneReceive) {
  for (const ReadCase& c : ReadCases()) {
    SCOPED_TRACE(c.name);
    // Without cuts, Read hands over the stream in a single receive.
    ExpectCase(c, Read(c.stream, {}));
  }
}

TEST(WebSocketReadTest, EachByteItsOwnReceive) {
  for (const ReadCase& c : ReadCases()) {
    SCOPED_TRACE(c.name);
    // One cut of length 1 for each byte, so each header, key and control payload has to be put
    // together across receives.
    ExpectCase(c, Read(c.stream, std::vector<std::size_t>(c.stream.size(), 1)));
  }
}

// A cut anywhere in a header or mask key, and at places in the payload.
TEST(WebSocketReadTest, AnyCutInTwoGivesTheSameResult) {
  for (const ReadCase& c : ReadCases()) {
    SCOPED_TRACE(c.name);
    const std::size_t size = c.stream.size();
    for (std::size_t cut = 0; cut <= size; ++cut) {
      // Streams over 300 bytes are cut at their first 20 and last 20 places and at multiples of
      // 4099. The longest masked header is 2 + 8 + 4 = 14 bytes, so the first 20 places cover it.
      // As 4099 is 3 more than a multiple of 4, the cuts between fall on all four positions of the
      // mask key.
      if (size > 300 && cut > 20 && cut + 20 < size && cut % 4099 != 0) continue;
      SCOPED_TRACE(cut);
      ExpectCase(c, Read(c.stream, {cut}));
    }
  }
}

TEST(WebSocketFrameTest, HeadersTakeTheShortestLengthForm) {
  const struct {
    uint64_t length;
    Bytes header;
  } cases[] = {
      {0, {0x82, 0}},
      {125, {0x82, 125}},
      {126, {0x82, 126, 0, 126}},
      {65535, {0x82, 126, 0xFF, 0xFF}},
      {65536, {0x82, 127, 0, 0, 0, 0, 0, 1, 0, 0}},
      {0x0102030405060708ull, {0x82, 127, 1, 2, 3, 4, 5, 6, 7, 8}},
  };
  // The lengths lie at the edges of the three forms, and the last one has eight different bytes so
  // that a wrong byte order shows.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    uint8_t out[WebSocketLongestHeader];
    // Only the header is written, so lengths far beyond any real payload can be tried. The result
    // is the number of bytes used, and just those are compared.
    const int32_t n = WebSocketFrameHeader(WebSocketBinary, c.length, out);
    EXPECT_EQ(Bytes(out, out + n), c.header);
  }
}

// ---- The channel over a socket ---------------------------------------------

CommChannel* g_channel = nullptr;
// The workers are plain functions, so they reach their channel through g_channel. That allows one
// Connection at a time. The cast holds because Connection is the one that sets the pointer, and it
// makes a WebSocketChannel.
void ReceiveWorker(void* p) { static_cast<WebSocketChannel*>(g_channel)->ReceiveLoop(p); }
void SendWorker(void* p) { static_cast<WebSocketChannel*>(g_channel)->SendLoop(p); }

// A frame as the door sent it.
struct ServerFrame {
  // Kept whole, so that a test checks FIN and opcode in one comparison: 0x82 is a binary frame,
  // 0x8A a pong and 0x88 a close.
  uint8_t first;
  Bytes payload;
};

// The browser's reading: takes the door's frames off the wire as they come
// and checks each header as it is read, so that a header inside another
// frame's payload shows as a fault.
class BrowserReader {
 public:
  explicit BrowserReader(int fd) : fd_(fd) {}

  // Reads until frames holding total payload bytes of binary frames have
  // come, the connection ends, or ten seconds pass; nudge runs between looks.
  bool ReadPayload(std::size_t total, const std::function<void()>& nudge = nullptr) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The total counts from the making of the reader, not from this call: a test that has read 2
    // bytes and expects 2 more asks for 4.
    while (binary.size() < total && std::chrono::steady_clock::now() < deadline) {
      if (nudge) nudge();
      // Take waits a millisecond at most, so nudge gets its turn often. It gives false for a fault
      // as well as for the end of the connection, and fault or ended tells which.
      if (!Take(1)) return false;
    }
    return binary.size() >= total;
  }

  // Reads whatever comes within the time; false at the end of the connection.
  bool Take(int milliseconds) {
    // Silence is not an end: with nothing to read the answer is still true, so a caller that wants
    // data has to look at frames or binary.
    if (!PeerReadable(fd_, milliseconds)) return true;
    uint8_t area[8192];
    const long r = PeerReceive(fd_, area, sizeof area);
    // An orderly end (0) and a receive error (negative) both count as the end of the connection.
    if (r <= 0) {
      ended = true;
      return false;
    }
    // After a fault the bytes are still taken off the socket but thrown away. The door is not held
    // up by a full connection, and the fault stays as it was.
    if (!fault.empty()) return false;
    wire_.insert(wire_.end(), area, area + r);
    Parse();
    return fault.empty();
  }

  std::vector<ServerFrame> frames;
  Bytes binary;  // the binary frames' payloads, joined
  std::string fault;
  bool ended = false;

 private:
  // Takes as many whole frames as wire_ holds. A part of a frame stays in wire_ and is read again
  // from its first byte when more has come, so no state is needed between calls.
  void Parse() {
    for (;;) {
      if (wire_.size() < 2) return;
      const uint8_t first = wire_[0], second = wire_[1];
      // These checks need only the first two bytes, so a wrong header shows before its payload
      // arrives. When several apply, the last one is the one reported.
      if ((second & 0x80) != 0) fault = "a masked frame from the door";
      if ((first & 0x80) == 0) fault = "a fragment from the door";
      if ((first & 0x70) != 0) fault = "reserved bits from the door";
      const uint8_t op = first & 0x0F;
      if (op != WebSocketBinary && op != WebSocketClose && op != WebSocketPong)
        fault = "opcode " + std::to_string(op) + " from the door";
      uint64_t n = second & 0x7F;
      std::size_t h = 2;
      if (n == 126) {
        if (wire_.size() < 4) return;
        // High byte first: 0x01, 0x2C gives 300. A value below 126 would have fitted the short
        // form.
        n = uint64_t(wire_[2]) << 8 | wire_[3];
        h = 4;
        if (n < 126) fault = "a longer length form than needed";
      } else if (n == 127) {
        if (wire_.size() < 10) return;
        n = 0;
        for (int k = 0; k < 8; ++k) n = n << 8 | wire_[2 + std::size_t(k)];
        h = 10;
        if (n <= 0xFFFF) fault = "a longer length form than needed";
      }
      // Stops before the frame is taken, as after a bad header the length can't be relied on to
      // find the next one.
      if (!fault.empty()) return;
      if (wire_.size() < h + n) return;
      ServerFrame f{first, Bytes(wire_.begin() + long(h), wire_.begin() + long(h + n))};
      // Only binary payloads are joined, so pongs and closes between them leave the page or text
      // under test unbroken. They are still listed in frames.
      if (op == WebSocketBinary) binary.insert(binary.end(), f.payload.begin(), f.payload.end());
      frames.push_back(std::move(f));
      wire_.erase(wire_.begin(), wire_.begin() + long(h + n));
    }
  }

  int fd_;
  Bytes wire_;
};

class Connection {
 public:
  explicit Connection(const Form& form, int sendBuffer = 0) {
    // The first end of the pair is the door's, the second the browser's.
    auto ends = testing::StreamPair();
    door = ends.first;
    peer = ends.second;
    if (sendBuffer > 0) testing::SetSendBuffer(door, sendBuffer);
    channel = std::make_unique<WebSocketChannel>();
    // Set before the channel is opened, so that a worker running from then on finds it.
    g_channel = channel.get();
    channel->SetWorkers(ReceiveWorker, SendWorker);
    // The socket outlives the channel: one test writes on door after the channel is gone, and the
    // destructor here closes it.
    channel->KeepOpen = true;
    channel->DoorSends = form.doorSends;
    channel->DoorReceives = form.doorReceives;
    channel->OpenOnHandle(door);
    EXPECT_TRUE(channel->OpenedOk());
  }
  // The order matters. The workers go through g_channel, so the channel is destroyed before the
  // pointer is cleared, and the sockets close last. A test may already have reset the channel, and
  // the second reset then does nothing.
  ~Connection() {
    channel.reset();
    g_channel = nullptr;
    testing::PeerClose(door);
    testing::PeerClose(peer);
  }
  // As the door's key loop keeps the receiving side going.
  void Nudge() {
    channel->CharAvailable();
    channel->TakeInput();
    channel->Carrier();
  }
  // Empties the queue on each look, so the result can hold more than n bytes, or fewer when
  // WaitFor gives up. Callers compare the whole result, and so notice surplus keys as well as
  // missing ones.
  Bytes Input(std::size_t n) {
    Bytes got;
    WaitFor([&] {
      Nudge();
      while (channel->InBuffer->Count() > 0) got.push_back(channel->GetChar());
      return got.size() >= n;
    });
    return got;
  }
  void Send(const Bytes& bytes) {
    int32_t written = 0;
    channel->SendBlock(bytes.data(), int32_t(bytes.size()), written);
    // A block taken only in part fails here, so the tests can count on all of their bytes having
    // been accepted.
    ASSERT_EQ(written, int32_t(bytes.size()));
  }
  bool WaitForCarrierLoss() {
    return WaitFor([&] {
      Nudge();
      return !channel->Carrier();
    });
  }

  int door = -1;
  int peer = -1;
  std::unique_ptr<WebSocketChannel> channel;
};

TEST(WebSocketChannelTest, OpeningSendsNothingAndOutputGoesAsBinaryFrames) {
  for (const Form& form : kForms) {
    SCOPED_TRACE(form.name);
    Connection c(form);
    // No telnet announcements: the first bytes the browser gets are a frame.
    c.Send({'h', 'i'});
    BrowserReader browser(c.peer);
    ASSERT_TRUE(browser.ReadPayload(2)) << browser.fault;
    // One block sent makes one frame, not one frame per byte.
    ASSERT_EQ(browser.frames.size(), 1u);
    EXPECT_EQ(browser.frames[0].first, 0x82);
    EXPECT_EQ(browser.frames[0].payload, (Bytes{'h', 'i'}));
    // A 255 is a byte like any other here.
    c.Send({0xFF, 0xFF});
    ASSERT_TRUE(browser.ReadPayload(4)) << browser.fault;
    EXPECT_EQ(browser.frames.back().payload, (Bytes{0xFF, 0xFF}));
  }
}

TEST(WebSocketChannelTest, KeysComeFromFramesCutAnywhere) {
  // The ping stands between two messages, and the 300 bytes with their 5 more are one message in
  // two parts. Of all this 3 + 300 + 5 + 1 = 309 bytes are keys.
  const Bytes stream = Join({Text1("dog"), Ping({'z'}), Binary(Pattern(300), false),
                             Continuation(Pattern(5), true), Binary({'\r'})});
  Bytes expected = {'d', 'o', 'g'};
  const Bytes p300 = Pattern(300), p5 = Pattern(5);
  expected.insert(expected.end(), p300.begin(), p300.end());
  expected.insert(expected.end(), p5.begin(), p5.end());
  expected.push_back('\r');
  for (const Form& form : kForms) {
    SCOPED_TRACE(form.name);
    Connection c(form);
    BrowserReader browser(c.peer);
    // Odd pieces, each its own send, with time between them to be received apart.
    for (std::size_t at = 0; at < stream.size();) {
      // The length follows from the place: at 0 it is 1, at 1 it is 2, at 3 it is 4, at 7 it is 1
      // again. Pieces of 1, 2 and 4 bytes thus cut headers, keys and payloads alike.
      const std::size_t n = std::min<std::size_t>(at % 7 + 1, stream.size() - at);
      WriteAll(c.peer, Bytes(stream.begin() + long(at), stream.begin() + long(at + n)));
      at += n;
      if (at % 3 == 0) c.Nudge();
    }
    EXPECT_TRUE(c.Input(expected.size()) == expected);
    // The pong, with the ping's payload.
    ASSERT_TRUE(WaitFor([&] {
      c.Nudge();
      browser.Take(1);
      return !browser.frames.empty();
    }));
    // The channel was given no output, so the pong has to be the first frame of all.
    EXPECT_EQ(browser.frames[0].first, 0x8A);
    EXPECT_EQ(browser.frames[0].payload, (Bytes{'z'}));
    EXPECT_TRUE(c.channel->Carrier());
  }
}

// A small socket buffer cuts the door's sends anywhere, headers included;
// pings come all along, and their pongs must fall between frames.
TEST(WebSocketChannelTest, ShortSendsContinueTheirFrameBeforeAnythingElse) {
  // The 17 extra bytes keep the page from being a whole multiple of the buffer size, so it ends in
  // a part-filled buffer.
  const Bytes page = Pattern(3 * std::size_t(ChannelBufferSize) + 17);
  for (const Form& form : kForms) {
    SCOPED_TRACE(form.name);
    Connection c(form, 2048);
    BrowserReader browser(c.peer);
    std::size_t pongs = 0;
    // The one thing both threads touch while they run. The reader's frames and the pong count are
    // not locked, so this thread looks at them only after the join.
    std::atomic<bool> finished{false};
    // The browser is this thread's alone: the test's own thread only sends
    // and keeps the door's receiving side going until it is finished.
    std::thread reader([&] {
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      int round = 0;
      std::size_t seen = 0;
      // Reads on after a fault too, so that the door never waits for room
      // and the fault is what the test reports.
      while ((browser.binary.size() < page.size() || pongs == 0) &&
             std::chrono::steady_clock::now() < deadline) {
        // A ping on every fifth round while the page is still coming, so that pongs fall due in
        // the middle of the output.
        if (++round % 5 == 0 && browser.binary.size() < page.size())
          WriteAll(c.peer, Ping({uint8_t(round)}));
        browser.Take(1);
        // Place and count carry over from round to round, so each frame is looked at once.
        for (; seen < browser.frames.size(); ++seen) pongs += browser.frames[seen].first == 0x8A;
      }
      finished.store(true);
    });
    // Blocks of uneven sizes, some small enough for the door's thread.
    std::size_t off = 0;
    for (std::size_t i = 0; off < page.size(); ++i) {
      // Blocks of 5003 and 700 bytes in turn, the last one cut to what is left of the page.
      const std::size_t n = std::min<std::size_t>(i % 2 ? 700 : 5003, page.size() - off);
      c.Send(Bytes(page.begin() + long(off), page.begin() + long(off + n)));
      off += n;
      c.Nudge();
    }
    // With the page handed over, the receiving side still has to be kept going: pings not yet read
    // would otherwise get no pong, and the reader waits for one.
    while (!finished.load()) {
      c.Nudge();
      platform::RealPauseMs(1);
    }
    reader.join();
    EXPECT_EQ(browser.fault, "");
    // Equal to the byte: a pong inside an unfinished frame would have taken the place of page
    // bytes or thrown the headers out of step.
    EXPECT_TRUE(browser.binary == page);
    EXPECT_GT(pongs, 0u);
  }
}

TEST(WebSocketChannelTest, ACloseFrameIsAHangUpTheDoorLeavesTheBbsToAnswer) {
  for (const Form& form : kForms) {
    SCOPED_TRACE(form.name);
    Connection c(form);
    WriteAll(c.peer, Join({Binary({'q'}), Close(1001)}));
    ASSERT_TRUE(c.WaitForCarrierLoss());
    // The reason carries the status from the browser's close frame, here 1001.
    EXPECT_NE(c.channel->LossReason().str().find("closed the connection (1001)"), std::string::npos)
        << c.channel->LossReason().str();
    c.channel.reset();
    // Nothing from the door, and the socket is still the BBS's to use.
    BrowserReader browser(c.peer);
    // True after a tenth of a second means that the connection has neither ended nor brought a
    // faulty frame. That no frame came at all is the next check.
    EXPECT_TRUE(browser.Take(100));
    EXPECT_TRUE(browser.frames.empty());
    // A whole frame written by hand on the door's end: binary, one byte long, then the byte. It
    // arrives only if the channel left the socket open.
    WriteAll(c.door, {0x82, 0x01, '!'});
    EXPECT_TRUE(browser.ReadPayload(1));
  }
}

TEST(WebSocketChannelTest, ABrokenProtocolIsAnsweredWith1002AndTheConnectionEnds) {
  const struct {
    const char* name;
    Bytes frame;
    const char* reason;
  } cases[] = {
      {"unmasked", ClientFrame(0x82, {'a'}, false), "unmasked"},
      {"oversized ping", Ping(Pattern(126)), "over 125"},
      {"bad opcode", ClientFrame(0x87, {}), "unknown opcode"},
  };
  for (const Form& form : kForms)
    for (const auto& k : cases) {
      SCOPED_TRACE(form.name);
      SCOPED_TRACE(k.name);
      Connection c(form);
      BrowserReader browser(c.peer);
      // One good byte first, so that the output is known to work and the binary data has a known
      // content when the failure comes.
      c.Send({'x'});
      ASSERT_TRUE(browser.ReadPayload(1));
      WriteAll(c.peer, k.frame);
      ASSERT_TRUE(c.WaitForCarrierLoss());
      const std::string reason = c.channel->LossReason().str();
      EXPECT_NE(reason.find(k.reason), std::string::npos) << reason;
      EXPECT_NE(reason.find("1002"), std::string::npos) << reason;
      // Output queued after the failure never follows the close.
      int32_t written = 0;
      // The count written is not checked, as the carrier is already lost. What matters is that
      // these four bytes never reach the browser.
      c.channel->SendBlock(reinterpret_cast<const uint8_t*>("late"), 4, written);
      ASSERT_TRUE(WaitFor([&] {
        c.Nudge();
        browser.Take(1);
        return !browser.frames.empty() && browser.frames.back().first == 0x88;
      })) << browser.fault;
      // 0x03EA is 1002, the high byte first.
      EXPECT_EQ(browser.frames.back().payload, (Bytes{0x03, 0xEA}));
      EXPECT_TRUE(browser.binary == Bytes{'x'});
      // At the end of the call the connection goes, so that nothing of the
      // BBS's reaches a browser that was told the connection failed.
      c.channel.reset();
      // Take gives true on silence, so the loop runs until the connection ends or a fault comes.
      // The check of ended tells the two apart.
      while (browser.Take(1000)) {
      }
      EXPECT_TRUE(browser.ended);
      EXPECT_EQ(browser.frames.back().first, 0x88);
    }
}

TEST(WebSocketChannelTest, TheInputQueueKeepsItsBoundWhateverTheFrames) {
  // The length must be at least 70000, since the big frame takes that many bytes from the front.
  Bytes keys = Pattern(3 * std::size_t(ChannelBufferSize));
  // One big frame and many small ones.
  const Bytes stream = Join({Binary(Bytes(keys.begin(), keys.begin() + 70000)), [&] {
                               Bytes rest;
                               // The rest goes in frames of 1000 bytes, the last one shorter when
                               // the length does not divide evenly.
                               for (std::size_t at = 70000; at < keys.size(); at += 1000) {
                                 const Bytes f = Binary(
                                     Bytes(keys.begin() + long(at),
                                           keys.begin() + long(std::min(keys.size(), at + 1000))));
                                 rest.insert(rest.end(), f.begin(), f.end());
                               }
                               return rest;
                             }()});
  for (const Form& form : kForms) {
    SCOPED_TRACE(form.name);
    Connection c(form);
    // A thread of its own, because the write has to wait when the queue and the socket buffers are
    // full, and this thread is the one that empties them.
    std::thread typist([&] { WriteAll(c.peer, stream); });
    const int32_t size = c.channel->InBuffer->Size;
    // Waits for a queue that is exactly full, the state in which one byte too many would show.
    ASSERT_TRUE(WaitFor([&] {
      c.Nudge();
      return c.channel->InBuffer->Count() == size;
    }));
    // More bytes are waiting on the socket, so each of these calls has a chance to overfill the
    // queue.
    for (int i = 0; i < 20; ++i) {
      c.Nudge();
      ASSERT_LE(c.channel->InBuffer->Count(), size);
    }
    // Taking the keys out makes room for the rest. The join comes after it, since the typist can
    // finish only once its bytes are being read.
    const Bytes got = c.Input(keys.size());
    typist.join();
    EXPECT_TRUE(got == keys);
  }
}

// ---- A call on a WebSocket -------------------------------------------------

#ifndef _WIN32

class WebSocketStartTest : public testing::DoorTest {
 protected:
  void SetUp() override {
    DoorTest::SetUp();
    // The first socket is the door's and is named in the drop file. The second is the browser's.
    ASSERT_TRUE(testing::LoopbackConnection(fds[0], fds[1]));
  }
  void TearDown() override {
    // The variable belongs to the whole process and would otherwise choose the channel for later
    // tests too.
    unsetenv("SLANGOR_CONNECTION");
    DoorTest::TearDown();
    close(fds[0]);
    close(fds[1]);
  }
  // The first line is the connection type and the second the socket's number. The other lines are
  // the same in every case.
  void WriteDropFile(int commType) {
    WriteFile("door32.sys", std::to_string(commType) + "\n" + std::to_string(fds[0]) +
                                "\n38400\nBBS\n1\nJo\njo\n10\n30\n1\n1\n");
  }
  int fds[2] = {-1, -1};
};

TEST_F(WebSocketStartTest, TheConnectionVariableChoosesTheChannel) {
  const struct {
    const char* value;  // null: unset
    int commType;
    int result;
    bool webSocket;
    const char* cause;
  } cases[] = {
      {nullptr, 2, StartupOk, false, ""},
      {"telnet", 2, StartupOk, false, ""},
      {"WebSocket", 2, StartupOk, true, ""},
      {"websocket", 2, StartupOk, true, ""},
      {"websockets", 2, StartupNoChannel, false, "SLANGOR_CONNECTION is \"websockets\""},
      {"websocket", 1, StartupNoChannel, false, "no socket"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(unset)");
    // Each case starts from a fresh state but uses the same pair of sockets, which is why the
    // channel of a successful case is released below.
    ResetDoorState();
    InitDoorKit();
    if (c.value) {
      setenv("SLANGOR_CONNECTION", c.value, 1);
    } else {
      unsetenv("SLANGOR_CONNECTION");
    }
    WriteDropFile(c.commType);
    ASSERT_EQ(StartDoor(dir + "/door32.sys"), c.result) << Door.Startup.FailureCause;
    // An empty cause is found in any text, so for the successful cases this check passes whatever
    // the text is.
    EXPECT_NE(Door.Startup.FailureCause.find(c.cause), std::string::npos)
        << Door.Startup.FailureCause;
    if (c.result == StartupOk) {
      EXPECT_EQ(dynamic_cast<WebSocketChannel*>(Channel) != nullptr, c.webSocket);
      EXPECT_EQ(Door.Startup.Connection.str(),
                (c.webSocket ? "WebSocket on handle " : "telnet socket on handle ") +
                    std::to_string(fds[0]));
      // Holds for both kinds, as WebSocketChannel derives from TelnetChannel. The check above is
      // the one that tells them apart.
      EXPECT_TRUE(dynamic_cast<TelnetChannel*>(Channel) != nullptr);
      ReleaseChannel(Channel);
      Channel = nullptr;
    } else {
      EXPECT_EQ(Channel, nullptr);
    }
  }
}

TEST_F(WebSocketStartTest, ABrowserTypesAWordAndAPingedCloseEndsTheCall) {
  setenv("SLANGOR_CONNECTION", "websocket", 1);
  WriteDropFile(2);
  ASSERT_EQ(StartDoor(dir + "/door32.sys"), StartupOk);
  // The word is split between a text frame and a binary frame with a ping between them, and it is
  // typed in lower case.
  WriteAll(fds[1], Join({Text1("do"), Ping({'k'}), Binary({'g', '\r'})}));
  EXPECT_EQ(InputLine(CaseUpper, 8, "dgo", ""), Text("DOG"));
  FlushOutput();
  BrowserReader browser(fds[1]);
  // Waits for the echoed word with its line end. A fault ends the wait as well, and so is reported
  // at once and not after ten seconds.
  ASSERT_TRUE(WaitFor([&] {
    browser.Take(1);
    const std::string text(browser.binary.begin(), browser.binary.end());
    return text.find("DOG\r\n") != std::string::npos || !browser.fault.empty();
  }));
  EXPECT_EQ(browser.fault, "");
  // The first thing the browser got is a frame, never a telnet command.
  ASSERT_FALSE(browser.frames.empty());
  EXPECT_NE(browser.frames[0].first, 0xFF);
  bool pong = false;
  // Searches all frames, since the pong may come before, between or after those that carry the
  // echo.
  for (const ServerFrame& f : browser.frames) pong |= f.first == 0x8A && f.payload == Bytes{'k'};
  EXPECT_TRUE(pong);

  WriteAll(fds[1], Close(1000));
  // The callback sleeps for a tenth of a second of real time while GetKey waits on the test's
  // clock, so the close frame can arrive over the real socket.
  clock.At(1, [] { usleep(100000); });
  EXPECT_EQ(EndCode([] { GetKey(); }), 0);
  EXPECT_STREQ(Door.CallLog.EndReason,
               "lost connection: WebSocket: the browser closed the connection (1000)");
}

#endif

}  // namespace
}  // namespace slangor
