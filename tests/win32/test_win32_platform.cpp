// The Win32 platform layer itself: console input records as PC keys, the
// screen's place in the console window, signals and waits on event
// objects, threads, files, paths and the system's error texts.
#include "platform/win32/console_keys.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/process.h"
#include "platform/sockets.h"
#include "platform/text_file.h"
#include "platform/threads.h"

namespace slangor::platform {
namespace {

using Bytes = std::vector<uint8_t>;

// A record for one press or release. A ch of 0 stands for a key without a character, such as an
// arrow or Shift.
INPUT_RECORD Key(bool down, WORD vk, WORD scan, char ch, DWORD state = 0) {
  INPUT_RECORD r{};
  r.EventType = KEY_EVENT;
  r.Event.KeyEvent.bKeyDown = down;
  r.Event.KeyEvent.wRepeatCount = 1;
  r.Event.KeyEvent.wVirtualKeyCode = vk;
  r.Event.KeyEvent.wVirtualScanCode = scan;
  r.Event.KeyEvent.uChar.AsciiChar = ch;
  r.Event.KeyEvent.dwControlKeyState = state;
  return r;
}

INPUT_RECORD Other(WORD type) {
  INPUT_RECORD r{};
  r.EventType = type;
  return r;
}

// Returns only the bytes the translation says it wrote, so a record that is no key gives an empty
// result. The 0xEE filler shows up in the comparison if the count is larger than what was written.
Bytes Translate(const INPUT_RECORD& r) {
  uint8_t out[2] = {0xEE, 0xEE};
  const std::size_t n = TranslateInputRecord(r, out);
  return Bytes(out, out + n);
}

TEST(Win32ConsoleKeysTest, RecordsBecomePcKeys) {
  struct Case {
    const char* name;
    INPUT_RECORD record;
    Bytes bytes;
  };
  // A key without a character becomes 0 and a code, usually the record's scan code, as 44 for
  // Alt-Z. With Alt the number row adds 118, so 2 gives 120 and 13 gives 131. F11 and F12 add 46,
  // so 87 gives 133. Left Ctrl with right Alt is AltGr and must give its character, not an Alt
  // code.
  const Case cases[] = {
      {"letter", Key(true, 'A', 30, 'a'), {'a'}},
      {"Enter", Key(true, VK_RETURN, 28, '\r'), {13}},
      {"Backspace", Key(true, VK_BACK, 14, 8), {8}},
      {"Escape", Key(true, VK_ESCAPE, 1, 27), {27}},
      {"Alt-Z", Key(true, 'Z', 44, 'z', LEFT_ALT_PRESSED), {0, 44}},
      {"Alt-K with the right Alt", Key(true, 'K', 37, 'k', RIGHT_ALT_PRESSED), {0, 37}},
      {"Alt-minus", Key(true, VK_OEM_MINUS, 12, '-', LEFT_ALT_PRESSED), {0, 130}},
      {"Alt-equals", Key(true, VK_OEM_PLUS, 13, '=', LEFT_ALT_PRESSED), {0, 131}},
      {"Alt-1", Key(true, '1', 2, '1', LEFT_ALT_PRESSED), {0, 120}},
      {"Alt-0", Key(true, '0', 11, '0', LEFT_ALT_PRESSED), {0, 129}},
      {"AltGr types its character",
       Key(true, 'Q', 16, '@', LEFT_CTRL_PRESSED | RIGHT_ALT_PRESSED),
       {'@'}},
      {"Up", Key(true, VK_UP, 72, 0, ENHANCED_KEY), {0, 72}},
      {"Home on the number pad", Key(true, VK_HOME, 71, 0), {0, 71}},
      {"Delete", Key(true, VK_DELETE, 83, 0, ENHANCED_KEY), {0, 83}},
      {"F1", Key(true, VK_F1, 59, 0), {0, 59}},
      {"F11", Key(true, VK_F11, 87, 0), {0, 133}},
      {"F12", Key(true, VK_F12, 88, 0), {0, 134}},
      {"Enter of the number pad", Key(true, VK_RETURN, 28, '\r', ENHANCED_KEY), {13}},
      {"slash of the number pad", Key(true, VK_DIVIDE, 53, '/', ENHANCED_KEY), {'/'}},
      {"Ctrl-C as a key", Key(true, 'C', 46, 3, LEFT_CTRL_PRESSED), {3}},
      {"key released", Key(false, 'A', 30, 'a'), {}},
      {"Shift alone", Key(true, VK_SHIFT, 42, 0, SHIFT_PRESSED), {}},
      {"Alt alone", Key(true, VK_MENU, 56, 0, LEFT_ALT_PRESSED), {}},
      {"Windows key", Key(true, VK_LWIN, 91, 0, ENHANCED_KEY), {}},
      {"focus", Other(FOCUS_EVENT), {}},
      {"menu", Other(MENU_EVENT), {}},
      {"mouse", Other(MOUSE_EVENT), {}},
      {"window size", Other(WINDOW_BUFFER_SIZE_EVENT), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Translate(c.record), c.bytes);
  }
}

TEST(Win32ConsoleKeysTest, TheScreenIsTheWindowNotTheBuffer) {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  // A buffer of 300 rows, scrolled so that the window shows rows 120-149.
  info.dwSize = COORD{120, 300};
  // Both corners are inclusive, so the window is 120 columns by 30 rows.
  info.srWindow = SMALL_RECT{4, 120, 123, 149};
  // The region starts at the window's top left corner and is 80 by 25: columns 4 to 83 and rows
  // 120 to 144. Taken from the buffer's corner it would lie 120 rows too high.
  const SMALL_RECT region = ScreenRegion(info);
  EXPECT_EQ(region.Left, 4);
  EXPECT_EQ(region.Top, 120);
  EXPECT_EQ(region.Right, 83);
  EXPECT_EQ(region.Bottom, 144);
}

TEST(Win32SignalTest, ManualResetSignalStaysSetUntilReset) {
  ManualResetSignal signal(false);
  EXPECT_FALSE(signal.Wait(5));
  signal.Set();
  // Setting twice counts once: the single Reset below has to clear it. The two waits in between
  // show that a wait does not use the signal up.
  signal.Set();
  EXPECT_TRUE(signal.Wait(0));
  EXPECT_TRUE(signal.Wait(5));
  signal.Reset();
  EXPECT_FALSE(signal.IsSet());
  EXPECT_FALSE(signal.Wait(5));
  ManualResetSignal initially(true);
  EXPECT_TRUE(initially.Wait(0));
}

TEST(Win32SignalTest, AWaitEndsWhenAnotherThreadSets) {
  ManualResetSignal signal(false);
  EventSignal input;
  ASSERT_TRUE(input.Valid());
  std::thread setter([&] {
    // The pauses give this thread time to be inside each wait before its signal comes.
    RealPauseMs(20);
    signal.Set();
    RealPauseMs(20);
    input.Set();
  });
  // Long limits: a wait that missed the set would hold the test, not pass it.
  EXPECT_TRUE(signal.Wait(60000));
  WakeSources sources;
  sources.Input = &input;
  // Ends through the input event alone, the one source filled in here. The event must still be set
  // afterwards, as the wait leaves the reset to its caller.
  SystemClock().WaitForEvent(60000, sources);
  EXPECT_TRUE(input.IsSet());
  setter.join();
  input.Reset();
  EXPECT_FALSE(input.Wait(5));
}

// Sets and resets racing each other must never leave a signal whose wait
// returns at once while it is clear: the idle worker would spin on it.
TEST(Win32SignalTest, RacingSetsAndResetsLeaveNoStaleWake) {
  ManualResetSignal signal(false);
  std::thread setter([&] {
    for (int i = 0; i < 20000; ++i) signal.Set();
  });
  // Runs against the setter's loop, so sets and resets meet in many different orders.
  for (int i = 0; i < 20000; ++i) signal.Reset();
  setter.join();
  // After the join nobody sets any more, so this reset leaves the signal clear whatever the race
  // left behind.
  signal.Reset();
  const DWORD began = GetTickCount();
  EXPECT_FALSE(signal.Wait(50));
  // The wait really waited (a stale event would end it at once).
  EXPECT_GE(GetTickCount() - began, 40u);
}

// The parameter has to point to an atomic counter that lives until the thread is joined.
void CountTo(void* parameter) {
  auto* count = static_cast<std::atomic<int>*>(parameter);
  for (int i = 0; i < 1000; ++i) ++*count;
}

TEST(Win32ThreadTest, AWorkerRunsOnItsSmallStackAndIsJoined) {
  std::atomic<int> count{0};
  WorkerThread thread;
  ASSERT_TRUE(thread.Start(&CountTo, &count, 16384));
  EXPECT_TRUE(thread.Started());
  // A thread that has been started and not yet joined refuses a second start. The total of 1000,
  // not 2000, shows that the refused call ran nothing.
  EXPECT_FALSE(thread.Start(&CountTo, &count, 16384));
  // The count is read only after the join, when the worker's last addition is done.
  thread.Join();
  EXPECT_FALSE(thread.Started());
  EXPECT_EQ(count.load(), 1000);
}

TEST(Win32ThreadTest, LocksExcludeEachOther) {
  Lock lock;
  // Deliberately not atomic: without the lock two threads could read the same value and one
  // addition would be lost, leaving the total below 200000.
  long total = 0;
  auto add = [&] {
    for (int i = 0; i < 100000; ++i) {
      // Taken and released on every pass, so the two threads compete for the lock throughout.
      LockHolder hold(lock);
      total = total + 1;
    }
  };
  std::thread other(add);
  add();
  other.join();
  EXPECT_EQ(total, 200000);
}

TEST(Win32SocketTest, TheLibraryStartsWithCodeZeroAndErrorTextsAreOneLine) {
  // Starts at -1, so the 0 below has to come from the call.
  int32_t code = -1;
  ASSERT_TRUE(StartSocketLibrary(code));
  EXPECT_EQ(code, 0);
  // 10035 is WSAEWOULDBLOCK, which means try again later. A reset connection, 10054, is a real
  // error and must not be taken for it.
  EXPECT_TRUE(IsWouldBlock(10035));
  EXPECT_FALSE(IsWouldBlock(10054));
  const std::string reset = SystemErrorText(10054).str();
  EXPECT_FALSE(reset.empty());
  // The system's own messages end in a line break, which would split a log line. Neither that nor
  // a trailing blank may be left.
  EXPECT_EQ(reset.find_first_of("\r\n"), std::string::npos);
  EXPECT_NE(reset.back(), ' ');
  // Code 0 and a code the system has no message for both give an empty text.
  EXPECT_EQ(SystemErrorText(0).str(), "");
  EXPECT_EQ(SystemErrorText(0x0FEDCBA9).str(), "");
}

TEST(Win32SocketTest, NoSocketIsAnErrorNotAWait) {
  uint8_t area[4];
  // -1 is no socket. Each call has to return at once, with -1 from the transfers and 0, not
  // readable, from the query.
  EXPECT_EQ(SocketReceive(-1, area, 4, nullptr), -1);
  EXPECT_EQ(SocketSend(-1, area, 4, nullptr), -1);
  EXPECT_EQ(SocketReadable(-1), 0);
}

class Win32FileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id in the name keeps test programs running at the same time out of each other's
    // directory.
    dir = std::filesystem::temp_directory_path() /
          ("slangor-win32-" + std::to_string(GetCurrentProcessId()));
    std::filesystem::create_directories(dir);
  }
  void TearDown() override {
    // With an error code the removal reports a failure instead of throwing out of TearDown.
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }
  std::filesystem::path dir;
};

