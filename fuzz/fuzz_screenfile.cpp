// Reads arbitrary bytes as the screen file and pages a section of it, with
// the -More- prompt answered from the input too, and checks the console
// never leaves its window.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "door/door_state.h"
#include "game/screenfile.h"
#include "platform/console.h"
#include "profiles/profiles.h"

using namespace slangor;

namespace {

const uint8_t* answers = nullptr;
std::size_t answerCount = 0;
std::size_t answerAt = 0;

uint8_t ScriptedMore() {
  if (answerCount == 0) return MoreYes;
  return uint8_t(1 + answers[answerAt++ % answerCount] % 3);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  static platform::HeadlessConsole console;
  // The screen file is read from the current directory, a private one.
  static const bool inPlace = [] {
    char pattern[] = "/tmp/slangor-fuzz-screen-XXXXXX";
    return mkdtemp(pattern) != nullptr && chdir(pattern) == 0;
  }();
  if (!inPlace) return 0;
  // Byte 0 picks the section, bytes 1 to 3 answer the prompts; the rest is
  // the file.
  if (size < 4) return 0;
  static const char* const kNames[] = {"DOG", "HIPHOP", "DISCLAIMER", "", "@", "A B"};
  const Text name = kNames[data[0] % (sizeof kNames / sizeof kNames[0])];
  answers = data + 1;
  answerCount = 3;
  answerAt = 0;
  FILE* f = std::fopen("sl-scr.1", "wb");
  if (!f) return 0;
  std::fwrite(data + 4, 1, size - 4, f);
  std::fclose(f);

  platform::InstallConsole(&console);
  SetActiveProfile(LinuxProfile());
  Door.Caller = CallerInfo();
  Door.Caller.IsLocal = true;
  Door.Caller.Emulation = 1;
  Door.Caller.ScreenLines = 1 + data[0] % 30;
  Door.Hooks.MoreHook = &ScriptedMore;
  platform::ConsoleWindow(1, 1, 80, 24);
  ShowSection(1, name);
  const platform::ScreenModel& s = console.Screen();
  if (s.AbsoluteRow() < 1 || s.AbsoluteRow() > 24 || s.AbsoluteCol() < 1 || s.AbsoluteCol() > 80)
    std::abort();
  return 0;
}
