#include "door/input.h"

#include "comm/channel.h"
#include "door/call_checks.h"
#include "door/call_clock.h"
#include "door/caller.h"
#include "door/caller_charset.h"
#include "door/output.h"
#include "door/sysop_keys.h"
#include "door/waits.h"
#include "platform/console.h"

namespace slangor {

InputState Input;

namespace {

bool IsNavigationKey(uint8_t scan) {
  switch (scan) {
    case ScanHome: case ScanUp: case ScanPageUp: case ScanLeft: case ScanRight:
    case ScanEnd: case ScanDown: case ScanPageDown: case ScanDelete:
      return true;
    default:
      return false;
  }
}

bool IsNavigationByte(uint8_t c) {
  switch (c) {
    case 3: case 4: case 5: case 18: case 19: case 24: case 27: case 127:
      return true;
    default:
      return false;
  }
}

// Waits for the last byte of a sequence the caller began, as any other key
// wait does: the sysop's hotkeys and the checks of the call keep running, so
// a caller who sends ESC "[" and nothing more still runs out of time. False
// when the connection went meanwhile.
bool AwaitSequenceByte() {
  for (;;) {
    if (Channel->CharAvailable()) return true;
    TakeSysopKeys();
    IdleCheck();
    if (!Channel->Carrier()) return false;
  }
}

// An ESC from the caller takes the rest of its sequence with it: one more
// byte, and after "[" one more again. True when the ESC stood alone.
bool ConsumeEscapeSequence() {
  if (!Channel->CharAvailable()) {
    ProfileDelayMs(25);
    if (!Channel->CharAvailable()) ProfileDelayMs(25);
  }
  if (!Channel->CharAvailable()) return true;
  if (Channel->GetChar() != '[') return false;
  if (AwaitSequenceByte()) Channel->GetChar();
  return false;
}

uint8_t TakeKeptKey() {
  const uint8_t key = Input.KeptKeys[0];
  --Input.KeptKeyCount;
  for (std::size_t i = 0; i < Input.KeptKeyCount; ++i) Input.KeptKeys[i] = Input.KeptKeys[i + 1];
  return key;
}

}  // namespace

void TakeSysopKeys() {
  while (platform::ConsoleKeyWaiting()) {
    uint8_t key = platform::ConsoleReadKey();
    if (key == 0) {
      const uint8_t scan = platform::ConsoleReadKey();
      if (!IsNavigationKey(scan)) {
        HandleSysopKey(scan);
        continue;
      }
      key = scan;
    }
    if (Input.KeptKeyCount < InputState::KeptKeysMax) Input.KeptKeys[Input.KeptKeyCount++] = key;
  }
}

uint8_t GetKey() {
  StartKeyWait();
  for (;;) {
    if (Input.KeptKeyCount > 0) {
      Input.LastKeyLocal = true;
      return TakeKeptKey();
    }
    if (platform::ConsoleKeyWaiting()) {
      Input.LastKeyLocal = true;
      uint8_t key = platform::ConsoleReadKey();
      if (key != 0) return key;
      uint8_t scan = platform::ConsoleReadKey();
      if (IsNavigationKey(scan)) return scan;
      HandleSysopKey(scan);
      continue;
    }
    if (!Caller.IsLocal && Channel && Channel->CharAvailable()) {
      Input.LastKeyLocal = false;
      uint8_t c = Channel->GetChar();
      if (CallerText.Charset == CallerCharset::Utf8) {
        // The bytes of one character are one key, or none; they may come
        // in several receives.
        const int key = CallerText.In.Take(c);
        if (key < 0) continue;
        c = uint8_t(key);
      }
      if (!IsNavigationByte(c)) return c;
      if (c == 27 && ConsumeEscapeSequence() && Input.ReturnLoneEscape) return c;
      continue;
    }
    IdleCheck();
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
    if (key == 8) {
      if (!text.empty()) {
        text.PopBack();
        EraseChars(1);
      }
      continue;
    }
    if (key == 13) {
      SendLine(Text());
      return text;
    }
    if (text.size() >= maxLength || !allowed.Contains(Text(reinterpret_cast<const char*>(&key), 1)))
      continue;
    switch (mode) {
      case CaseUpper:
        key = UpperChar(key);
        break;
      case CaseLower:
        key = LowerChar(key);
        break;
      case CaseProper:
        key = (text.empty() || text[text.size() - 1] == ' ') ? UpperChar(key) : LowerChar(key);
        break;
      default:
        break;
    }
    text += char(key);
    SendText(Text(reinterpret_cast<const char*>(&key), 1));
  }
}

bool AskYesNo(char defaultAnswer) {
  SendText(Text(&defaultAnswer, 1));
  uint8_t key = GetKeyFromSet("YN\r", false);
  if (key == 13) key = uint8_t(defaultAnswer);
  bool yes = key == 'Y';
  PrintLine(yes ? "\b|13Yes" : "\b|13No");
  return yes;
}

}  // namespace slangor
