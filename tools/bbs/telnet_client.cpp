#include "bbs/telnet_client.h"

#include "bbs/telnet_codes.h"

namespace bbs {

using namespace telnet;

namespace {

std::string Command(unsigned char verb, unsigned char option) {
  const char bytes[3] = {static_cast<char>(kIac), static_cast<char>(verb),
                         static_cast<char>(option)};
  return std::string(bytes, 3);
}

// What the door offers and a browser's terminal wants: the door echoes (the
// terminal never echoes locally), sends eight-bit data (UTF-8) and no GA.
bool WantedFromDoor(unsigned char option) {
  return option == kEcho || option == kBinary || option == kSuppressGoAhead;
}

// What we do ourselves when asked: eight-bit keys (UTF-8), and no GA, which
// we never send anyway. Window size, terminal type and the rest are refused:
// the page's terminal is always 80 x 25 ANSI, as the drop file says.
bool WantedOfUs(unsigned char option) { return option == kBinary || option == kSuppressGoAhead; }

}  // namespace

void TelnetClient::FromDoor(const unsigned char* data, size_t n, std::string& toBrowser,
                            std::string& toDoor) {
  for (size_t i = 0; i < n; ++i) {
    const unsigned char b = data[i];
    switch (phase_) {
      case Phase::kData:
        if (b == kIac) {
          phase_ = Phase::kCommand;
        } else {
          toBrowser += static_cast<char>(b);
        }
        break;
      case Phase::kCommand: CommandByte(b, toBrowser); break;
      case Phase::kOption:
        toDoor += Answer(verb_, b);
        phase_ = Phase::kData;
        break;
      case Phase::kSub:
      case Phase::kSubIac:
        if (++subLength_ > kLongestSubnegotiation) {
          // Too long to be a subnegotiation: this byte and the rest are data.
          phase_ = Phase::kData;
          --i;
          break;
        }
        if (phase_ == Phase::kSub) {
          if (b == kIac) phase_ = Phase::kSubIac;
        } else if (b == kSe) {
          phase_ = Phase::kData;
        } else if (b == kIac) {
          phase_ = Phase::kSub;  // IAC IAC inside the subnegotiation
        } else {
          // A command where IAC SE belonged: the subnegotiation ends there.
          CommandByte(b, toBrowser);
        }
        break;
    }
  }
}

void TelnetClient::CommandByte(unsigned char b, std::string& toBrowser) {
  if (b == kIac) {
    toBrowser += static_cast<char>(b);
    phase_ = Phase::kData;
  } else if (b >= kWill && b <= kDont) {
    verb_ = b;
    phase_ = Phase::kOption;
  } else if (b == kSb) {
    subLength_ = 0;
    phase_ = Phase::kSub;
  } else {
    // GA, NOP, AYT and the other two-byte commands ask nothing of a client.
    phase_ = Phase::kData;
  }
}

// Every reply changes an option's state, so no request is answered twice.
std::string TelnetClient::Answer(unsigned char verb, unsigned char option) {
  std::string reply;
  switch (verb) {
    case kWill:
      if (theirs_[option]) break;
      if (WantedFromDoor(option)) {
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
    case kDo:
      if (ours_[option]) break;
      if (WantedOfUs(option)) {
        reply = Command(kWill, option);
        ours_[option] = true;
      } else if (!refusedOurs_[option]) {
        reply = Command(kWont, option);
        refusedOurs_[option] = true;
      }
      break;
    case kDont:
      if (ours_[option]) reply = Command(kWont, option);
      ours_[option] = false;
      break;
  }
  return reply;
}

void TelnetClient::KeysToDoor(const unsigned char* data, size_t n, std::string& toDoor) {
  for (size_t i = 0; i < n; ++i) {
    const unsigned char b = data[i];
    const bool afterCr = keyAfterCr_;
    keyAfterCr_ = false;
    if (afterCr && (b == '\n' || b == '\0')) continue;
    if (b == kIac) {
      toDoor += "\xff\xff";
    } else if (b == '\r') {
      toDoor += std::string("\r\0", 2);
      keyAfterCr_ = true;
    } else {
      toDoor += static_cast<char>(b);
    }
  }
}

}  // namespace bbs
