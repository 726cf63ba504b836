/*
 * Paints row 25, below the 24-row window that StartDoor sets, in one of two layouts. Each draw
 * takes its values afresh from the caller record and the call clock. Nothing is cached here, so a
 * changed value shows only at the next draw.
 */
#include "door/status_line.h"

#include "door/call_clock.h"
#include "door/door_state.h"
#include "door/profile.h"
#include "platform/console.h"

namespace slangor {

using namespace platform;

namespace {

constexpr int kStatusRow = 25;
constexpr uint8_t kTemplateAttr = 112;
constexpr uint8_t kBracketAttr = 113;
constexpr uint8_t kValueAttr = 120;

const char* const kCallerTemplate =
    " User                                Baud             Time           Alt-Z Help ";
const char* const kHotkeyTemplate =
    " Alt-C  Chat     Alt-K  Kick     Alt +/- Time     Alt-J  Shell       Alt-Z Help ";

}  // namespace

void WriteStatusText(int col, int row, const Text& text, uint8_t attr) {
  ProfileScreen().WriteText(col, row, reinterpret_cast<const uint8_t*>(text.c_str()), text.size(),
                            attr);
}

void DrawStatusLine(uint8_t layout) {
  if (layout == HotkeyLayout) {
    WriteStatusText(1, kStatusRow, kHotkeyTemplate, kTemplateAttr);
    return;
  }
  // Each write paints over the one before, so the template must come first, then the brackets,
  // then the values.
  WriteStatusText(1, kStatusRow, kCallerTemplate, kTemplateAttr);
  WriteStatusText(7, kStatusRow, "[                         ]", kBracketAttr);
  WriteStatusText(43, kStatusRow, "[      ]", kBracketAttr);
  WriteStatusText(60, kStatusRow, "[    ]", kBracketAttr);
  WriteStatusText(8, kStatusRow, Door.Caller.Alias.Left(30), kValueAttr);
  // IsLocal wins over the comm type. A WebSocket caller also has CommTelnet and shows as TELNET,
  // whose six letters fill columns 44 to 49.
  Text speed = Door.Caller.IsLocal                  ? Text("LOCAL")
               : Door.Caller.CommType == CommTelnet ? Text("TELNET")
                                                    : IntToStr(Door.Caller.BaudRate);
  WriteStatusText(44, kStatusRow, speed, kValueAttr);
  WriteStatusText(61, kStatusRow, IntToStr(TimeLeft()), kValueAttr);
}

}  // namespace slangor
