#include "game/screenfile.h"

#include "door/call_checks.h"
#include "door/door_kit.h"
#include "door/door_state.h"
#include "door/input.h"
#include "door/output.h"
#include "door/profile.h"
#include "platform/console.h"
#include "platform/process.h"
#include "platform/text_file.h"

namespace slangor {

namespace {

const char* const kMorePromptText = "|12-More- |14(|15Y|14)es, (|15N|14)o, (|15C|14)ontinuous? |15";
const char* const kPausePromptText = "|08\xFA|13pause|08\xFA";

// The DOS program stops at a screen file it cannot read, with the runtime's
// error number as exit code (2: file not found, 100: read error).
void ScreenFileFailed(int runtimeError) {
  if (!ActiveProfile().Dos) return;
  EndProgramReporting(runtimeError, Text("Runtime error ") + IntToStr(runtimeError));
}

// The lines of a page gather in one output call and go to the channel in
// large blocks; the call ends before each -More- prompt (which waits for a
// key) and at the end of the section, so nothing stays behind a wait.
void PageLines(platform::TextFile& file) {
  // Nobody reads the rest once the caller is gone; the next key wait
  // reports the loss. The connection is looked at before the first line,
  // after each prompt and every few lines between: a few microseconds of
  // lines, where a look at each line costs more than its drawing.
  constexpr int kLinesPerLook = 32;
  int untilLook = 0;
  const char* line = nullptr;
  std::size_t length = 0;
  int pageCount = 1;
  bool paging = true;
  while (file.ReadLine(line, length)) {
    if (length > 0 && line[0] == '@') return;
    if (untilLook-- == 0) {
      if (ConnectionGone()) return;
      untilLook = kLinesPerLook - 1;
    }
    PrintLine(line, length);
    ++pageCount;
    if (paging && pageCount >= Door.Caller.ScreenLines) {
      EndOutputCall();
      uint8_t answer = Door.Hooks.MoreHook();
      BeginOutputCall();
      if (answer == MoreNo) return;
      if (answer == MoreContinuous) paging = false;
      pageCount = 1;
      untilLook = 0;
    }
  }
}

void PageSection(platform::TextFile& file, const Text& header) {
  Text line;
  bool found = false;
  while (file.ReadLine(line))
    if (line == header) {
      found = true;
      break;
    }
  if (!found) return;
  BeginOutputCall();
  PageLines(file);
  EndOutputCall();
}

}  // namespace

Text ScreenFileName(uint8_t fileNumber) { return Text("sl-scr.") + IntToStr(fileNumber); }

bool ScreenFileOpens(uint8_t fileNumber, std::string& failure) {
  platform::TextFile file;
  if (!file.Open(ScreenFileName(fileNumber).str())) {
    failure = file.OpenFailure();
    return false;
  }
  file.Close();
  return true;
}

void ShowSection(uint8_t fileNumber, const Text& name) {
  platform::TextFile file;
  if (!file.Open(ScreenFileName(fileNumber).str())) {
    ScreenFileFailed(2);
    return;
  }
  // A hang-up or a request to end stops the reading, however far the
  // header is; the next key wait acts on it, as after a page cut short.
  file.StopWhen(&EndCheckPending);
  PageSection(file, Text("@") + name);
  bool failed = file.Failed();
  file.Close();
  if (failed) ScreenFileFailed(100);
}

uint8_t MorePrompt() {
  uint8_t fg = platform::ConsoleAttr() & 15;
  uint8_t bg = (platform::ConsoleAttr() >> 4) & 7;
  PrintText(kMorePromptText);
  uint8_t key = GetKeyFromSet("\rYNC", false);
  uint8_t result = key == 'N' ? MoreNo : key == 'C' ? MoreContinuous : MoreYes;
  EraseChars(uint8_t(platform::ConsoleCol()));
  SetColour(fg, bg);
  return result;
}

void ShowWord(const Text& word) {
  ShowSection(1, word);
  SendLine(Text());
  PrintText(kPausePromptText);
  GetKey();
}

}  // namespace slangor
