/*
 * Makes WebSocket channels whose plain worker procedures reach the object through the global
 * Channel, cast unchecked, so it must hold a WebSocketChannel before either runs.
 */
#include "comm/channel_makers.h"
#include "comm/websocket.h"

namespace slangor {

namespace {
void ReceiveWorker(void* parameter) {
  static_cast<WebSocketChannel*>(Channel)->ReceiveLoop(parameter);
}
void SendWorker(void* parameter) { static_cast<WebSocketChannel*>(Channel)->SendLoop(parameter); }
}  // namespace

CommChannel* NewWebSocketChannel() {
  auto* channel = new WebSocketChannel();
  channel->SetWorkers(&ReceiveWorker, &SendWorker);
  return channel;
}

CommChannel* NewDirectWebSocketChannel() {
  auto* channel = new WebSocketChannel();
  // Needed here too: DoorSendDirect takes nothing until the send worker has made its work area.
  channel->SetWorkers(&ReceiveWorker, &SendWorker);
  channel->DoorSends = true;
  channel->DoorReceives = true;
  return channel;
}

}  // namespace slangor
