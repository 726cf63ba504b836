// Code page 437 and UTF-8: the caller's stream for a UTF-8 terminal and the
// keys such a terminal sends, against the code page as Python's cp437 codec
// has it (the expected bytes below were made with it, not with the door's
// table).
#include "base/cp437.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "tests/unit/utf8_reference.h"

namespace slangor {
namespace {

std::string Encode(Utf8Encoder& encoder, const std::string& in) {
  std::string out(Utf8Encoder::MaxOut(in.size()), '\0');
  const std::size_t m = encoder.Encode(reinterpret_cast<const uint8_t*>(in.data()), in.size(),
                                       reinterpret_cast<uint8_t*>(&out[0]));
  out.resize(m);
  return out;
}

std::string Encode(const std::string& in) {
  Utf8Encoder encoder;
  return Encode(encoder, in);
}

// 0x80-0xFF in UTF-8, eight characters a line.
const char kHighHalfUtf8[] =
    "\xc3\x87\xc3\xbc\xc3\xa9\xc3\xa2\xc3\xa4\xc3\xa0\xc3\xa5\xc3\xa7"      // 80-87
    "\xc3\xaa\xc3\xab\xc3\xa8\xc3\xaf\xc3\xae\xc3\xac\xc3\x84\xc3\x85"      // 88-8F
    "\xc3\x89\xc3\xa6\xc3\x86\xc3\xb4\xc3\xb6\xc3\xb2\xc3\xbb\xc3\xb9"      // 90-97
    "\xc3\xbf\xc3\x96\xc3\x9c\xc2\xa2\xc2\xa3\xc2\xa5\xe2\x82\xa7\xc6\x92"  // 98-9F
    "\xc3\xa1\xc3\xad\xc3\xb3\xc3\xba\xc3\xb1\xc3\x91\xc2\xaa\xc2\xba"      // A0-A7
    "\xc2\xbf\xe2\x8c\x90\xc2\xac\xc2\xbd\xc2\xbc\xc2\xa1\xc2\xab\xc2\xbb"  // A8-AF
    "\xe2\x96\x91\xe2\x96\x92\xe2\x96\x93\xe2\x94\x82\xe2\x94\xa4\xe2\x95\xa1\xe2\x95\xa2\xe2\x95"
    "\x96"  // B0-B7
    "\xe2\x95\x95\xe2\x95\xa3\xe2\x95\x91\xe2\x95\x97\xe2\x95\x9d\xe2\x95\x9c\xe2\x95\x9b\xe2\x94"
    "\x90"  // B8-BF
    "\xe2\x94\x94\xe2\x94\xb4\xe2\x94\xac\xe2\x94\x9c\xe2\x94\x80\xe2\x94\xbc\xe2\x95\x9e\xe2\x95"
    "\x9f"  // C0-C7
    "\xe2\x95\x9a\xe2\x95\x94\xe2\x95\xa9\xe2\x95\xa6\xe2\x95\xa0\xe2\x95\x90\xe2\x95\xac\xe2\x95"
    "\xa7"  // C8-CF
    "\xe2\x95\xa8\xe2\x95\xa4\xe2\x95\xa5\xe2\x95\x99\xe2\x95\x98\xe2\x95\x92\xe2\x95\x93\xe2\x95"
    "\xab"  // D0-D7
    "\xe2\x95\xaa\xe2\x94\x98\xe2\x94\x8c\xe2\x96\x88\xe2\x96\x84\xe2\x96\x8c\xe2\x96\x90\xe2\x96"
    "\x80"                                                                      // D8-DF
    "\xce\xb1\xc3\x9f\xce\x93\xcf\x80\xce\xa3\xcf\x83\xc2\xb5\xcf\x84"          // E0-E7
    "\xce\xa6\xce\x98\xce\xa9\xce\xb4\xe2\x88\x9e\xcf\x86\xce\xb5\xe2\x88\xa9"  // E8-EF
    "\xe2\x89\xa1\xc2\xb1\xe2\x89\xa5\xe2\x89\xa4\xe2\x8c\xa0\xe2\x8c\xa1\xc3\xb7\xe2\x89\x88"  // F0-F7
    "\xc2\xb0\xe2\x88\x99\xc2\xb7\xe2\x88\x9a\xe2\x81\xbf\xc2\xb2\xe2\x96\xa0\xc2\xa0"  // F8-FF
    ;

TEST(Cp437Test, EveryByteOfTheHighHalfBecomesItsCharacter) {
  std::string all;
  for (int b = 0x80; b <= 0xFF; ++b) all += char(b);
  EXPECT_EQ(Encode(all), std::string(kHighHalfUtf8));
  // And one by one, so that no byte borrows from its neighbour.
  std::size_t at = 0;
  const std::string expected(kHighHalfUtf8);
  for (int b = 0x80; b <= 0xFF; ++b) {
    SCOPED_TRACE(b);
    const std::string one = Encode(std::string(1, char(b)));
    ASSERT_GE(one.size(), 2u);
    EXPECT_EQ(one, expected.substr(at, one.size()));
    at += one.size();
  }
  EXPECT_EQ(at, expected.size());
}

TEST(Cp437Test, ControlsAndAsciiPassAsTheyAre) {
  // What the door sends of the control range: BEL, BS, LF, FF, CR, ESC; and
  // every other control and ASCII byte too, DEL included (a terminal takes
  // them as controls, never as the PC's glyphs).
  std::string all;
  for (int b = 0x00; b <= 0x7F; ++b)
    if (b != 0x1B) all += char(b);
  EXPECT_EQ(Encode(all), all);
  EXPECT_EQ(Encode("\a\b\n\x0c\r"), "\a\b\n\x0c\r");
}

TEST(Cp437Test, EscapeSequencesPassWholeAlsoWhenCut) {
  struct Case {
    const char* name;
    std::vector<std::string> pieces;
    std::string out;
  };
  const Case cases[] = {
      {"colour then a box line", {"\x1b[1;35m\xc4"}, "\x1b[1;35m\xe2\x94\x80"},
      {"cursor move then the pause dots", {"\x1b[18;55H\xfa\xfa"}, "\x1b[18;55H\xc2\xb7\xc2\xb7"},
      {"clear and home", {"\x0c\x1b[2J\x1b[H"}, "\x0c\x1b[2J\x1b[H"},
      {"a two-byte escape",
       {"\x1b"
        "7\xdb"},
       "\x1b"
       "7\xe2\x96\x88"},
      {"a high byte inside a sequence is not text", {"\x1b[\xb0m\xb0"}, "\x1b[\xb0m\xe2\x96\x91"},
      {"cut after ESC", {"a\x1b", "[0;37m\xb3"}, "a\x1b[0;37m\xe2\x94\x82"},
      {"cut inside the parameters", {"\x1b[1;", "33m", "\xfe"}, "\x1b[1;33m\xe2\x96\xa0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Utf8Encoder encoder;
    std::string out;
    for (const std::string& piece : c.pieces) out += Encode(encoder, piece);
    EXPECT_EQ(out, c.out);
    EXPECT_EQ(encoder.phase, Utf8Encoder::Phase::Text);
  }
}

// Into an area of exactly the room the encoder asks for, so that a write
// past it is a fault the address sanitizer sees.
std::string EncodeExactly(Utf8Encoder& encoder, const std::string& in) {
  std::unique_ptr<uint8_t[]> area(new uint8_t[Utf8Encoder::MaxOut(in.size())]);
  const std::size_t m =
      encoder.Encode(reinterpret_cast<const uint8_t*>(in.data()), in.size(), area.get());
  return std::string(reinterpret_cast<const char*>(area.get()), m);
}

// Text as the door sends it and worse: runs of ASCII of every length (the
// bulk copy's sixteen and its tail), pipe codes, whole and cut escape
// sequences, high bytes inside and outside them, and bytes of every value.
std::string RandomText(std::mt19937& pick) {
  static const char* const kPieces[] = {"|07",
                                        "|14|17",
                                        "|CL",
                                        "|CR",
                                        "\x1b[1;35m",
                                        "\x1b[0;37m\x1b[40m",
                                        "\x1b[12;40H",
                                        "\x1b[",
                                        "\x1b[1;",
                                        "\x1b",
                                        "\x1b\xb0",
                                        "\x1b[\xc4\xc4m",
                                        "\x1b[?25h",
                                        "\x1b"
                                        "7",
                                        "\r\n",
                                        "\b \b",
                                        "\x0c\x1b[2J\x1b[H"};
  std::string text;
  const int pieces = int(pick() % 40);
  for (int p = 0; p < pieces; ++p) {
    switch (pick() % 4) {
      case 0: text += kPieces[pick() % (sizeof kPieces / sizeof kPieces[0])]; break;
      case 1:
        for (int i = int(pick() % 40); i > 0; --i) text += char(0x20 + pick() % 0x5F);
        break;
      case 2:
        for (int i = int(pick() % 6); i > 0; --i) text += char(0x80 + pick() % 0x80);
        break;
      default:
        for (int i = int(pick() % 8); i > 0; --i) text += char(pick() % 256);
        break;
    }
  }
  return text;
}

TEST(Cp437Test, TheEncoderWritesWhatThePlainOneWritesHoweverTheTextIsCut) {
  std::mt19937 pick(437);
  for (int round = 0; round < 300; ++round) {
    const std::string text = RandomText(pick);
    SCOPED_TRACE(testing::PrintToString(text));
    const std::string expected = ReferenceEncode(text);
    {
      Utf8Encoder encoder;
      ASSERT_EQ(EncodeExactly(encoder, text), expected);
    }
    for (std::size_t cut = 0; cut <= text.size(); ++cut) {
      SCOPED_TRACE(cut);
      Utf8Encoder encoder;
      std::string out = EncodeExactly(encoder, text.substr(0, cut));
      out += EncodeExactly(encoder, text.substr(cut));
      ASSERT_EQ(out, expected);
    }
    Utf8Encoder encoder;
    std::string out;
    for (char c : text) out += EncodeExactly(encoder, std::string(1, c));
    ASSERT_EQ(out, expected) << "a byte at a time";
  }
  // Every byte value after every byte value, from each phase.
  for (const char* lead : {"", "\x1b", "\x1b["}) {
    std::string all;
    for (int a = 0; a < 256; ++a)
      for (int b = 0; b < 256; ++b) {
        all += lead;
        all += char(a);
        all += char(b);
      }
    Utf8Encoder encoder;
    EXPECT_EQ(EncodeExactly(encoder, all), ReferenceEncode(all)) << "after " << lead;
  }
}

// Feeds the bytes as successive receives; the keys that came out.
std::vector<int> Keys(Utf8KeyDecoder& decoder, const std::string& bytes) {
  std::vector<int> keys;
  for (char c : bytes) {
    const int key = decoder.Take(uint8_t(c));
    if (key >= 0) keys.push_back(key);
  }
  return keys;
}

TEST(Cp437Test, EveryCharacterOfTheHighHalfTypedIsOneKey) {
  const std::string all(kHighHalfUtf8);
  Utf8KeyDecoder decoder;
  std::vector<int> expected;
  for (int b = 0x80; b <= 0xFF; ++b) expected.push_back(b);
  EXPECT_EQ(Keys(decoder, all), expected);
}

TEST(Cp437Test, TypedKeysAcrossReceives) {
  struct Case {
    const char* name;
    std::vector<std::string> receives;
    std::vector<int> keys;
  };
  const Case cases[] = {
      {"ASCII", {"ab\r"}, {'a', 'b', 13}},
      {"middle dot whole", {"\xc2\xb7"}, {0xFA}},
      {"middle dot cut in two", {"x\xc2", "\xb7y"}, {'x', 0xFA, 'y'}},
      {"a three-byte box line cut twice", {"\xe2", "\x94", "\x80"}, {0xC4}},
      {"e acute, u umlaut", {"\xc3\xa9\xc3", "\xbc"}, {0x82, 0x81}},
      {"no code in the page: the euro sign is no key", {"a\xe2\x82", "\xac", "b"}, {'a', 'b'}},
      {"four bytes (an emoji) are no key", {"\xf0\x9f", "\x98\x80q"}, {'q'}},
      {"a continuation byte alone is no key",
       {"\xb7"
        "a"},
       {'a'}},
      {"a cut-off character gives way to the next byte", {"\xc2", "a"}, {'a'}},
      {"and to the next character", {"\xe2\x94\xc2\xb7"}, {0xFA}},
      {"an overlong A is no A", {"\xc1\x81"}, {}},
      {"an encoded control glyph is no key", {"\xe2\x98\xba"}, {}},
      {"a byte UTF-8 never uses",
       {"\xff\xfe"
        "1"},
       {'1'}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Utf8KeyDecoder decoder;
    std::vector<int> keys;
    for (const std::string& receive : c.receives) {
      const std::vector<int> more = Keys(decoder, receive);
      keys.insert(keys.end(), more.begin(), more.end());
    }
    EXPECT_EQ(keys, c.keys);
  }
}

TEST(Cp437Test, UnicodeBackToTheCodePage) {
  struct Case {
    uint32_t character;
    int byte;
  };
  const Case cases[] = {{'A', 'A'},     {0x00B7, 0xFA}, {0x2219, 0xF9}, {0x2500, 0xC4},
                        {0x00A0, 0xFF}, {0x00C7, 0x80}, {0x20AC, -1},   {0x263A, -1}};
  for (const Case& c : cases) EXPECT_EQ(Cp437FromUnicode(c.character), c.byte) << c.character;
}

}  // namespace
}  // namespace slangor
