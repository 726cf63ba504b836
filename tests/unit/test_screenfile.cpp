#include "game/screenfile.h"

#include <sys/stat.h>

#include <algorithm>

#include "door/input.h"
#include "game/game.h"
#include "tests/unit/test_support.h"

namespace slangor::testing {
namespace {

class ScreenFileTest : public DoorTest {
 protected:
  void SetUp() override {
    DoorTest::SetUp();
    StartLocal();
    Door.Hooks.MoreHook = &CountingMore;
    prompts = 0;
    answers.clear();
  }

  // Counts the -More- prompts and answers from the script (yes when it runs out).
  static uint8_t CountingMore() {
    ++prompts;
    if (answers.empty()) return MoreYes;
    uint8_t a = answers.front();
    answers.erase(answers.begin());
    return a;
  }

  // A section of n numbered lines under @NAME.
  static std::string Section(const std::string& name, int n) {
    std::string s = "@" + name + "\r\n";
    for (int i = 1; i <= n; ++i) s += "L" + std::to_string(i) + "\r\n";
    return s;
  }

  // The lines the pager printed, from the fake channel of a remote call.
  std::vector<std::string> Lines() {
    std::vector<std::string> lines;
    std::string cur;
    for (char c : out) {
      if (c == '\n') {
        lines.push_back(cur);
        cur.clear();
      } else if (c != '\r') {
        cur.push_back(c);
      }
    }
    if (!cur.empty()) lines.push_back(cur);
    return lines;
  }

  void Show(const std::string& name) {
    ResetDoorState();
    InitDoorKit();
    Door.Hooks.MoreHook = &CountingMore;
    sentBytes.clear();
    StartRemote(0);
    ShowSection(1, name);
    out = sentBytes;
  }

