#include "door/caller_charset.h"

#include "comm/channel.h"
#include "door/caller.h"
#include "door/output.h"
#include "door/waits.h"
#include "platform/clock.h"
#include "platform/process.h"

namespace slangor {

CallerCharsetState CallerText;

CharsetChoice CharsetChoiceFrom(const std::string& value) {
  std::string lower;
  for (char c : value) lower += char(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  if (lower == "utf8" || lower == "utf-8") return CharsetChoice::Utf8;
  if (lower == "auto") return CharsetChoice::Automatic;
  return CharsetChoice::Cp437;
}

void CharsetProbeReading::Take(uint8_t b) {
  switch (phase) {
    case Phase::Idle:
      if (b == 0x1B) phase = Phase::Escape;
      break;
    case Phase::Escape:
      if (b == '[') {
        phase = Phase::Numbers;
        number[0] = number[1] = 0;
        field = 0;
      } else {
        phase = b == 0x1B ? Phase::Escape : Phase::Idle;
      }
      break;
    case Phase::Numbers:
      if (b >= '0' && b <= '9') {
        // Far beyond any screen: such a report is read as garbage below.
        if (number[field] < 100000) number[field] = number[field] * 10 + (b - '0');
      } else if (b == ';' && field == 0) {
        field = 1;
      } else {
        if (b == 'R' && field == 1 && reports < 2) {
          row[reports] = number[0];
          column[reports] = number[1];
          ++reports;
        }
        phase = b == 0x1B ? Phase::Escape : Phase::Idle;
      }
      break;
  }
}

CallerCharset CharsetProbeReading::Decision() const {
  if (reports == 2 && row[0] == row[1] && row[0] > 0 && column[1] - column[0] == 1)
    return CallerCharset::Utf8;
  return CallerCharset::Cp437;
}

namespace {

// The cursor saved, the first question, U+00B7 in UTF-8, the second
// question; then the cursor put back, the one or two cells the character
// took blanked, and the cursor put back again. Whatever the terminal made of
// the character is gone before anything of the door is drawn.
const uint8_t kProbe[] = "\x1b[s\x1b[6n\xc2\xb7\x1b[6n\x1b[u  \x1b[u";

CallerCharset ProbeCallerCharset() {
  FlushOutput();
  int32_t written = 0;
  Channel->SendBlock(kProbe, int32_t(sizeof kProbe - 1), written);
  CharsetProbeReading reading;
  const uint64_t start = platform::SteadyClockMs();
  for (;;) {
    // Only the answers are taken: a key typed after them stays for the game.
    while (!reading.Complete() && Channel->CharAvailable()) reading.Take(Channel->GetChar());
    if (reading.Complete() || !Channel->Carrier()) break;
    const uint64_t waited = platform::SteadyClockMs() - start;
    if (waited >= CharsetProbeWaitMs) break;
    const uint32_t left = uint32_t(CharsetProbeWaitMs - waited);
    platform::WakeSources sources;
    switch (WatchCallerInput(sources)) {
      case CallerWatch::Ready:
        continue;
      case CallerWatch::Blind:
        platform::ClockSleepMs(left < 10 ? left : 10);
        continue;
      case CallerWatch::Watching:
        break;
    }
    platform::WaitForEvent(left, sources);
  }
  return reading.Decision();
}

}  // namespace

void ChooseCallerCharset() {
  CallerText = CallerCharsetState();
  if (Caller.IsLocal || !Channel) return;
  switch (CharsetChoiceFrom(platform::GetEnvironment("SLANGOR_CHARSET"))) {
    case CharsetChoice::Cp437:
      return;
    case CharsetChoice::Utf8:
      CallerText.Charset = CallerCharset::Utf8;
      return;
    case CharsetChoice::Automatic:
      // The questions are ANSI sequences: a caller without ANSI would see
      // them as text.
      if (Caller.Emulation == 1) CallerText.Charset = ProbeCallerCharset();
      return;
  }
}

}  // namespace slangor