TEST_F(Win32FileTest, OnlyFilesOnADiskOpen) {
  const std::string file = (dir / "DOOR32.SYS").string();
  // Binary mode writes the line ends just as they stand here. The last line has none and must
  // still be read as a line, and only the read after it fails.
  std::ofstream(file, std::ios::binary) << "2\r\n123\r\nlast";
  TextFile text;
  ASSERT_TRUE(text.Open(file));
  Text line;
  ASSERT_TRUE(text.ReadLine(line));
  EXPECT_EQ(line.str(), "2");
  ASSERT_TRUE(text.ReadLine(line));
  EXPECT_EQ(line.str(), "123");
  ASSERT_TRUE(text.ReadLine(line));
  EXPECT_EQ(line.str(), "last");
  EXPECT_FALSE(text.ReadLine(line));
  EXPECT_TRUE(text.Close());

  // A directory, a device name and a missing file are all refused. Opening a device such as NUL
  // could otherwise pass for reading an empty file.
  EXPECT_FALSE(text.Open(dir.string()));
  EXPECT_FALSE(text.Open("NUL"));
  EXPECT_FALSE(text.Open((dir / "missing.sys").string()));
}

TEST_F(Win32FileTest, RelativePathsGetTheCurrentDirectory) {
  // Kept to be restored at the end: Windows does not remove a directory that is some process's
  // current one, so TearDown would leave it behind.
  const std::filesystem::path before = std::filesystem::current_path();
  ASSERT_TRUE(ChangeDirectory(dir.string()));
  const std::string absolute = PathFrom(CurrentDirectory(), "node1\\DOOR32.SYS");
  EXPECT_EQ(std::filesystem::path(absolute), std::filesystem::current_path() / "node1\\DOOR32.SYS");
  // Only a plain relative path gets the directory put in front. A full path, one from the root of
  // the drive and one with just a drive letter come back unchanged.
  EXPECT_EQ(PathFrom("C:\\NODE1", "C:\\BBS\\DOOR32.SYS"), "C:\\BBS\\DOOR32.SYS");
  EXPECT_EQ(PathFrom("C:\\NODE1", "\\BBS\\DOOR32.SYS"), "\\BBS\\DOOR32.SYS");
  EXPECT_EQ(PathFrom("C:\\NODE1", "D:DOOR32.SYS"), "D:DOOR32.SYS");
  std::filesystem::current_path(before);
  EXPECT_FALSE(ChangeDirectory(""));
}

TEST(Win32ProcessTest, TheShellIsComspecAlone) {
  // The variable is changed for the whole process, so its value is kept and put back below.
  const std::string saved = GetEnvironment("COMSPEC");
  // A null value removes the variable. With no COMSPEC there is no path and nothing is run: no
  // other shell is tried in its place.
  SetEnvironmentVariableA("COMSPEC", nullptr);
  EXPECT_EQ(CommandInterpreterPath(), "");
  EXPECT_FALSE(RunCommandInterpreter());
  SetEnvironmentVariableA("COMSPEC", "C:\\no\\such\\shell.exe");
  // The path is returned as it was set, without a check that the file exists. The missing program
  // shows only when running it fails.
  EXPECT_EQ(CommandInterpreterPath(), "C:\\no\\such\\shell.exe");
  EXPECT_FALSE(RunCommandInterpreter());
  // An empty saved value is put back as a missing variable.
  SetEnvironmentVariableA("COMSPEC", saved.empty() ? nullptr : saved.c_str());
  // This needs the test program's own path to contain unit_tests, so renaming the program breaks
  // the check.
  EXPECT_NE(ProgramPath().find("unit_tests"), std::string::npos) << ProgramPath();
}

}  // namespace
}  // namespace slangor::platform
