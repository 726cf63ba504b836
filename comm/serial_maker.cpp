#include "comm/channel_makers.h"
#include "comm/serial.h"

namespace slangor {

namespace {
void ReceiveWorker(void* parameter) {
  static_cast<SerialChannel*>(Channel)->ReceiveLoop(parameter);
}
void SendWorker(void* parameter) { static_cast<SerialChannel*>(Channel)->SendLoop(parameter); }
}  // namespace

// The system's serial devices: the ports of an operating system that has
// them as descriptors, so this source is no part of the Win32 build.
CommChannel* NewSerialChannel() {
  auto* channel = new SerialChannel();
  channel->SetWorkers(&ReceiveWorker, &SendWorker);
  return channel;
}

}  // namespace slangor