  static inline int prompts = 0;
  static inline std::vector<uint8_t> answers;
  std::string out;
};

TEST_F(ScreenFileTest, ContinuousPagingStopsWhenTheConnectionGoes) {
  // The caller asks for the rest without stopping at the first prompt and
  // hangs up right after: none of the rest is formatted for a dead line.
  WriteFile("sl-scr.1", Section("WORD", 200));
  ResetDoorState();
  InitDoorKit();
  sentBytes.clear();
  static FakeChannel* line = nullptr;
  line = &StartRemote(0);
  Door.Caller.ScreenLines = 10;
  Door.Hooks.MoreHook = [] {
    line->carrier = false;
    return uint8_t(MoreContinuous);
  };
  ShowSection(1, "WORD");
  EXPECT_NE(console.ScreenText().find("L9"), std::string::npos);
  EXPECT_EQ(console.ScreenText().find("L10"), std::string::npos);
  line = nullptr;
}

// The caller hangs up while a page streams in continuous mode: the loss is
// seen as the first block after the prompt goes out, and the page stops
// within a few lines of it, not at its end.
TEST_F(ScreenFileTest, APageStopsSoonAfterTheCallerHangsUpWhileItStreams) {
  std::string section = "@WORD\r\n";
  for (int i = 1; i <= 5000; ++i)
    section += "L" + std::to_string(i) + " " + std::string(60, 'x') + "\r\n";
  WriteFile("sl-scr.1", section);
  // A line that goes when its second block is sent (the first is the page
  // up to the prompt).
  struct HangingUp : FakeChannel {
    void SendBlock(const uint8_t* data, int32_t length, int32_t& written) override {
      FakeChannel::SendBlock(data, length, written);
      if (blocks == 2) {
        carrier = false;
        linesAtLoss = int(std::count(sent.begin(), sent.end(), '\n'));
      }
    }
    int linesAtLoss = 0;
  };
  ResetDoorState();
  InitDoorKit();
  sentBytes.clear();
  StartRemote(0);
  delete Channel;
  auto* line = new HangingUp();
  line->mirror = &sentBytes;
  Channel = line;
  Door.Hooks.MoreHook = [] { return uint8_t(MoreContinuous); };
  ShowSection(1, "WORD");
  ASSERT_GT(line->linesAtLoss, 100);
  const int printed = int(std::count(line->sent.begin(), line->sent.end(), '\n'));
  EXPECT_GE(printed, line->linesAtLoss);
  EXPECT_LT(printed, line->linesAtLoss + 100);
}

// The header sits behind megabytes of other text: a caller who hangs up, or
// a request to end, stops the search, and the key wait that follows ends
// the call as it does after a page cut short.
TEST_F(ScreenFileTest, TheSearchForASectionNoticesTheEndOfTheCall) {
  std::string filler;
  for (int i = 0; i < 40000; ++i)
    filler += "@OTHER" + std::to_string(i) + "\r\nsome text of another word\r\n";
  WriteFile("sl-scr.1", filler + Section("WORD", 5));
  struct Case {
    const char* what;
    bool hangUp;
    bool lostMessage;
  } cases[] = {{"the carrier drops", true, true}, {"a request to end", false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ResetDoorState();
    InitDoorKit();
    platform::ConsoleClear();
    sentBytes.clear();
    FakeChannel& ch = StartRemote(0);
    platform::ConsoleGoto(1, 10);  // clear of the row that scrolls away at the end
    if (c.hangUp)
      ch.carrier = false;
    else
      platform::NoteEndRequest(platform::EndRequest::Terminate);
    EXPECT_EQ(EndCode([] { ShowSection(1, "WORD"); }), -1);
    EXPECT_EQ(sentBytes.find("L1"), std::string::npos);
    EXPECT_EQ(EndCode([] { GetKey(); }), 0);
    EXPECT_EQ(console.ScreenText().find("Connection lost.") != std::string::npos, c.lostMessage);
  }
}

TEST_F(ScreenFileTest, PagesWithAPromptEveryTwentyThreeLines) {
  struct Case {
    int lines;
    int prompts;
  } cases[] = {{22, 0}, {23, 1}, {24, 1}, {46, 2}, {50, 2}};
  for (const Case& c : cases) {
    WriteFile("sl-scr.1", "intro text\r\n" + Section("WORD", c.lines) + Section("NEXT", 3));
    prompts = 0;
    Show("WORD");
    ASSERT_EQ(int(Lines().size()), c.lines) << c.lines;
    EXPECT_EQ(Lines().back(), "L" + std::to_string(c.lines));
    EXPECT_EQ(prompts, c.prompts) << c.lines;
  }
}

// A page is handed to the channel in large blocks, not a block per line,
// and whatever was printed has reached the channel by the time a -More-
// prompt goes to wait for the caller's key.
TEST_F(ScreenFileTest, APageGoesOutInLargeBlocksAndAllOfItBeforeThePrompt) {
  WriteFile("sl-scr.1", Section("WORD", 400));
  ResetDoorState();
  InitDoorKit();
  sentBytes.clear();
  static FakeChannel* line = nullptr;
  static std::string* sent = nullptr;
  static std::string atPrompt;
  line = &StartRemote(0);
  sent = &sentBytes;
  atPrompt.clear();
  Door.Hooks.MoreHook = [] {
    atPrompt = *sent;
    return uint8_t(MoreContinuous);
  };
  ShowSection(1, "WORD");
  std::string firstPage;
  for (int i = 1; i <= 23; ++i) firstPage += "L" + std::to_string(i) + "\r\n";
  EXPECT_EQ(atPrompt, firstPage);
  out = sentBytes;
  ASSERT_EQ(Lines().size(), 400u);
  EXPECT_EQ(Lines().back(), "L400");
  // The first page before its prompt, the rest in one block.
  EXPECT_EQ(line->blocks, 2);
  line = nullptr;
  sent = nullptr;
}

TEST_F(ScreenFileTest, NoStopsAtOnceAndContinuousShowsTheRest) {
  WriteFile("sl-scr.1", Section("WORD", 50) + Section("OTHER", 30));
  prompts = 0;
  answers = {MoreNo};
  Show("WORD");
  EXPECT_EQ(Lines().size(), 23u);
  EXPECT_EQ(prompts, 1);

  prompts = 0;
  answers = {MoreContinuous};
  Show("WORD");
  EXPECT_EQ(Lines().size(), 50u);
  EXPECT_EQ(prompts, 1);

  // The next section starts with paging on again.
  prompts = 0;
  answers = {};
  Show("OTHER");
  EXPECT_EQ(Lines().size(), 30u);
  EXPECT_EQ(prompts, 1);
}

TEST_F(ScreenFileTest, ShorterPagesFollowTheCallersScreenLength) {
  WriteFile("sl-scr.1", Section("WORD", 10));
  ResetDoorState();
  InitDoorKit();
  Door.Hooks.MoreHook = &CountingMore;
  StartRemote(0);
  Door.Caller.ScreenLines = 5;
  prompts = 0;
  ShowSection(1, "WORD");
  EXPECT_EQ(prompts, 2);  // after lines 4 and 8
}

TEST_F(ScreenFileTest, SectionBoundaries) {
  struct Case {
    const char* file;
    const char* name;
    std::vector<std::string> lines;
  } cases[] = {
      {"@A\r\n@B\r\nb\r\n", "A", {}},
      {"x\r\n@A", "A", {}},
      {"@A\r\nlast", "A", {"last"}},
      {"@A\r\nlast\r\n", "A", {"last"}},
      {"@A\nlf one\nlf two\n@B\n", "A", {"lf one", "lf two"}},
      {"@A\r\none\r\n\r\nthree\r\n@B\r\n", "A", {"one", "", "three"}},
      {"@intro\r\nlower\r\n", "INTRO", {}},
      {"@INTRO \r\nblank\r\n", "INTRO", {}},
      {"@A\r\nfirst\r\n@A\r\nsecond\r\n", "A", {"first"}},
      {"@A\r\nkept\r\n@\r\nnot\r\n", "A", {"kept"}},
      {"lead\r\n@B\r\nb\r\n", "A", {}},
      {"", "A", {}},
  };
  for (const Case& c : cases) {
    WriteFile("sl-scr.1", c.file);
    Show(c.name);
    EXPECT_EQ(Lines(), c.lines) << c.file;
  }
}

TEST_F(ScreenFileTest, LongLineShowsItsFirst255CharactersWithoutLineEnd) {
  WriteFile("sl-scr.1", "@A\r\n" + std::string(300, 'w') + "\r\nnext\r\n");
  Show("A");
  EXPECT_EQ(out, std::string(255, 'w') + "next\r\n");
}

// Lines of 250 to 258 characters, ended by CR LF or by LF alone, over
// several read blocks, so that lines of every length and ending lie across
// a block's edge: each shows its first 255 characters and what fits of its
// line end within 255.
TEST_F(ScreenFileTest, LinesAroundTheLengthLimitAndAcrossTheReadBlocks) {
  std::string file = "@A\r\n", expected;
  for (int i = 0; file.size() < 3 * 65536; ++i) {
    const std::string text(std::size_t(250 + i % 9), char('a' + i % 26));
    file += text + ((i / 9) % 2 == 0 ? "\r\n" : "\n");
    const std::string kept = text.substr(0, 255);
    expected += kept + std::string("\r\n").substr(0, std::min<std::size_t>(2, 255 - kept.size()));
  }
  WriteFile("sl-scr.1", file);
  Show("A");
  EXPECT_EQ(out.size(), expected.size());
  EXPECT_TRUE(out == expected) << "the lines came changed";
}

TEST_F(ScreenFileTest, UnreadableScreenFilesShowNothingAndNeverHang) {
  Show("A");  // no file at all
  EXPECT_EQ(out, "");
  ASSERT_EQ(mkdir((dir + "/sl-scr.1").c_str(), 0700), 0);
  Show("A");
  EXPECT_EQ(out, "");
  rmdir((dir + "/sl-scr.1").c_str());
  std::string binary;
  for (int i = 0; i < 5000; ++i) binary.push_back(char(i * 7 % 256));
  WriteFile("sl-scr.1", "@A\r\n" + binary);
  Show("A");
  EXPECT_FALSE(out.empty());
  WriteFile("sl-scr.1", std::string(100000, 'z'));
  Show("A");
  EXPECT_EQ(out, "");
}

class MorePromptTest : public DoorTest {};

TEST_F(MorePromptTest, AnswersAndErasesItself) {
  struct Case {
    const char* keys;
    uint8_t result;
  } cases[] = {{"\r", MoreYes}, {"y", MoreYes},        {"Y", MoreYes},          {"n", MoreNo},
               {"N", MoreNo},   {"c", MoreContinuous}, {"xq7C", MoreContinuous}};
  for (const Case& c : cases) {
    StartRemote();
    platform::SetConsoleAttr(0x1B);  // light cyan on blue before the prompt
    console.Type(c.keys);
    EXPECT_EQ(MorePrompt(), c.result) << c.keys;
    EXPECT_TRUE(console.keys.empty()) << c.keys;
    EXPECT_EQ(console.RowText(1), "") << c.keys;
    EXPECT_EQ(platform::ConsoleCol(), 1);
    EXPECT_EQ(platform::ConsoleAttr(), 0x1B);
    const std::string prompt = "\x1b[1;31m\x1b[44m-More- ";
    EXPECT_EQ(sentBytes.substr(0, prompt.size()), prompt);
    // 34 characters of prompt, then one backspace more at column 1.
    std::string erase;
    for (int i = 0; i < 35; ++i) erase += "\b \b";
    EXPECT_NE(sentBytes.find(erase + "\x1b[1;36m\x1b[44m"), std::string::npos) << c.keys;
    ResetDoorState();
    InitDoorKit();
    sentBytes.clear();
  }
}

// The prompt is the game's: the door kit has no default for the slot, and
// the game's start puts its own there.
TEST_F(MorePromptTest, TheGameInstallsItOverTheDoorKitsEmptySlot) {
  ResetDoorState();
  InitDoorKit();
  EXPECT_EQ(Door.Hooks.MoreHook, nullptr);
  const DoorHooks doorKits = Door.Hooks;
  InstallGameHooks();
  EXPECT_EQ(Door.Hooks.MoreHook, &MorePrompt);
  // Only the game's own slot changed.
  EXPECT_EQ(Door.Hooks.CarrierLostHook, doorKits.CarrierLostHook);
  EXPECT_EQ(Door.Hooks.StatusLineHook, doorKits.StatusLineHook);
  EXPECT_EQ(Door.Hooks.ShellHook, doorKits.ShellHook);
  EXPECT_EQ(Door.Hooks.KickHook, doorKits.KickHook);
}

TEST_F(MorePromptTest, PauseAfterAWordTakesOneKey) {
  WriteFile("sl-scr.1", "@BAM\r\n|13bam text\r\n@DOG\r\ndog\r\n");
  StartRemote();
  console.Type("xy");
  ShowWord("BAM");
  EXPECT_EQ(console.keys.size(), 1u);
  EXPECT_NE(sentBytes.find("bam text\r\n\r\n\x1b[1;30m\x1b[40m\xFA\x1b[1;35m\x1b[40mpause"
                           "\x1b[1;30m\x1b[40m\xFA"),
            std::string::npos);
  EXPECT_EQ(sentBytes.find("dog"), std::string::npos);
}

}  // namespace
}  // namespace slangor::testing
