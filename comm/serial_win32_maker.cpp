#include "comm/channel_makers.h"
#include "comm/serial_win32.h"

namespace slangor {

namespace {
// The single worker does both directions; there is no send worker to start.
void PortWorker(void* parameter) {
  static_cast<Win32SerialChannel*>(Channel)->RunWorker(parameter);
}
}  // namespace

// The system's communications ports, which only Win32 has: this source is
// part of the Win32 build alone.
CommChannel* NewWin32SerialChannel() {
  auto* channel = new Win32SerialChannel();
  channel->SetWorkers(&PortWorker, nullptr);
  return channel;
}

}  // namespace slangor
