#include "door/chat.h"

#include <optional>

#include "comm/channel.h"
#include "door/call_clock.h"
#include "door/door_state.h"
#include "door/input.h"
#include "door/output.h"
#include "door/profile.h"
#include "door/status_line.h"
#include "platform/console.h"

namespace slangor {

using namespace platform;

void CreateScreenSave() {
  if (!Door.ChatShell.ScreenSave) Door.ChatShell.ScreenSave.reset(new ScreenSaveRecord());
}

void FreeScreenSave() { Door.ChatShell.ScreenSave.reset(); }

void SaveScreen(ScreenSaveRecord& save) {
  save.CursorCol = uint8_t(ConsoleCol());
  save.CursorRow = uint8_t(ConsoleRow());
  save.Attr = ConsoleAttr();
  ProfileScreen().Save(save.Cells);
}

void RestoreScreen(const ScreenSaveRecord& save) {
  ProfileScreen().Restore(save.Cells);
  SetConsoleAttr(save.Attr);
  ConsoleGoto(save.CursorCol, save.CursorRow);
}

namespace {

constexpr uint8_t kSysopColour = 9;
constexpr uint8_t kCallerColour = 11;
// A chat line wraps once it holds more characters than this, so that the
// 80th column is never written and the terminal never wraps on its own.
constexpr std::size_t kChatLineLimit = 78;

uint8_t SideColour(bool localSide) { return localSide ? kSysopColour : kCallerColour; }

// Control keys other than these would clear both screens (FF) or move the
// cursor where the line buffer does not count (TAB, LF).
bool IsChatKey(uint8_t key) {
  return key >= 32 || key == KeyBackspace || key == KeyEnter || key == KeyEscape;
}

// Where the chat's own output left the local console. A hook that writes
// inside a key wait (the five-minute warning, the shell's messages) moves
// the cursor or changes the colour, and both sides then see the same.
struct ChatMark {
  int Col;
  int Row;
  uint8_t Attr;
  bool operator!=(const ChatMark& other) const {
    return Col != other.Col || Row != other.Row || Attr != other.Attr;
  }
};

ChatMark MarkNow() { return ChatMark{ConsoleCol(), ConsoleRow(), ConsoleAttr()}; }

// The word being typed moves to the next line; a line without a blank is
// broken where it stands.
void WrapChatLine(Text& line) {
  std::size_t start = line.size();
  while (start > 0 && line[start - 1] != ' ') --start;
  if (start == 0) {
    SendLine(Text());
    line.Clear();
    return;
  }
  Text word = line.From(start);
  EraseChars(uint8_t(word.size()));
  SendLine(Text());
  SendText(word);
  line = word;
}

}  // namespace

void SysopChat() {
  PrintLine("|CR|14Chat mode engaged...|CR");
  bool localSide = true;
  SetColour(SideColour(localSide), 0);
  Text line;
  const bool lonelyEscapeBefore = Door.Input.ReturnLoneEscape;
  Door.Input.ReturnLoneEscape = true;
  ChatMark mark = MarkNow();
  for (;;) {
    uint8_t key = GetKey();
    if (!IsChatKey(key)) continue;
    const bool interrupted = MarkNow() != mark;
    const bool sideChanged = Door.Input.LastKeyLocal != localSide;
    localSide = Door.Input.LastKeyLocal;
    if (interrupted) {
      // The chat goes on at the start of a line of its own, in the colour
      // of whoever typed, below what the hook wrote.
      if (ConsoleCol() != 1) SendLine(Text());
      line.Clear();
      SetColour(SideColour(localSide), 0);
    } else if (sideChanged) {
      SetColour(SideColour(localSide), 0);
    }
    if (key == KeyEscape) break;
    if (key == KeyBackspace) {
      if (!line.empty()) {
        line.PopBack();
        EraseChars(1);
      }
    } else if (key == KeyEnter) {
      SendLine(Text());
      line.Clear();
    } else {
      const char c = char(key);
      line += c;
      SendText(Text(&c, 1));
      if (line.size() > kChatLineLimit) WrapChatLine(line);
    }
    mark = MarkNow();
  }
  Door.Input.ReturnLoneEscape = lonelyEscapeBefore;
  PrintLine("|14|CRChat mode complete...");
}

void SysopShell() {
  PrintLine("|CR|12* |14Sysop has shelled to the OS...");
  if (!Door.ChatShell.ScreenSave) CreateScreenSave();
  SaveScreen(*Door.ChatShell.ScreenSave);
  SetConsoleAttr(7);
  ConsoleWindow(1, 1, 80, 25);
  ConsoleClear();
  ConsoleWriteLine("Type \"EXIT\" to return to door...");
  // The caller's connection must not reach the shell.
  std::optional<int> callerHandle;
  if (Channel) callerHandle = Channel->GetHandle();
  ProfileShell()(callerHandle);
  // The sysop was at the keyboard all along and the caller could not be
  // served: the wait for the caller's key starts again now.
  StartKeyWait();
  ConsoleWindow(1, 1, 80, 24);
  RestoreScreen(*Door.ChatShell.ScreenSave);
  Door.Hooks.StatusLineHook(Door.StatusLine.Layout);
  PrintLine("|12* |14Sysop has returned from shell...");
}

}  // namespace slangor
