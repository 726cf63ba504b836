// The channel kinds a program has, and the plain worker procedures that the
// channel's threads start on. The procedures forward to the one open channel
// (Channel) by the comm type it was made for.
#pragma once

#include <cstdint>

#include "comm/channel.h"

namespace slangor {

// Which kinds of channel the running program offers.
struct ChannelKinds {
  bool Telnet = false;
  bool Serial = false;
  // The serial channel's single-worker form (Win32).
  bool SerialOneWorker = false;
  // DOS: the FOSSIL driver, whatever the comm type (the DOS drop files set none).
  bool Fossil = false;
};

// A new channel of the kind the comm type names (2 telnet, 1 serial), or the
// FOSSIL channel of a program that has it; none when the program has no such
// kind. Remembers the comm type for the workers.
CommChannel* CreateChannelFor(uint8_t commType, const ChannelKinds& kinds);

// The comm type the open channel was made for (0: none).
extern uint8_t ChannelCommType;

void ReceiveWorker(void* parameter);
void SendWorker(void* parameter);

}  // namespace slangor
