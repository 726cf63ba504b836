// The door's state: every process-wide record of a call, in one value. Each
// room reads and writes its own record here; the reset of the door's state
// (door/door_kit.h) is one assignment of a fresh value, so no record can be
// forgotten. The channel to the caller is the comm layer's, the request to
// end the platform's. The rooms above say what each record means to them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "base/cp437.h"
#include "base/text.h"
#include "platform/screen_model.h"

namespace slangor {

// The kinds of connection a DOOR32.SYS comm type names.
enum CommTypeValue : uint8_t { CommLocal = 0, CommSerial = 1, CommTelnet = 2 };
// The emulation that means ANSI colour and cursor moves; any other value is
// plain text.
constexpr uint8_t EmulationAnsi = 1;

// The one caller record, filled once by the start-up and read-only afterwards.
struct CallerInfo {
  uint8_t CommType = CommLocal;  // CommTypeValue
  int32_t CommHandle = 0;        // inherited handle, or the DOS port number
  int32_t BaudRate = 0;
  bool IsLocal = false;
  Text BbsName;
  int32_t UserRecord = 0;
  Text RealName;  // at most 30 characters
  Text Alias;     // at most 30 characters
  int32_t SecurityLevel = 0;
  int32_t MinutesLeft = 0;
  uint8_t Emulation = 0;  // EmulationAnsi means ANSI
  uint8_t ScreenLines = 24;
};

// The start of the call.
struct StartupState {
  // The directory the program was started in, which a relative drop-file
  // path names a file in; empty: the current directory.
  std::string DropFileDirectory;
  // The drop file said local but named a connected socket: the caller is
  // on standard input and output.
  bool CallerOnStandardStreams = false;
  // The connection found, in words, for the call log.
  Text Connection;
  // What lies behind a start-up failure, for the call log: the path and
  // the system's words, where the door's message has neither.
  std::string FailureCause;
};

// The call clock: the minutes the caller was granted, the wait for a key
// that the inactivity limit measures, and the moments of the status line's
// refresh and the five-minute warning, all on the steady clock.
struct CallClockState {
  // Steady time of the start of the clock's minute in which the clock was
  // last set: the count falls at every minute boundary from there.
  uint64_t MinuteStartMs = 0;
  // The minutes granted when the clock was last set (any int32 value).
  int32_t MinutesGranted = 0;
  // Steady time at which the status line is next redrawn.
  uint64_t NextRefreshMs = 0;
  // The minutes left the last time the five-minute warning was looked at.
  int32_t LeftAtLastWarningCheck = 0;
  bool FiveMinuteWarned = false;
  // Steady time at which the current wait for a key began.
  uint64_t KeyWaitStartMs = 0;
};

// The sysop's status line on the last row of the local screen.
enum StatusLayoutValue : uint8_t { CallerLayout = 0, HotkeyLayout = 1 };

struct StatusLineState {
  // The layout the refresh draws; Alt-Z switches it.
  uint8_t Layout = CallerLayout;
};

// The hook slots: what the door does at the moments of a call (the line
// gone, the time up, a sysop's hotkey...), replaceable by the game or a
// test; the door kit fills them with the door's own handlers.
enum MoreResult : uint8_t { MoreYes = 1, MoreNo = 2, MoreContinuous = 3 };

using HookProc = void (*)();
using StatusHookProc = void (*)(uint8_t layout);
using MoreHookProc = uint8_t (*)();
using OutputWaitHookProc = void (*)(int32_t count);

struct DoorHooks {
  HookProc CarrierLostHook = nullptr;
  HookProc InactivityHook = nullptr;
  StatusHookProc StatusLineHook = nullptr;
  HookProc ChatHook = nullptr;
  HookProc FiveMinuteHook = nullptr;
  HookProc TimeUpHook = nullptr;
  HookProc KickHook = nullptr;
  // The game pages its screen file with its own prompt; the door has none.
  MoreHookProc MoreHook = nullptr;
  HookProc ShellHook = nullptr;
  // What output does while its gathered bytes wait for room for count bytes
  // in the channel's queue (door/output.h tells why it is a hook). Unset,
  // output never waits: what does not fit stays gathered.
  OutputWaitHookProc OutputWaitHook = nullptr;
};

// The key fetch.
struct InputState {
  // True when the last key GetKey took came from the local keyboard.
  bool LastKeyLocal = false;
  // While set, an ESC from the caller with no byte of a sequence behind it
  // is returned as a key instead of being consumed, so the caller can end a
  // chat.
  bool ReturnLoneEscape = false;
  // Local keys typed while output waited (TakeSysopKeys), in order, for
  // GetKey to return first.
  static constexpr std::size_t KeptKeysMax = 256;
  uint8_t KeptKeys[KeptKeysMax] = {};
  std::size_t KeptKeyCount = 0;
  // Bytes of the caller taken off the channel before their key wait (typed
  // while the door asked the caller's terminal something, or the byte that
  // cut a control sequence short), in order, for GetKey to take first.
  static constexpr std::size_t HeldCallerBytesMax = 256;
  uint8_t HeldCallerBytes[HeldCallerBytesMax] = {};
  std::size_t HeldCallerByteCount = 0;
  // The caller's last byte was a CR: a LF or NUL right after it is the
  // second half of the same Enter.
  bool CallerAfterCr = false;
};

// The caller's character set: code page 437, as BBS terminal programs
// expect, or UTF-8 for an ordinary terminal.
enum class CallerCharset : uint8_t { Cp437, Utf8 };

struct CallerCharsetState {
  CallerCharset Charset = CallerCharset::Cp437;
  // How it was chosen, in words, for the call log.
  Text ChosenHow;
  // The caller's side of the door's stream, and of the keys, in UTF-8.
  Utf8Encoder Out;
  Utf8KeyDecoder In;
};

// The caller's bytes gather here and reach the channel as one block when
// the buffer is full and when the outermost output call ends, so nothing is
// ever left behind when the door goes on to wait.
//
// When the channel's queue has no room, FlushOutput hands the wait to
// Hooks.OutputWaitHook, which the door kit fills with WaitForOutputRoom
// (door/call_checks.h): the sysop's hotkeys and the checks of the call run there,
// so a kick or the inactivity limit still ends a call whose caller stopped
// reading. Those write output in turn (a warning, the time-up message, a
// whole chat started by Alt-C, which runs inside the wait), so output is
// entered again from inside its own wait; this is the only place where that
// happens. Output written then gathers behind what waits and never waits
// itself (InRoomWait), so the waits never nest.
struct OutputGatherState {
  // Large enough that a page held in one output call (BeginOutputCall)
  // reaches the channel in a few blocks. Where the door's thread sends a
  // block itself, each is one send and one wake of the caller's side: four
  // times fewer than at 16 KB, which pages a local caller markedly faster.
  // The bytes themselves are the output room's own buffer: only the first
  // Count of them are ever read, and a fresh record of 64 KB at every reset
  // would touch each page of them.
  static constexpr std::size_t Size = 65536;
  std::size_t Count = 0;
  // Output calls nest (PrintLine, PrintText, SetColour, SendText); the
  // outermost one hands the gathered bytes on.
  int CallDepth = 0;
  // True while the wait hook runs.
  bool InRoomWait = false;
};

// The local ANSI interpreter, which draws the door's output on the console.
enum AnsiStateValue : uint8_t { AnsiNormal = 0, AnsiEscape = 1, AnsiParams = 2 };

struct AnsiInterpreterState {
  uint8_t State = AnsiNormal;
  Text ParamText;
  uint8_t SavedCol = 0;
  uint8_t SavedRow = 0;
};

// The sysop's chat and shell, and the copy of the local screen the shell
// puts aside.
struct ScreenSaveRecord {
  uint8_t CursorCol = 1;
  uint8_t CursorRow = 1;
  uint8_t Attr = 7;
  platform::Cell Cells[platform::ScreenModel::Rows][platform::ScreenModel::Columns];
};

struct ChatShellState {
  // True while the sysop's chat runs: Alt-C then starts no second one.
  bool InChat = false;
  // Exists from the door kit's start to the end of the call.
  std::unique_ptr<ScreenSaveRecord> ScreenSave;
};

// The DOS program's waiting: the multitasker it runs under and the
// calibrated delay.
enum MultitaskerKindValue : uint8_t {
  MultitaskerNone = 0,
  MultitaskerOs2 = 1,
  MultitaskerWindows = 2,
  MultitaskerDesqview = 3,
};

struct DosWaitingState {
  // Set once at start-up by DetectMultitasker.
  uint8_t MultitaskerKind = MultitaskerNone;
  // The delay loop's turns per millisecond, measured on the first delay.
  bool Calibrated = false;
  uint32_t LoopsPerMs = 1;
};

// The call log's view of the call.
struct CallLogState {
  // The start was logged: the end will be.
  bool Started = false;
  // Why the call ends, in words.
  const char* EndReason = nullptr;
  // A reason made for this call (a lost connection's own words), which
  // EndReason then points into.
  std::string LostConnectionReason;
};

// The end of the program.
struct ProgramState {
  // Set by the first EndProgram: a hook that ends the program from inside
  // the end of the call must not run the end of the call again.
  bool Ending = false;
};

struct DoorState {
  CallerInfo Caller;
  StartupState Startup;
  CallClockState CallClock;
  StatusLineState StatusLine;
  DoorHooks Hooks;
  InputState Input;
  CallerCharsetState CallerText;
  OutputGatherState OutputGather;
  AnsiInterpreterState Ansi;
  ChatShellState ChatShell;
  DosWaitingState DosWaiting;
  CallLogState CallLog;
  ProgramState Program;
};
extern DoorState Door;

}  // namespace slangor
