#include "door/caller_charset.h"

#include "base/text.h"

namespace slangor {

CharsetChoice CharsetChoiceFrom(const std::string& value) {
  const std::string lower = LowerAscii(value);
  if (lower == "utf8" || lower == "utf-8") return CharsetChoice::Utf8;
  if (lower == "auto") return CharsetChoice::Automatic;
  return CharsetChoice::Cp437;
}

namespace {

constexpr uint8_t kEscape = 0x1B;
// The most digits of a row or column on a real screen.
constexpr int kReportDigitsMax = 3;

}  // namespace

void CharsetProbeReading::Keep(uint8_t b) {
  if (keptCount < CharsetProbeKeptMax) kept[keptCount++] = b;
}

void CharsetProbeReading::KeepPending() {
  for (std::size_t i = 0; i < pendingCount; ++i) Keep(pending[i]);
  pendingCount = 0;
}

// The sequence under way is no report: its bytes, b among them, are the
// caller's; an ESC may start the next sequence.
void CharsetProbeReading::Abandon(uint8_t b) {
  KeepPending();
  if (b == kEscape) {
    phase = Phase::Escape;
    pending[pendingCount++] = b;
  } else {
    phase = Phase::Idle;
    Keep(b);
  }
}

void CharsetProbeReading::Take(uint8_t b) {
  switch (phase) {
    case Phase::Idle: Abandon(b); return;
    case Phase::Escape:
      if (b != '[') {
        Abandon(b);
        return;
      }
      pending[pendingCount++] = b;
      phase = Phase::Numbers;
      number[0] = number[1] = 0;
      digits[0] = digits[1] = 0;
      field = 0;
      return;
    case Phase::Numbers: break;
  }
  if (pendingCount == PendingMax) {
    // Longer than any report: the caller's bytes, not the terminal's answer.
    Abandon(b);
    return;
  }
  if (b >= '0' && b <= '9') {
    pending[pendingCount++] = b;
    if (++digits[field] <= kReportDigitsMax) number[field] = number[field] * 10 + (b - '0');
    return;
  }
  if (b == ';' && field == 0) {
    pending[pendingCount++] = b;
    field = 1;
    return;
  }
  if (b == 'R' && field == 1 && reports < 2) {
    // An answer: its bytes are the terminal's, not the caller's.
    pendingCount = 0;
    phase = Phase::Idle;
    for (int f = 0; f < 2; ++f)
      if (digits[f] == 0 || digits[f] > kReportDigitsMax || number[f] == 0) absurd = true;
    row[reports] = number[0];
    column[reports] = number[1];
    ++reports;
    return;
  }
  Abandon(b);
}

void CharsetProbeReading::Finish() {
  KeepPending();
  phase = Phase::Idle;
}

CallerCharset CharsetProbeReading::Decision() const {
  if (reports == 2 && !absurd && row[0] == row[1] && column[1] - column[0] == 1)
    return CallerCharset::Utf8;
  return CallerCharset::Cp437;
}

}  // namespace slangor
