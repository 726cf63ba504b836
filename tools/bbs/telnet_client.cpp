#include "bbs/telnet_client.h"

#include <cstring>

#include "bbs/telnet_codes.h"
#include "bbs/telnet_options.h"

namespace bbs {

using namespace telnet;

namespace {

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
  const size_t before = toBrowser.size();
  toBrowser.append(reinterpret_cast<const char*>(data), n);
  unsigned char* appended = reinterpret_cast<unsigned char*>(&toBrowser[before]);
  toBrowser.resize(before + TakeFromDoor(appended, n, toDoor));
}

size_t TelnetClient::TakeFromDoor(unsigned char* data, size_t n, std::string& toDoor) {
  // The door's data is moved down over the commands taken out: kept never
  // passes read, so no byte is overwritten before it is read.
  size_t kept = 0;
  size_t read = 0;
  while (read < n) {
    if (phase_ == Phase::kData) {
      // The door's output is data but for a rare command: whole spans of it
      // up to the next IAC at once.
      const void* iac = std::memchr(data + read, kIac, n - read);
      const size_t end = iac ? static_cast<const unsigned char*>(iac) - data : n;
      if (kept != read) std::memmove(data + kept, data + read, end - read);
      kept += end - read;
      read = end;
      if (read < n) {
        phase_ = Phase::kCommand;
        ++read;
      }
      continue;
    }
    const unsigned char b = data[read++];
    switch (phase_) {
      case Phase::kData: break;
      case Phase::kCommand:
        if (CommandByte(b)) data[kept++] = b;
        break;
      case Phase::kOption:
        toDoor += Answer(verb_, b);
        phase_ = Phase::kData;
        break;
      case Phase::kSub:
      case Phase::kSubIac:
        if (++subLength_ > kLongestSubnegotiation) {
          // Too long to be a subnegotiation: this byte and the rest are data.
          phase_ = Phase::kData;
          --read;
          break;
        }
        if (phase_ == Phase::kSub) {
          if (b == kIac) phase_ = Phase::kSubIac;
        } else if (b == kSe) {
          phase_ = Phase::kData;
        } else if (b == kIac) {
          phase_ = Phase::kSub;  // IAC IAC inside the subnegotiation
        } else if (CommandByte(b)) {
          // A command where IAC SE belonged: the subnegotiation ends there.
          data[kept++] = b;
        }
        break;
    }
  }
  return kept;
}

bool TelnetClient::CommandByte(unsigned char b) {
  if (b == kIac) {
    phase_ = Phase::kData;
    return true;  // IAC IAC: one 255 of data
  }
  if (b >= kWill && b <= kDont) {
    verb_ = b;
    phase_ = Phase::kOption;
  } else if (b == kSb) {
    subLength_ = 0;
    phase_ = Phase::kSub;
  } else {
    // GA, NOP, AYT and the other two-byte commands ask nothing of a client.
    phase_ = Phase::kData;
  }
  return false;
}

std::string TelnetClient::Answer(unsigned char verb, unsigned char option) {
  const bool aboutOurs = verb == kDo || verb == kDont;
  return telnet::Answer(verb, option, aboutOurs ? WantedOfUs(option) : WantedFromDoor(option),
                        ours_, theirs_);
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
