/*
 * Checks how bbs::TelnetClient turns a door's byte stream into screen text and answers, and a
 * browser's keys into telnet bytes. Tables pair inputs with exact output, and two seeded random
 * tests then cut the same bytes at arbitrary places and expect the same result. Cutting matters
 * because one client carries its state from call to call: half a command, options already agreed,
 * a CR whose LF may follow. So the helpers send a whole series of reads or messages through one
 * client, while each case starts with a new one.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "bbs/telnet_client.h"

namespace {

using bbs::TelnetClient;

// Built up by concatenation, since a hex escape takes in every hex digit after it: a 255 followed
// by a literal "b" has to be split into two literals, as in the tables below.
const std::string kIac = "\xff";
const std::string kWill = "\xff\xfb", kWont = "\xff\xfc", kDo = "\xff\xfd", kDont = "\xff\xfe";
const std::string kSb = "\xff\xfa", kSe = "\xff\xf0";
// Kept as single chars because kBinary is 0: appended as a char it is a real byte, while as a C
// string it would add nothing.
const char kBinary = 0, kEcho = 1, kSga = 3, kTtype = 24, kNaws = 31;

// Op(kWill, kBinary) is the three bytes ff fb 00.
std::string Op(const std::string& verb, char option) { return verb + option; }

// Points into s without copying, so the result is good only while s lives unchanged.
const unsigned char* Bytes(const std::string& s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

// Both strings gather the output of all the reads, so a row shows what came out in total, not
// which read produced it.
struct FromDoorResult {
  std::string toBrowser;
  std::string toDoor;
};

// Feeds the door's reads one after another through one client.
FromDoorResult FeedDoor(TelnetClient& client, const std::vector<std::string>& reads) {
  FromDoorResult result;
  // FromDoor has to append to the two strings, not replace them, or the output of earlier reads
  // would be lost.
  for (const std::string& read : reads)
    client.FromDoor(Bytes(read), read.size(), result.toBrowser, result.toDoor);
  return result;
}

// Makes control bytes and NUL visible in a failure message: CR NUL prints as "0d 00 ".
std::string Hex(const std::string& s) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  // The loop variable must be unsigned: where char is signed, 255 would be -1 and c >> 4 a
  // negative index into digits.
  for (unsigned char c : s) {
    out += digits[c >> 4];
    out += digits[c & 15];
    out += ' ';
  }
  return out;
}

// Each row gives the reads, then the text left for the browser, then the answers. Answers are due
// on a change of state: WILL ECHO twice gives one DO ECHO, but WILL, WONT, WILL gives DO, DONT,
// DO.
TEST(TelnetClientFromDoor, CommandsComeOutAndAreAnswered) {
  const struct {
    const char* what;
    std::vector<std::string> reads;
    std::string toBrowser;
    std::string toDoor;
  } cases[] = {
      {"plain text", {"Hello\r\n"}, "Hello\r\n", ""},
      {"IAC IAC is one 255",
       {"a" + kIac + kIac + "b"},
       "a\xff"
       "b",
       ""},
      {"a doubled 255 split between reads",
       {"a" + kIac, kIac + "b"},
       "a\xff"
       "b",
       ""},
      {"the door's opening",
       {Op(kWill, kEcho) + Op(kWill, kBinary) + "Welcome"},
       "Welcome",
       Op(kDo, kEcho) + Op(kDo, kBinary)},
      {"the BBS's login offers",
       {Op(kWill, kEcho) + Op(kWill, kSga)},
       "",
       Op(kDo, kEcho) + Op(kDo, kSga)},
      {"an offer made twice is answered once",
       {Op(kWill, kEcho), Op(kWill, kEcho)},
       "",
       Op(kDo, kEcho)},
      {"an unwanted offer is refused once",
       {Op(kWill, kTtype) + Op(kWill, kTtype)},
       "",
       Op(kDont, kTtype)},
      {"a request for what we do",
       {Op(kDo, kBinary) + Op(kDo, kSga) + Op(kDo, kBinary)},
       "",
       Op(kWill, kBinary) + Op(kWill, kSga)},
      {"a request for what we do not do is refused once",
       {Op(kDo, kNaws) + Op(kDo, kEcho) + Op(kDo, kNaws)},
       "",
       Op(kWont, kNaws) + Op(kWont, kEcho)},
      {"a stop of what is on is agreed to",
       {Op(kWill, kEcho) + Op(kWont, kEcho)},
       "",
       Op(kDo, kEcho) + Op(kDont, kEcho)},
      {"a stop of what is off is not answered", {Op(kWont, kEcho) + Op(kDont, kBinary)}, "", ""},
      {"our stop, agreed",
       {Op(kDo, kBinary) + Op(kDont, kBinary)},
       "",
       Op(kWill, kBinary) + Op(kWont, kBinary)},
      {"an option back on after a stop",
       {Op(kWill, kEcho), Op(kWont, kEcho), Op(kWill, kEcho)},
       "",
       Op(kDo, kEcho) + Op(kDont, kEcho) + Op(kDo, kEcho)},
      {"a command cut after IAC",
       {"ab" + kIac, "\xfb", std::string(1, kEcho) + "cd"},
       "abcd",
       Op(kDo, kEcho)},
      {"a command cut before its option",
       {"ab" + kWill, std::string(1, kEcho) + "cd"},
       "abcd",
       Op(kDo, kEcho)},
      {"two-byte commands (NOP, GA, AYT, DM)",
       {"a" + kIac + "\xf1" + kIac + "\xf9" + kIac + "\xf6" + kIac + "\xf2" + "b"},
       "ab",
       ""},
      {"a subnegotiation", {"a" + kSb + kTtype + "\x01" + kSe + "b"}, "ab", ""},
      {"IAC IAC inside a subnegotiation", {"a" + kSb + kTtype + kIac + kIac + kSe + "b"}, "ab", ""},
      {"a subnegotiation across reads",
       {"a" + kSb, std::string(1, kTtype) + "xy" + kIac,
        "\xf0"
        "b"},
       "ab",
       ""},
      {"a command where IAC SE belonged ends the subnegotiation",
       {"a" + kSb + kTtype + "x" + Op(kWill, kEcho) + "b"},
       "ab",
       Op(kDo, kEcho)},
      {"eight-bit and UTF-8 data pass",
       {"\xc2\xb7pause\xc2\xb7 \xe2\x94\x80\xfe\x80"},
       "\xc2\xb7pause\xc2\xb7 \xe2\x94\x80\xfe\x80",
       ""},
  };
  for (const auto& c : cases) {
    // A new client for each row, because an option agreed in one row would go unanswered in the
    // next.
    TelnetClient client;
    FromDoorResult got = FeedDoor(client, c.reads);
    EXPECT_EQ(Hex(got.toBrowser), Hex(c.toBrowser)) << c.what;
    EXPECT_EQ(Hex(got.toDoor), Hex(c.toDoor)) << c.what;
  }
}

// What the door offers and what it asks of us are kept apart: WILL is looked up with DoorDoes, DO
// with WeDo. A refused option reads as off in either.
TEST(TelnetClientFromDoor, AgreedOptionsAreRemembered) {
  TelnetClient client;
  FeedDoor(client, {Op(kWill, kEcho) + Op(kWill, kBinary) + Op(kWill, kTtype) + Op(kDo, kSga) +
                    Op(kDo, kNaws)});
  EXPECT_TRUE(client.DoorDoes(kEcho));
  EXPECT_TRUE(client.DoorDoes(kBinary));
  EXPECT_FALSE(client.DoorDoes(kTtype));
  EXPECT_TRUE(client.WeDo(kSga));
  EXPECT_FALSE(client.WeDo(kNaws));
}

TEST(TelnetClientFromDoor, ASubnegotiationThatNeverEndsGivesTheScreenBack) {
  TelnetClient client;
  // Exactly the limit, with no IAC SE in it. A client that swallowed one byte more would show
  // "fter".
  const std::string body(TelnetClient::kLongestSubnegotiation, 'x');
  FromDoorResult got = FeedDoor(client, {kSb + body, "after"});
  // The first kLongestSubnegotiation bytes were taken as the subnegotiation's;
  // what came after them is the door's screen again.
  EXPECT_EQ(got.toBrowser, "after");
  EXPECT_EQ(got.toDoor, "");
}

// One client takes all the messages, so that a CR ending one message can still claim the LF that
// opens the next.
std::string Keys(const std::vector<std::string>& messages) {
  TelnetClient client;
  std::string toDoor;
  for (const std::string& m : messages) client.KeysToDoor(Bytes(m), m.size(), toDoor);
  return toDoor;
}

TEST(TelnetClientKeys, KeysGoAsATelnetClientSendsThem) {
  using namespace std::string_literals;
  // The s suffix keeps a NUL inside a literal; without it the string would end there. CR goes out
  // as CR NUL at once and the one LF or NUL after it is dropped, so CR LF LF becomes 0d 00 0a.
  const struct {
    const char* what;
    std::vector<std::string> messages;
    std::string toDoor;
  } cases[] = {
      {"letters", {"dog"}, "dog"},
      {"255 is doubled", {"\xff"}, "\xff\xff"},
      {"keys that look like a command stay keys",
       {"\xff\xfd\x01"
        "a\xff\xfa\x18\xff\xf0"},
       "\xff\xff\xfd\x01"
       "a\xff\xff\xfa\x18\xff\xff\xf0"},
      {"Enter is CR NUL", {"\r"}, "\r\0"s},
      {"a paste's CR LF is one Enter", {"a\r\nb"}, "a\r\0b"s},
      {"CR NUL is one Enter", {"\r\0"s}, "\r\0"s},
      {"CR and its LF in two messages", {"\r", "\n"}, "\r\0"s},
      {"two Enters", {"\r\r"}, "\r\0\r\0"s},
      {"only one LF goes with the CR", {"\r\n\n"}, "\r\0\n"s},
      {"an LF alone is a key", {"\n"}, "\n"},
      {"a NUL alone is a key", {"a\0"s}, "a\0"s},
      {"UTF-8 keys", {"\xc2\xb7", "\xe2\x82\xac"}, "\xc2\xb7\xe2\x82\xac"},
      {"a UTF-8 key cut in two messages", {"\xc2", "\xb7"}, "\xc2\xb7"},
      {"an empty message", {""}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(Hex(Keys(c.messages)), Hex(c.toDoor)) << c.what;
}

// What the door's own receiving filter makes of the keys: 255 255 as 255,
// the one LF or NUL after a CR dropped, and no command anywhere.
std::string AsTheDoorReadsThem(const std::string& sent, bool& sawCommand) {
  std::string keys;
  sawCommand = false;
  bool afterCr = false;
  for (size_t i = 0; i < sent.size(); ++i) {
    // Unsigned, or the comparison with 0xff would fail where char is signed.
    unsigned char b = static_cast<unsigned char>(sent[i]);
    if (b == 0xff) {
      // A 255 as the last byte has no partner, so it counts as a command too.
      if (i + 1 < sent.size() && static_cast<unsigned char>(sent[i + 1]) == 0xff) {
        keys += '\xff';
        ++i;
        afterCr = false;
      } else {
        sawCommand = true;
      }
      continue;
    }
    // The flag is cleared with the first LF or NUL, so of CR NUL NUL the second NUL is kept as a
    // key.
    if (afterCr && (b == '\n' || b == 0)) {
      afterCr = false;
      continue;
    }
    keys += static_cast<char>(b);
    afterCr = b == '\r';
  }
  return keys;
}

// Two properties for each random string: cutting it into messages does not change the bytes sent,
// and the door's reading of those bytes gives the keys back. The fixed seed makes a failure
// repeatable.
TEST(TelnetClientKeys, AnyBytesCutAnywhereReachTheDoorAsTheSameKeys) {
  std::mt19937 random(20241225);
  for (int round = 0; round < 500; ++round) {
    // Bytes rich in the ones that matter: 255, CR, LF, NUL.
    std::string keys;
    const int length = static_cast<int>(random() % 40);
    for (int i = 0; i < length; ++i) {
      const char special[] = {'\xff', '\r', '\n', '\0', 'a', '\xfd'};
      // About half the bytes come from the six special ones, so pairs such as CR LF and 255 255
      // turn up often; the rest may be any value.
      keys += random() % 2 ? special[random() % sizeof special] : static_cast<char>(random() % 256);
    }
    const std::string whole = Keys({keys});
    std::vector<std::string> messages;
    for (size_t at = 0; at < keys.size();) {
      // Pieces of 1 to 5 bytes. substr shortens the last one, and at may then step past the end,
      // which stops the loop.
      size_t n = 1 + random() % 5;
      messages.push_back(keys.substr(at, n));
      at += n;
    }
    EXPECT_EQ(Hex(Keys(messages)), Hex(whole)) << Hex(keys);
    bool sawCommand = false;
    const std::string read = AsTheDoorReadsThem(whole, sawCommand);
    EXPECT_FALSE(sawCommand) << Hex(keys);
    // The door reads every key; the LF or NUL of an Enter's CR LF or CR NUL
    // goes with its CR.
    std::string expected;
    // Worked out from the raw keys, not from the bytes sent, so it does not lean on the client's
    // output: CR LF LF is expected as CR LF.
    bool afterCr = false;
    for (char k : keys) {
      if (afterCr && (k == '\n' || k == '\0')) {
        afterCr = false;
        continue;
      }
      expected += k;
      afterCr = k == '\r';
    }
    EXPECT_EQ(Hex(read), Hex(expected)) << Hex(keys);
  }
}

TEST(TelnetClientFromDoor, TheDoorsBytesCutAnywhereComeOutTheSame) {
  std::mt19937 random(7);
  // Holds an accepted offer, UTF-8, a doubled 255, a subnegotiation with a doubled 255 inside, a
  // refused request and a two-byte command, so that cuts can fall within each kind.
  const std::string stream = "Hi" + Op(kWill, kEcho) + "\xc2\xb7" + kIac + kIac + kSb + kTtype +
                             "\x01" + kIac + kIac + kSe + Op(kDo, kNaws) + "x" + kIac + "\xf9" +
                             Op(kWill, kBinary) + "end";
  TelnetClient once;
  const FromDoorResult whole = FeedDoor(once, {stream});
  // The uncut result is checked against literal values first; otherwise the rounds below could
  // agree with a wrong answer.
  EXPECT_EQ(whole.toBrowser, "Hi\xc2\xb7\xffxend");
  EXPECT_EQ(Hex(whole.toDoor), Hex(Op(kDo, kEcho) + Op(kWont, kNaws) + Op(kDo, kBinary)));
  for (int round = 0; round < 300; ++round) {
    std::vector<std::string> reads;
    for (size_t at = 0; at < stream.size();) {
      // At most 4 bytes a read, so the subnegotiation is split in every round.
      size_t n = 1 + random() % 4;
      reads.push_back(stream.substr(at, n));
      at += n;
    }
    TelnetClient client;
    FromDoorResult got = FeedDoor(client, reads);
    EXPECT_EQ(Hex(got.toBrowser), Hex(whole.toBrowser));
    EXPECT_EQ(Hex(got.toDoor), Hex(whole.toDoor));
  }
}

}  // namespace
