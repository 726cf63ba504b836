/*
 * Exercises Text, which holds at most 255 characters and drops the rest without an error, together
 * with the helpers that change letter case and convert between text and 32-bit integers.
 */
#include <gtest/gtest.h>

#include "base/text.h"

namespace slangor {
namespace {

TEST(Text, CutsAt255WhenBuiltAndAppended) {
  Text t(std::string(300, 'x'));
  EXPECT_EQ(t.size(), 255u);
  Text u(std::string(254, 'y'));
  // One place is left after 254 characters, so the CR lands at index 254 and the LF is dropped: an
  // append is cut, not refused whole.
  u += Text("\r\n");
  ASSERT_EQ(u.size(), 255u);
  EXPECT_EQ(u[254], '\r');
  Text full(std::string(255, 'z'));
  full += 'a';
  EXPECT_EQ(full.size(), 255u);
  EXPECT_EQ(full[254], 'z');
}

TEST(Text, CaseHelpersTouchOnlyAsciiLetters) {
  EXPECT_EQ(UpperString("abz-AZ{0}\xE9"), Text("ABZ-AZ{0}\xE9"));
  // These four characters sit just outside a-z and A-Z, where a range check off by one would show.
  EXPECT_EQ(UpperChar('`'), '`');
  EXPECT_EQ(UpperChar('{'), '{');
  EXPECT_EQ(LowerChar('@'), '@');
  EXPECT_EQ(LowerChar('['), '[');
  EXPECT_EQ(LowerChar('Q'), 'q');
}

TEST(Text, IntToStrHasNoPadding) {
  EXPECT_EQ(IntToStr(0), Text("0"));
  EXPECT_EQ(IntToStr(-42), Text("-42"));
  EXPECT_EQ(IntToStr(115200), Text("115200"));
}

// A result of 0 can mean zero, blank text or text that is refused.
TEST(Text, StrToIntReadsTheWholeText) {
  struct Case {
    const char* text;
    int32_t value;
  } cases[] = {
      {"38400", 38400},
      {"  12", 12},
      {"-1", -1},
      {"+7", 7},
      {"$1F", 31},
      {"$ff", 255},
      {"-$10", -16},
      {"$FFFFFFFF", -1},
      {"", 0},
      {"   ", 0},
      {"38400 ", 0},
      {"12a", 0},
      {"1.5", 0},
      {"$", 0},
      {"-", 0},
      {"$G1", 0},
      {"2147483647", 2147483647},
      {"-2147483648", -2147483647 - 1},
      {"2147483648", 0},
      {"99999999999", 0},
      {"\t5", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(StrToInt(c.text), c.value) << '"' << c.text << '"';
}

}  // namespace
}  // namespace slangor
