/*
 * Checks the text DropFileText makes for a caller, eleven values on a line each, and FitsOnALine,
 * which tells whether a value can stand on such a line. The caller is filled in by hand and the
 * text compared as a string, so no file is written. The two belong together: a value with a line
 * break in it would shift the lines behind it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "bbs/door32_sys.h"

namespace {

using bbs::DropFileCaller;
using bbs::DropFileText;
using bbs::FitsOnALine;

TEST(Door32SysText, HoldsTheCallerLineByLineInTheOrderDoorsReadIt) {
  DropFileCaller caller;
  caller.socket = 7;
  caller.name = "Jane Q. Caller";
  caller.alias = "jq";
  caller.minutes = 45;
  caller.emulation = 0;
  caller.node = 12;
  EXPECT_EQ(DropFileText(caller),
            "2\n"                 // comm type: telnet
            "7\n"                 // the inherited socket
            "38400\n"             // baud rate
            "SLANGOR test BBS\n"  // the BBS's name
            "1\n"                 // user record
            "Jane Q. Caller\n"    // real name
            "jq\n"                // handle
            "100\n"               // security level
            "45\n"                // minutes left
            "0\n"                 // emulation
            "12\n");              // node
}

TEST(Door32SysText, NumbersAreWrittenInFull) {
  DropFileCaller caller;
  caller.socket = 1023;
  caller.minutes = 2147483647;
  caller.emulation = 255;
  caller.node = 4294967295UL;
  const std::string text = DropFileText(caller);
  EXPECT_NE(text.find("\n1023\n"), std::string::npos) << text;
  // The three numbers must be neighbours, each filling its line: the newline in front keeps a
  // longer number that merely ends in 2147483647 from matching.
  EXPECT_NE(text.find("\n2147483647\n255\n4294967295\n"), std::string::npos) << text;
}

TEST(Door32SysText, EmptyNamesStillTakeTheirLines) {
  // A door counts lines; an empty value must not shift the ones after it.
  DropFileCaller caller;
  caller.name = "";
  caller.alias = "";
  const std::string text = DropFileText(caller);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 11) << text;
  // The fifth line is the user record's 1, the sixth and seventh are the empty names, and 100 is
  // still the eighth.
  EXPECT_NE(text.find("\n1\n\n\n100\n"), std::string::npos) << text;
}

TEST(Door32SysText, OnlyLineBreaksKeepAValueOffALine) {
  const struct {
    const char* value;
    bool fits;
  } cases[] = {
      {"", true},         {"Test Caller", true}, {"tab\there", true},
      {"\xff\x01", true}, {"two\nlines", false}, {"ends\r", false},
      {"\r\n", false},    {"\n", false},
  };
  for (const auto& c : cases) EXPECT_EQ(FitsOnALine(c.value), c.fits) << c.value;
}

}  // namespace
