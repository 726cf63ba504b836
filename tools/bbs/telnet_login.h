// The login negotiation on a caller's socket, before the door starts.

#ifndef SLANGOR_TOOLS_BBS_TELNET_LOGIN_H
#define SLANGOR_TOOLS_BBS_TELNET_LOGIN_H

#include "bbs/signals.h"

namespace bbs {

// Asks for character mode and answers the client until both offers are
// answered, the client sends something else, goes quiet, or a stop comes.
// Bytes are only peeked at until a whole command is there, so the door never
// gets half a command, and never loses a key typed early. A caller who hung
// up is left for the door to find out about.
void NegotiateCharacterMode(int fd, const SignalSetup& signals);

}  // namespace bbs

#endif
