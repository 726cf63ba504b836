// Feeds arbitrary bytes through the door's output path (pipe codes, then the
// local ANSI interpreter) and checks the console never leaves its window.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "door/door_state.h"
#include "door/output.h"
#include "platform/console.h"

using namespace slangor;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  static platform::HeadlessConsole console;
  platform::InstallConsole(&console);
  Door.Caller.IsLocal = true;
  Door.Caller.Emulation = data && size ? data[0] & 1 : 1;
  platform::ConsoleWindow(1, 1, 80, 24);
  for (std::size_t at = 0; at < size; at += Text::MaxLength) {
    std::size_t n = size - at < Text::MaxLength ? size - at : Text::MaxLength;
    PrintText(Text(reinterpret_cast<const char*>(data + at), n));
  }
  const platform::ScreenModel& s = console.Screen();
  if (s.AbsoluteRow() < 1 || s.AbsoluteRow() > 24 || s.AbsoluteCol() < 1 || s.AbsoluteCol() > 80)
    std::abort();
  return 0;
}
