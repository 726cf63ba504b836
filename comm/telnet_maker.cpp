/*
 * Builds telnet channels in two variants, whose workers run the loops of the object Channel points
 * to.
 */
#include "comm/channel_makers.h"
#include "comm/telnet.h"

namespace slangor {

namespace {
// The cast is unchecked, so Channel must already hold a TelnetChannel when the workers start.
void ReceiveWorker(void* parameter) {
  static_cast<TelnetChannel*>(Channel)->ReceiveLoop(parameter);
}
void SendWorker(void* parameter) { static_cast<TelnetChannel*>(Channel)->SendLoop(parameter); }
}  // namespace

CommChannel* NewTelnetChannel() {
  auto* channel = new TelnetChannel();
  channel->SetWorkers(&ReceiveWorker, &SendWorker);
  return channel;
}

CommChannel* NewDirectTelnetChannel() {
  auto* channel = new TelnetChannel();
  channel->SetWorkers(&ReceiveWorker, &SendWorker);
  // Lets Receive, on the door's thread, send option answers itself when SendTurn is free.
  channel->DoorSends = true;
  channel->DoorReceives = true;
  return channel;
}

}  // namespace slangor
