// The probe of the caller's terminal for the character set it reads, and
// the choice of the caller's character set at the start of the call.
#pragma once

#include <string>

namespace slangor {

// For a remote caller, sets the caller's character set as the sysop chose;
// with auto, an ANSI caller's terminal is probed (at most CharsetProbeWaitMs on the
// installed clock; no answer is code page 437). The probe's bytes go to the
// caller alone and are erased there; its answers never reach the game, and
// what the caller typed meanwhile comes back, in order, for the key fetch.
// A request to end or a lost line ends the probe at once.
std::string ChooseCallerCharset();

}  // namespace slangor
