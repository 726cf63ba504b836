// The channel kinds this program has, and the worker procedures that the
// channel's threads start on.
#include "comm/telnet.h"
#include "door/caller.h"
#include "door/output.h"
#include "door/profile.h"
#include "door/startup.h"

namespace slangor {

CommChannel* CreateChannelFor(uint8_t commType) {
  const Profile& profile = ActiveProfile();
  if (commType == 2 && profile.HasTelnetChannel) return new TelnetChannel();
  return nullptr;
}

void ReceiveWorker(void* parameter) {
  if (Caller.CommType == 2) static_cast<TelnetChannel*>(Channel)->ReceiveLoop(parameter);
}

void SendWorker(void* parameter) {
  if (Caller.CommType == 2) static_cast<TelnetChannel*>(Channel)->SendLoop(parameter);
}

}  // namespace slangor
