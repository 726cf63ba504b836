#include "bbs/login_negotiation.h"

#include <algorithm>

namespace bbs {

using namespace telnet;

std::string LoginNegotiation::Offer() {
  offered_[kEcho] = offered_[kSuppressGoAhead] = true;
  return Command(kWill, kEcho) + Command(kWill, kSuppressGoAhead);
}

InputHead LoginNegotiation::Classify(const unsigned char* data, size_t n) const {
  const InputHead doors = {InputHead::Kind::kDoors, 0};
  // Half a command is waited for, unless the login has looked at as much as
  // it ever does.
  const InputHead incomplete =
      n >= kLongestCommand ? doors : InputHead{InputHead::Kind::kIncomplete, 0};
  if (n == 0 || data[0] != kIac) return doors;
  if (n < 2) return incomplete;
  unsigned char command = data[1];
  if (command == kIac) return doors;
  if (command >= kWill && command <= kDont)
    return n >= 3 ? InputHead{InputHead::Kind::kCommand, 3} : incomplete;
  if (command != kSb) return {InputHead::Kind::kCommand, 2};
  // IAC and the byte after it are judged as a pair, so the scan stops one short of n. In IAC SB 24
  // 1 IAC SE the pair is found at i = 4, giving length 6.
  for (size_t i = 2; i + 1 < n; ++i)
    if (data[i] == kIac) {
      if (data[i + 1] == kSe) return {InputHead::Kind::kCommand, i + 2};
      ++i;  // IAC IAC inside the subnegotiation
    }
  return incomplete;
}

// Length alone tells the kinds apart: the shortest subnegotiation, IAC SB IAC SE, has four bytes,
// so three means a verb and an option.
std::string LoginNegotiation::Take(const unsigned char* command, size_t length) {
  // Subnegotiations and two-byte commands ask nothing of the login.
  if (length != 3) return std::string();
  return Answer(command[1], command[2]);
}

bool LoginNegotiation::OffersAnswered() const {
  return !offered_[kEcho] && !offered_[kSuppressGoAhead];
}

// We keep ECHO and SUPPRESS-GO-AHEAD for ourselves and let the client
// suppress go-ahead too; everything else is refused, once.
std::string LoginNegotiation::Answer(unsigned char verb, unsigned char option) {
  const bool aboutOurs = verb == kDo || verb == kDont;
  const bool wanted = option == kSuppressGoAhead || (aboutOurs && option == kEcho);
  // The client's DO or DONT for an option we offered answers our WILL: it
  // needs no word more from us.
  const bool answersOffer = aboutOurs && offered_[option];
  if (aboutOurs) offered_[option] = false;
  std::string reply = telnet::Answer(verb, option, wanted, ours_, theirs_);
  return answersOffer ? std::string() : reply;
}

long long LoginDeadline::Left(long long now, bool offersAnswered) {
  if (!graceStarted_ && offersAnswered) {
    graceStarted_ = true;
    // The grace can only shorten the wait: with offers made at 0, answers at 100 end it at 150,
    // but answers at 2980 leave it at 3000.
    deadline_ = std::min(deadline_, now + kGraceMilliseconds);
  }
  return deadline_ - now;
}

}  // namespace bbs
