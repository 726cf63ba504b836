// A new channel of each kind, not yet open, with its workers set: plain
// procedures that run the kind's loops on the one open channel (Channel),
// which the channel must be by the time it is opened. Each maker is a
// source of its own, so that a program links the kinds its profile names
// and no other.
#pragma once

#include "comm/channel.h"

namespace slangor {

// A telnet connection on a socket (comm type 2).
CommChannel* NewTelnetChannel();
// The same, with the door's thread sending what it queued itself when no
// send is in flight (QueuedChannel::DoorSends) and receiving itself, with no
// receiving worker (QueuedChannel::DoorReceives): the Linux form.
CommChannel* NewDirectTelnetChannel();
// A WebSocket on a socket whose opening handshake the BBS has done (comm
// type 2, SLANGOR_CONNECTION=websocket), in the same two forms.
CommChannel* NewWebSocketChannel();
CommChannel* NewDirectWebSocketChannel();
// A serial line in its two-worker form, the POSIX and OS/2 one (comm type 1).
CommChannel* NewSerialChannel();
// A serial line in its single-worker form on the Win32 communications API.
CommChannel* NewWin32SerialChannel();
// DOS: the FOSSIL driver's port. It has no workers: the driver buffers.
CommChannel* NewFossilChannel();

}  // namespace slangor
