// Code page 437 for a terminal that can show ASCII alone (a sysop's console
// under the C or POSIX locale): each byte's nearest printable ASCII
// character, so that the door's dots, lines and letters still show as
// something rather than as nothing.
#pragma once

namespace slangor {

// Printable ASCII (32-126) for every byte; ASCII's own printable characters
// stand for themselves.
extern const char Cp437AsciiStandIn[256];

}  // namespace slangor
