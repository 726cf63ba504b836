/*
 * Answers option requests by picking the side a verb concerns, then comparing the request with
 * that side's two flags per option.
 */
#include "bbs/telnet_options.h"

namespace bbs {
namespace telnet {

std::string Command(unsigned char verb, unsigned char option) {
  // The length is given because kBinary is 0, which would otherwise end the string early.
  const char bytes[3] = {static_cast<char>(kIac), static_cast<char>(verb),
                         static_cast<char>(option)};
  return std::string(bytes, 3);
}

std::string Answer(unsigned char verb, unsigned char option, bool wanted, OptionSide& ours,
                   OptionSide& theirs) {
  const bool aboutOurs = verb == kDo || verb == kDont;
  OptionSide& side = aboutOurs ? ours : theirs;
  const unsigned char agree = aboutOurs ? kWill : kDo;
  const unsigned char refuse = aboutOurs ? kWont : kDont;
  if (verb == kDo || verb == kWill) {
    if (side.on_[option]) return std::string();
    if (wanted) {
      side.on_[option] = true;
      return Command(agree, option);
    }
    // A refusal leaves on_ false, so this second flag is what silences a repeat.
    if (side.refused_[option]) return std::string();
    side.refused_[option] = true;
    return Command(refuse, option);
  }
  const bool wasOn = side.on_[option];
  side.on_[option] = false;
  return wasOn ? Command(refuse, option) : std::string();
}

}  // namespace telnet
}  // namespace bbs
