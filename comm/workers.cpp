/*
 * Picks the channel class for a comm type and routes the worker threads to its loops. The type
 * kept in ChannelCommType decides how the worker procedures cast Channel, so both globals must
 * describe the same object before a worker runs.
 */
#include "comm/workers.h"

#include "comm/fossil.h"
#include "comm/serial.h"
#include "comm/serial_win32.h"
#include "comm/telnet.h"

namespace slangor {

uint8_t ChannelCommType = 0;

CommChannel* CreateChannelFor(uint8_t commType, const ChannelKinds& kinds) {
  CommChannel* channel = nullptr;
  // The order matters: with Serial and SerialOneWorker both set, the plain serial test would match
  // too.
  if (kinds.Fossil)
    channel = new FossilChannel();
  else if (commType == 2 && kinds.Telnet)
    channel = new TelnetChannel();
  else if (commType == 1 && kinds.Serial && kinds.SerialOneWorker)
    channel = new Win32SerialChannel();
  else if (commType == 1 && kinds.Serial)
    channel = new SerialChannel();
  // 0 when nothing was made: both worker procedures then return without touching Channel.
  ChannelCommType = channel ? commType : 0;
  return channel;
}

void ReceiveWorker(void* parameter) {
  if (ChannelCommType == 2) {
    static_cast<TelnetChannel*>(Channel)->ReceiveLoop(parameter);
  } else if (ChannelCommType == 1) {
    // The single-worker form's one thread does both directions.
    if (auto* single = dynamic_cast<Win32SerialChannel*>(Channel))
      single->RunWorker(parameter);
    else
      static_cast<SerialChannel*>(Channel)->ReceiveLoop(parameter);
  }
}

void SendWorker(void* parameter) {
  if (ChannelCommType == 2) static_cast<TelnetChannel*>(Channel)->SendLoop(parameter);
  if (ChannelCommType == 1) static_cast<SerialChannel*>(Channel)->SendLoop(parameter);
}

}  // namespace slangor
