// The telnet bytes the BBS speaks: the login's negotiation with a caller's
// client, and the web relay's client side toward the door.

#ifndef SLANGOR_TOOLS_BBS_TELNET_CODES_H
#define SLANGOR_TOOLS_BBS_TELNET_CODES_H

namespace bbs {
namespace telnet {

const unsigned char kIac = 255, kDont = 254, kDo = 253, kWont = 252, kWill = 251, kSb = 250,
                    kSe = 240;
const unsigned char kBinary = 0, kEcho = 1, kSuppressGoAhead = 3;

}  // namespace telnet
}  // namespace bbs

#endif
