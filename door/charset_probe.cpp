#include "door/charset_probe.h"

#include "comm/channel.h"
#include "door/caller_charset.h"
#include "door/door_state.h"
#include "door/output.h"
#include "door/waits.h"
#include "platform/clock.h"
#include "platform/process.h"

namespace slangor {

namespace {

// The cursor saved, the first question, U+00B7 in UTF-8, the second
// question; then the cursor put back, the one or two cells the character
// took blanked, and the cursor put back again. Whatever the terminal made of
// the character is gone before anything of the door is drawn.
const uint8_t kProbe[] = "\x1b[s\x1b[6n\xc2\xb7\x1b[6n\x1b[u  \x1b[u";

CallerCharset ProbeCallerCharset(std::string& typed) {
  FlushOutput();
  int32_t written = 0;
  Channel->SendBlock(kProbe, int32_t(sizeof kProbe - 1), written);
  CharsetProbeReading reading;
  const uint64_t start = platform::SteadyClockMs();
  for (;;) {
    // Up to the second answer: a key typed after it stays in the channel
    // for the game, and one typed before is kept for it.
    while (!reading.Complete() && !reading.Full() && Channel->CharAvailable())
      reading.Take(Channel->GetChar());
    if (reading.Complete() || reading.Full() || !Channel->Carrier()) break;
    // The door's first key wait acts on it at once.
    if (platform::PendingEndRequest() != platform::EndRequest::None) break;
    const uint64_t waited = platform::SteadyClockMs() - start;
    if (waited >= CharsetProbeWaitMs) break;
    const uint32_t left = uint32_t(CharsetProbeWaitMs - waited);
    platform::WakeSources sources;
    switch (WatchCallerInput(sources)) {
      case CallerWatch::Ready: continue;
      case CallerWatch::Blind: platform::ClockSleepMs(left < 10 ? left : 10); continue;
      case CallerWatch::Watching: break;
    }
    platform::WaitForEvent(left, sources);
  }
  reading.Finish();
  typed = reading.Kept();
  return reading.Decision();
}

}  // namespace

std::string ChooseCallerCharset() {
  Door.CallerText = CallerCharsetState();
  std::string typed;
  if (Door.Caller.IsLocal || !Channel) return typed;
  switch (CharsetChoiceFrom(platform::GetEnvironment("SLANGOR_CHARSET"))) {
    case CharsetChoice::Cp437: break;
    case CharsetChoice::Utf8: Door.CallerText.Charset = CallerCharset::Utf8; break;
    case CharsetChoice::Automatic:
      // The questions are ANSI sequences: a caller without ANSI would see
      // them as text.
      if (Door.Caller.Emulation == EmulationAnsi)
        Door.CallerText.Charset = ProbeCallerCharset(typed);
      break;
  }
  return typed;
}

}  // namespace slangor
