#include "door/input.h"

#include "comm/channel.h"
#include "door/call_checks.h"
#include "door/call_clock.h"
#include "door/caller_charset.h"
#include "door/door_state.h"
#include "door/output.h"
#include "door/sysop_keys.h"
#include "door/waits.h"
#include "platform/console.h"

namespace slangor {

namespace {

bool IsNavigationByte(uint8_t c) {
  switch (c) {
    case 3:
    case 4:
    case 5:
    case 18:
    case 19:
    case 24:
    case KeyEscape: return true;
    default: return false;
  }
}

// The longest run of parameter and intermediate bytes a control sequence
// of a real terminal has (a cursor report of three-digit numbers has 7); a
// longer one is no terminal's, and its bytes after that are keys again.
constexpr int kSequenceBodyMax = 32;

bool CallerByteWaiting() {
  return Door.Input.HeldCallerByteCount > 0 || (Channel && Channel->CharAvailable());
}

uint8_t TakeCallerByte() {
  if (Door.Input.HeldCallerByteCount == 0) return Channel->GetChar();
  const uint8_t b = Door.Input.HeldCallerBytes[0];
  --Door.Input.HeldCallerByteCount;
  for (std::size_t i = 0; i < Door.Input.HeldCallerByteCount; ++i)
    Door.Input.HeldCallerBytes[i] = Door.Input.HeldCallerBytes[i + 1];
  return b;
}

// A byte taken too far is given back, ahead of everything else.
void GiveBackCallerByte(uint8_t b) {
  if (Door.Input.HeldCallerByteCount == InputState::HeldCallerBytesMax) return;
  for (std::size_t i = Door.Input.HeldCallerByteCount; i > 0; --i)
    Door.Input.HeldCallerBytes[i] = Door.Input.HeldCallerBytes[i - 1];
  Door.Input.HeldCallerBytes[0] = b;
  ++Door.Input.HeldCallerByteCount;
}

// Waits for the next byte of a sequence the caller began, as any other key
// wait does: the sysop's hotkeys and the checks of the call keep running, so
// a caller who sends ESC "[" and nothing more still runs out of time. False
// when the connection went meanwhile.
bool AwaitSequenceByte() {
  for (;;) {
    if (CallerByteWaiting()) return true;
    TakeSysopKeys();
    IdleCheck();
    if (!Channel->Carrier()) return false;
  }
}

// The rest of a control sequence after ESC "[": parameter and intermediate
// bytes up to the final byte, all consumed, so that a terminal's report or
// a key's sequence never reaches a prompt. A byte no sequence holds cuts it
// short and is a key of its own.
void ConsumeControlSequence() {
  for (int body = 0; body <= kSequenceBodyMax; ++body) {
    if (!AwaitSequenceByte()) return;
    const uint8_t b = TakeCallerByte();
    if (b >= 0x40 && b <= 0x7E) return;
    if (b < 0x20 || b > 0x3F) {
      GiveBackCallerByte(b);
      return;
    }
  }
}

// An ESC from the caller takes the rest of its sequence with it: after "["
// a whole control sequence, after "O" (a function or cursor key in the
// terminal's application mode) one more byte, after anything else that one
// byte. True when the ESC stood alone.
bool ConsumeEscapeSequence() {
  if (!CallerByteWaiting()) {
    ProfileDelayMs(25);
    if (!CallerByteWaiting()) ProfileDelayMs(25);
  }
  if (!CallerByteWaiting()) return true;
  switch (TakeCallerByte()) {
    case '[': ConsumeControlSequence(); break;
    case 'O':
      if (AwaitSequenceByte()) TakeCallerByte();
      break;
    default: break;
  }
  return false;
}

// The next key of the caller's stream, or -1 when the bytes taken make no
// key (half a character, the second half of an Enter, a navigation byte or
// a sequence).
int TakeCallerKey() {
  uint8_t c = TakeCallerByte();
  // Terminals and BBSes that relay them send Enter as CR LF or CR NUL on
  // every kind of line; the CR alone is the key.
  const bool afterCr = Door.Input.CallerAfterCr;
  Door.Input.CallerAfterCr = c == KeyEnter;
  if (afterCr && (c == KeyLineFeed || c == KeyNul)) return -1;
  if (Door.CallerText.Charset == CallerCharset::Utf8) {
    // The bytes of one character are one key, or none; they may come
    // in several receives.
    const int key = Door.CallerText.In.Take(c);
    if (key < 0) return -1;
    c = uint8_t(key);
  }
  // The Backspace key of the xterm family, PuTTY and most telnet clients.
  if (c == KeyDelete) return KeyBackspace;
  if (!IsNavigationByte(c)) return c;
  if (c == KeyEscape && ConsumeEscapeSequence() && Door.Input.ReturnLoneEscape) return c;
  return -1;
}

uint8_t TakeKeptKey() {
  const uint8_t key = Door.Input.KeptKeys[0];
  --Door.Input.KeptKeyCount;
  for (std::size_t i = 0; i < Door.Input.KeptKeyCount; ++i)
    Door.Input.KeptKeys[i] = Door.Input.KeptKeys[i + 1];
  return key;
}

}  // namespace

void HoldCallerBytes(const uint8_t* bytes, std::size_t count) {
  for (std::size_t i = 0;
       i < count && Door.Input.HeldCallerByteCount < InputState::HeldCallerBytesMax; ++i)
    Door.Input.HeldCallerBytes[Door.Input.HeldCallerByteCount++] = bytes[i];
}

uint8_t GetKey() {
  StartKeyWait();
  for (;;) {
    if (Door.Input.KeptKeyCount > 0) {
      Door.Input.LastKeyLocal = true;
      return TakeKeptKey();
    }
    const bool localKey = platform::ConsoleKeyWaiting();
    const bool callerKey = !localKey && !Door.Caller.IsLocal && CallerByteWaiting();
    if (!localKey && !callerKey) {
      IdleCheck();
      continue;
    }
    // Keys that never stop coming must not hold off the end of the call:
    // a kick, a hang-up or the time limit acts between two of them as it
    // does while the door waits.
    if (RunCallChecks()) continue;
    if (localKey) {
      Door.Input.LastKeyLocal = true;
      uint8_t key = platform::ConsoleReadKey();
      if (key != 0) return key;
      uint8_t scan = platform::ConsoleReadKey();
      if (IsNavigationKey(scan)) return scan;
      HandleSysopKey(scan);
      continue;
    }
    Door.Input.LastKeyLocal = false;
    const int key = TakeCallerKey();
    if (key >= 0) return uint8_t(key);
  }
}

uint8_t GetKeyFromSet(const Text& set, bool echo) {
  uint8_t key;
  do {
    key = UpperChar(GetKey());
  } while (!set.Contains(Text(reinterpret_cast<const char*>(&key), 1)));
  if (echo) SendLine(Text(reinterpret_cast<const char*>(&key), 1));
  return key;
}

Text InputLine(uint8_t mode, uint8_t maxLength, const Text& allowed, const Text& initial) {
  Text text = initial.Left(maxLength);
  if (!text.empty()) SendText(text);
  for (;;) {
    uint8_t key = GetKey();
    if (key == KeyBackspace) {
      if (!text.empty()) {
        text.PopBack();
        EraseChars(1);
      }
      continue;
    }
    if (key == KeyEnter) {
      SendLine(Text());
      return text;
    }
    if (text.size() >= maxLength || !allowed.Contains(Text(reinterpret_cast<const char*>(&key), 1)))
      continue;
    switch (mode) {
      case CaseUpper: key = UpperChar(key); break;
      case CaseLower: key = LowerChar(key); break;
      case CaseProper:
        key = (text.empty() || text[text.size() - 1] == ' ') ? UpperChar(key) : LowerChar(key);
        break;
      default: break;
    }
    text += char(key);
    SendText(Text(reinterpret_cast<const char*>(&key), 1));
  }
}

bool AskYesNo(char defaultAnswer) {
  SendText(Text(&defaultAnswer, 1));
  uint8_t key = GetKeyFromSet("YN\r", false);
  if (key == KeyEnter) key = uint8_t(defaultAnswer);
  bool yes = key == 'Y';
  PrintLine(yes ? "\b|13Yes" : "\b|13No");
  return yes;
}

}  // namespace slangor
