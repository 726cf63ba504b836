// How the BBS answers a peer's WILL, WONT, DO and DONT, on whichever end of
// a connection it is: the login as the server toward a caller's client
// (login_negotiation.h), and the web relay as the client toward the door
// (telnet_client.h). Each wants different options on, but both answer
// alike: a request to turn an option on is agreed to when it is wanted and
// refused otherwise, a request to turn one off is acknowledged when it was
// on. Every reply changes an option's state and a refusal is sent once, so
// no request is answered twice and a peer that repeats itself gets no
// reply loop.

#ifndef SLANGOR_TOOLS_BBS_TELNET_OPTIONS_H
#define SLANGOR_TOOLS_BBS_TELNET_OPTIONS_H

#include <string>

#include "bbs/telnet_codes.h"

namespace bbs {
namespace telnet {

// IAC verb option.
std::string Command(unsigned char verb, unsigned char option);

// The options one end of the connection does, as agreed with the peer:
// our own end's, or the peer's.
class OptionSide {
 public:
  bool On(unsigned char option) const { return on_[option]; }

 private:
  friend std::string Answer(unsigned char, unsigned char, bool, OptionSide&, OptionSide&);
  bool on_[256] = {};
  bool refused_[256] = {};
};

// The reply to the peer's verb about option (empty for none), with the
// option's state changed to match. DO and DONT are about our end (ours),
// WILL and WONT about the peer's (theirs); wanted says whether that end is
// to do the option.
std::string Answer(unsigned char verb, unsigned char option, bool wanted, OptionSide& ours,
                   OptionSide& theirs);

}  // namespace telnet
}  // namespace bbs

#endif
