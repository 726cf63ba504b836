#include "door/chat.h"

#include <algorithm>
#include <string>

#include "comm/channel.h"
#include "door/call_clock.h"
#include "door/hooks.h"
#include "door/input.h"
#include "door/output.h"
#include "door/profile.h"
#include "door/status_line.h"
#include "platform/console.h"
#include "platform/interrupts.h"
#include "platform/process.h"

namespace slangor {

using namespace platform;

ChatShellState ChatShell;

void CreateScreenSave() {
  if (!ChatShell.ScreenSave) ChatShell.ScreenSave.reset(new ScreenSaveRecord());
}

void FreeScreenSave() { ChatShell.ScreenSave.reset(); }

namespace {

// DOS: the 4000 bytes of the colour text screen, character then attribute.
void SaveTextScreen(ScreenSaveRecord& save) {
  uint8_t bytes[ColourTextBytes];
  if (!ReadMachineBytes(FarPointer{ColourTextSegment, 0}, bytes, sizeof bytes)) return;
  for (int row = 0; row < ScreenModel::Rows; ++row)
    for (int col = 0; col < ScreenModel::Columns; ++col) {
      const uint8_t* cell = bytes + (row * ScreenModel::Columns + col) * 2;
      save.Cells[row][col] = Cell{cell[0], cell[1]};
    }
}

void RestoreTextScreen(const ScreenSaveRecord& save) {
  uint8_t bytes[ColourTextBytes];
  for (int row = 0; row < ScreenModel::Rows; ++row)
    for (int col = 0; col < ScreenModel::Columns; ++col) {
      uint8_t* cell = bytes + (row * ScreenModel::Columns + col) * 2;
      cell[0] = save.Cells[row][col].Char;
      cell[1] = save.Cells[row][col].Attr;
    }
  WriteMachineBytes(FarPointer{ColourTextSegment, 0}, bytes, sizeof bytes);
}

}  // namespace

void SaveScreen(ScreenSaveRecord& save) {
  save.CursorCol = uint8_t(ConsoleCol());
  save.CursorRow = uint8_t(ConsoleRow());
  save.Attr = ConsoleAttr();
  if (ActiveProfile().TextScreenMemory) {
    SaveTextScreen(save);
    return;
  }
  for (int row = 1; row <= ScreenModel::Rows; ++row)
    for (int col = 1; col <= ScreenModel::Columns; ++col)
      save.Cells[row - 1][col - 1] = ConsoleReadCell(col, row);
}

void RestoreScreen(const ScreenSaveRecord& save) {
  if (ActiveProfile().TextScreenMemory) {
    RestoreTextScreen(save);
  } else {
    for (int row = 1; row <= ScreenModel::Rows; ++row)
      for (int col = 1; col <= ScreenModel::Columns; ++col)
        ConsoleWriteCell(col, row, save.Cells[row - 1][col - 1]);
  }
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
bool IsChatKey(uint8_t key) { return key >= 32 || key == 8 || key == 13 || key == 27; }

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
  const bool lonelyEscapeBefore = Input.ReturnLoneEscape;
  Input.ReturnLoneEscape = true;
  ChatMark mark = MarkNow();
  for (;;) {
    uint8_t key = GetKey();
    if (!IsChatKey(key)) continue;
    const bool interrupted = MarkNow() != mark;
    const bool sideChanged = Input.LastKeyLocal != localSide;
    localSide = Input.LastKeyLocal;
    if (interrupted) {
      // The chat goes on at the start of a line of its own, in the colour
      // of whoever typed, below what the hook wrote.
      if (ConsoleCol() != 1) SendLine(Text());
      line.Clear();
      SetColour(SideColour(localSide), 0);
    } else if (sideChanged) {
      SetColour(SideColour(localSide), 0);
    }
    if (key == 27) break;
    if (key == 8) {
      if (!line.empty()) {
        line.PopBack();
        EraseChars(1);
      }
    } else if (key == 13) {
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
  Input.ReturnLoneEscape = lonelyEscapeBefore;
  PrintLine("|14|CRChat mode complete...");
}

namespace {

// An unopened FCB: the default drive and a blank name.
constexpr uint8_t kBlankFcb[16] = {0, ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
constexpr std::size_t kParameterBlockBytes = 14;

void PutWord(uint8_t* at, uint16_t value) {
  at[0] = uint8_t(value);
  at[1] = uint8_t(value >> 8);
}

void PutFarPointer(uint8_t* at, FarPointer pointer) {
  PutWord(at, pointer.Offset);
  PutWord(at + 2, pointer.Segment);
}

// DOS load and execute of the program at path, with no arguments and a copy
// of the door's environment. The runtime's vectors are given back around the
// call: the program would otherwise run with handlers of the door that
// expect the door's own state. A program that cannot start comes back at
// once with the carry set; there is nothing more to do about it.
void ExecuteThroughDos(const std::string& path) {
  if (path.empty()) return;
  std::string name = path;
  name.push_back('\0');
  uint8_t tail[] = {0x00, 0x0D};
  uint8_t fcb1[sizeof kBlankFcb], fcb2[sizeof kBlankFcb];
  std::copy(kBlankFcb, kBlankFcb + sizeof kBlankFcb, fcb1);
  std::copy(kBlankFcb, kBlankFcb + sizeof kBlankFcb, fcb2);
  MappedBlock nameBlock(name.data(), name.size());
  MappedBlock tailBlock(tail, sizeof tail);
  MappedBlock fcb1Block(fcb1, sizeof fcb1);
  MappedBlock fcb2Block(fcb2, sizeof fcb2);
  uint8_t parameters[kParameterBlockBytes];
  PutWord(parameters, 0);  // environment segment 0: the door's own
  PutFarPointer(parameters + 2, tailBlock.Pointer());
  PutFarPointer(parameters + 6, fcb1Block.Pointer());
  PutFarPointer(parameters + 10, fcb2Block.Pointer());
  MappedBlock parameterBlock(parameters, sizeof parameters);

  Registers regs;
  regs.AX = 0x4B00;
  regs.DS = nameBlock.Pointer().Segment;
  regs.DX = nameBlock.Pointer().Offset;
  regs.ES = parameterBlock.Pointer().Segment;
  regs.BX = parameterBlock.Pointer().Offset;
  ActiveMachine().SwapVectors();
  CallInterrupt(0x21, regs);
  ActiveMachine().SwapVectors();
}

// With no terminal of the sysop's own (the door headless, or its terminal
// the caller's connection) there is nowhere to run a shell.
void RunThroughPlatform() {
  if (!ConsoleHandOverTerminal()) return;
  // The caller's connection must not reach the shell: whatever runs there
  // could read the caller's keys or write to him behind the door's back.
  if (Channel) SetCloseOnExec(Channel->GetHandle());
  RunCommandInterpreter();
  ConsoleTakeBackTerminal();
}

}  // namespace

void SysopShell() {
  PrintLine("|CR|12* |14Sysop has shelled to the OS...");
  if (!ChatShell.ScreenSave) CreateScreenSave();
  SaveScreen(*ChatShell.ScreenSave);
  SetConsoleAttr(7);
  ConsoleWindow(1, 1, 80, 25);
  ConsoleClear();
  ConsoleWriteLine("Type \"EXIT\" to return to door...");
  // A FOSSIL port number is no descriptor to keep from the program: the
  // driver keeps the caller's line out of it itself.
  if (ActiveProfile().Shell == ShellStart::DosExecute)
    ExecuteThroughDos(GetEnvironment("COMSPEC"));
  else
    RunThroughPlatform();
  // The sysop was at the keyboard all along and the caller could not be
  // served: the wait for the caller's key starts again now.
  StartKeyWait();
  ConsoleWindow(1, 1, 80, 24);
  RestoreScreen(*ChatShell.ScreenSave);
  Hooks.StatusLineHook(StatusLine.Layout);
  PrintLine("|12* |14Sysop has returned from shell...");
}

}  // namespace slangor
