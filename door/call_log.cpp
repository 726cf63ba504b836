/*
 * Builds one line of text per event and hands it to the log file in a single append. Door.CallLog
 * ties the functions together: a logged start sets Started, NoteEndReason leaves the latest
 * reason, and LogCallEnd reads both.
 */
#include "door/call_log.h"

#include "base/cp437.h"
#include "door/door_state.h"
#include "platform/log_file.h"
#include "platform/process.h"

namespace slangor {

void OpenCallLog() {
  const std::string path = platform::GetEnvironment("SLANGOR_LOG");
  if (!path.empty()) platform::OpenLogFile(path);
}

std::string LogText(const Text& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const uint8_t c = uint8_t(text[i]);
    if (c < 0x20 || c == 0x7F) {
      out += '?';
    } else if (c < 0x80) {
      out += char(c);
    } else {
      // Three bytes hold any code page 437 character in UTF-8: 0x82 is U+00E9 and takes two, 0xB0
      // is U+2591 and takes three.
      uint8_t bytes[3];
      const std::size_t n = AppendUtf8(Cp437Unicode[c], bytes);
      out.append(reinterpret_cast<const char*>(bytes), n);
    }
  }
  return out;
}

std::string CallLogLine(const std::string& event) {
  return platform::LocalTimeStamp() + " pid " + std::to_string(platform::ProcessId()) + " " + event;
}

void LogCallStart() {
  const CallerInfo& c = Door.Caller;
  std::string line =
      "start: \"" + LogText(c.RealName) + "\" (alias \"" + LogText(c.Alias) + "\"), ";
  line += LogText(Door.Startup.Connection);
  line += c.Emulation == EmulationAnsi ? ", ANSI" : ", plain text";
  if (!c.IsLocal) {
    line += Door.CallerText.Charset == CallerCharset::Utf8 ? ", UTF-8" : ", code page 437";
    line += " (" + LogText(Door.CallerText.ChosenHow) + ")";
  }
  line += ", " + std::to_string(c.MinutesLeft) + " minutes";
  platform::AppendLogLine(CallLogLine(line));
  Door.CallLog.Started = true;
}

// Stores the pointer only, so the string must stay alive until LogCallEnd has read it.
void NoteEndReason(const char* reason) { Door.CallLog.EndReason = reason; }

void LogCallEnd() {
  if (!Door.CallLog.Started) return;
  // Cleared before the line is written, so a second call adds no second end line.
  Door.CallLog.Started = false;
  const char* reason = Door.CallLog.EndReason ? Door.CallLog.EndReason : "ended";
  platform::AppendLogLine(CallLogLine(std::string("end: ") + reason));
}

void LogStartupFailure(const Text& message, const std::string& cause) {
  std::string line = "start-up failure: " + LogText(message);
  // The cause gets the same filtering as the message: an ESC in it becomes "?".
  if (!cause.empty()) line += " (" + LogText(Text(cause)) + ")";
  platform::AppendLogLine(CallLogLine(line));
}

}  // namespace slangor
