/*
 * Decides what the login takes from the caller's input and what it replies, as pure state without
 * I/O. Offer marks two options as pending, Classify measures the command at the head of the input,
 * and Take passes a three-byte one to Answer, which updates the option tables. Once OffersAnswered
 * holds, LoginDeadline shortens the wait.
 */
#include "bbs/login_negotiation.h"

#include <algorithm>

namespace bbs {

using namespace telnet;

namespace {

std::string Command(unsigned char verb, unsigned char option) {
  const char bytes[3] = {static_cast<char>(kIac), static_cast<char>(verb),
                         static_cast<char>(option)};
  return std::string(bytes, 3);
}

}  // namespace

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
  bool wanted = option == kEcho || option == kSuppressGoAhead;
  std::string reply;
  switch (verb) {
    case kDo:
      if (ours_[option]) break;
      if (wanted) {
        // With an offer pending, this DO is the reply to our WILL, and a second WILL would be a
        // repeat.
        if (!offered_[option]) reply = Command(kWill, option);
        ours_[option] = true;
      } else if (!refusedOurs_[option]) {
        reply = Command(kWont, option);
        refusedOurs_[option] = true;
      }
      offered_[option] = false;
      break;
    case kDont:
      // A DONT that turns down a pending offer gets no WONT, as the option was never on.
      if (ours_[option] && !offered_[option]) reply = Command(kWont, option);
      ours_[option] = false;
      offered_[option] = false;
      break;
    case kWill:
      if (theirs_[option]) break;
      if (option == kSuppressGoAhead) {
        reply = Command(kDo, option);
        theirs_[option] = true;
      } else if (!refusedTheirs_[option]) {
        reply = Command(kDont, option);
        refusedTheirs_[option] = true;
      }
      break;
    case kWont:
      if (theirs_[option]) reply = Command(kDont, option);
      theirs_[option] = false;
      break;
  }
  return reply;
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
