/*
 * Writes files with known line ends, reads them back through both forms of ReadLine and compares
 * the results with the expected lines. Each case goes through ExpectLines, which writes one file
 * and opens it anew for each form, so the two must agree on where lines end and on the cut at 255
 * characters. One test covers the line rules in short files, the other moves a line across the end
 * of a read block.
 */
#include "platform/text_file.h"

#include <string>
#include <vector>

#include "tests/unit/test_support.h"

namespace slangor::testing {
namespace {

class TextFileTest : public DoorTest {
 protected:
  // Every line of the file, as ReadLine into a Text gives them.
  std::vector<std::string> TextLines(const std::string& name) {
    platform::TextFile file;
    // A fatal ASSERT_TRUE does not compile in a function that returns a value, so a failed open is
    // only recorded here.
    EXPECT_TRUE(file.Open(name));
    std::vector<std::string> lines;
    Text line;
    while (file.ReadLine(line)) lines.push_back(line.str());
    EXPECT_FALSE(file.Failed());
    return lines;
  }
  // The same through the form without a copy.
  std::vector<std::string> ViewLines(const std::string& name) {
    platform::TextFile file;
    EXPECT_TRUE(file.Open(name));
    std::vector<std::string> lines;
    const char* data = nullptr;
    // emplace_back copies the bytes before the next ReadLine, so the lines kept do not depend on
    // where data points later.
    std::size_t length = 0;
    while (file.ReadLine(data, length)) lines.emplace_back(data, length);
    EXPECT_FALSE(file.Failed());
    return lines;
  }
  void ExpectLines(const std::string& content, const std::vector<std::string>& expected) {
    WriteFile("lines.txt", content);
    EXPECT_EQ(TextLines("lines.txt"), expected);
    EXPECT_EQ(ViewLines("lines.txt"), expected);
  }
};

std::string Chars(std::size_t n, char c = 'a') { return std::string(n, c); }

// What passes 255 characters is skipped up to the LF, not given as another line: 300 characters
// and then "zz" read as two lines. The CR of a line end does not count towards the 255.
TEST_F(TextFileTest, LinesEndAtLfOrCrLfAndKeepAtMost255Characters) {
  struct Case {
    const char* what;
    std::string content;
    std::vector<std::string> lines;
  } cases[] = {
      {"an empty file", "", {}},
      {"empty lines", "\r\n\n\r\n", {"", "", ""}},
      {"no line end after the last line", "one\r\ntwo", {"one", "two"}},
      {"a CR alone ends no line", "a\rb\rc\r\nd", {"a\rb\rc", "d"}},
      {"one CR of several before LF is the line end's", "x\r\r\n", {"x\r"}},
      {"a CR at the very end is a line end's", "last\r", {"last"}},
      {"254", Chars(254) + "\r\n", {Chars(254)}},
      {"255 with CR LF", Chars(255) + "\r\n" + "next\r\n", {Chars(255), "next"}},
      {"255 with LF", Chars(255) + "\n", {Chars(255)}},
      {"255 and a CR at the end", Chars(255) + "\r", {Chars(255)}},
      {"256 with CR LF", Chars(256) + "\r\n", {Chars(255)}},
      {"256 with LF", Chars(256, 'b') + "\nnext", {Chars(255, 'b'), "next"}},
      {"256 and a CR at the end", Chars(256) + "\r", {Chars(255)}},
      {"300", Chars(300) + "\r\n" + Chars(2, 'z') + "\r\n", {Chars(255), "zz"}},
      {"the CR of a long line is text", Chars(299) + "\r" + "\n", {Chars(255)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ExpectLines(c.content, c.lines);
  }
}

// The file is read in blocks of 64 KB: a line that a block cuts in two,
// anywhere (its CR LF too), reads as any other.
TEST_F(TextFileTest, ALineCutByTheEndOfABlockReadsWhole) {
  // The offsets below count from this size. If the reader's block had another size, the cases
  // could still pass without cutting a line at its end.
  constexpr std::size_t kBlock = 65536;
  struct Case {
    const char* what;
    // The line's first byte, relative to the block's end.
    long from;
    std::string line;
    std::string end;
    std::string read;
  } cases[] = {
      {"inside the text", -20, Chars(40, 'm'), "\r\n", Chars(40, 'm')},
      {"between CR and LF", -41, Chars(40, 'c'), "\r\n", Chars(40, 'c')},
      {"LF the block's last byte", -41, Chars(40, 'l'), "\n", Chars(40, 'l')},
      {"LF the next block's first byte", -40, Chars(40, 'n'), "\n", Chars(40, 'n')},
      {"the first byte the next block's", 0, Chars(40, 'f'), "\r\n", Chars(40, 'f')},
      {"255, CR last in the block", -256, Chars(255), "\r\n", Chars(255)},
      {"256, LF first in the next", -256, Chars(256), "\n", Chars(255)},
      {"300 across", -150, Chars(300), "\r\n", Chars(255)},
      {"no line end, the file's last", -10, Chars(30, 'e'), "", Chars(30, 'e')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Lines of 100 bytes with their CR LF, then one that fills up to the
    // line under test.
    const std::size_t start = std::size_t(long(kBlock) + c.from);
    std::string content;
    std::vector<std::string> expected;
    // The 2 keeps room for the CR LF of the filling line, so the unsigned subtraction below cannot
    // wrap. With from -20, start is 65516: 655 lines make 65500 bytes, and the filler is 14
    // characters and its CR LF.
    while (content.size() + 100 + 2 <= start) {
      expected.push_back(Chars(98, char('0' + expected.size() % 10)));
      content += expected.back() + "\r\n";
    }
    expected.push_back(Chars(start - content.size() - 2, 'p'));
    content += expected.back() + "\r\n";
    ASSERT_EQ(content.size(), start);
    // With from -41, 40 characters take bytes 65495 to 65534, the CR is byte 65535, the block's
    // last, and the LF opens the next block.
    content += c.line + c.end;
    expected.push_back(c.read);
    // The extra line shows that reading goes on at the right byte after the cut. Without a line
    // end it would join the line under test.
    if (!c.end.empty()) {
      content += "after";
      expected.push_back("after");
    }
    ExpectLines(content, expected);
  }
}

}  // namespace
}  // namespace slangor::testing
