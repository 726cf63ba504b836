// The telnet client a web caller's relay plays toward the door, with no
// socket in it. The door (and the BBS's login before it) speaks telnet on
// the socket it is given; a browser speaks none. So the relay takes the
// door's commands out of what goes to the browser and answers them as a
// character-mode client does, and sends the browser's keys the way a telnet
// client sends typed keys: every 255 doubled, Enter as CR NUL. Nothing a
// browser sends can then be a command to the door, and nothing the door
// negotiates ever reaches the browser's screen.
//
// Bytes go in, the browser's data and the door's replies come out;
// web_relay.cpp does the I/O. Commands split across reads are carried over.

#ifndef SLANGOR_TOOLS_BBS_TELNET_CLIENT_H
#define SLANGOR_TOOLS_BBS_TELNET_CLIENT_H

#include <stddef.h>

#include <string>

#include "bbs/telnet_options.h"

namespace bbs {

class TelnetClient {
 public:
  // The longest subnegotiation taken out of the door's output, as the door
  // bounds the caller's: one whose IAC SE never came would otherwise swallow
  // the rest of the call's screen. What follows it is shown as data.
  static constexpr size_t kLongestSubnegotiation = 512;

  // Takes n bytes the door sent: its data is appended to toBrowser (IAC IAC
  // as one 255), the answers to its requests to toDoor.
  void FromDoor(const unsigned char* data, size_t n, std::string& toBrowser, std::string& toDoor);

  // The same in place, for the relay's block just read: the door's data is
  // moved to the front of data, and its length returned.
  size_t TakeFromDoor(unsigned char* data, size_t n, std::string& toDoor);

  // Appends the caller's n key bytes to toDoor as a client sends them: 255
  // doubled, CR as CR NUL. A browser's paste may bring CR LF, and a client
  // sends CR NUL or CR LF for one Enter: the LF or NUL right after a CR
  // (in the same call or the next) is that Enter's, and dropped.
  void KeysToDoor(const unsigned char* data, size_t n, std::string& toDoor);

  // Options agreed so far: the door does (it said WILL and we DO), or we do
  // (it said DO and we WILL).
  bool DoorDoes(unsigned char option) const { return theirs_.On(option); }
  bool WeDo(unsigned char option) const { return ours_.On(option); }

 private:
  enum class Phase { kData, kCommand, kOption, kSub, kSubIac };

  // The byte after an IAC; true when it is a 255 of data (IAC IAC).
  bool CommandByte(unsigned char b);
  std::string Answer(unsigned char verb, unsigned char option);

  Phase phase_ = Phase::kData;
  unsigned char verb_ = 0;  // WILL, WONT, DO or DONT, while its option is awaited
  size_t subLength_ = 0;
  bool keyAfterCr_ = false;
  telnet::OptionSide ours_;
  telnet::OptionSide theirs_;
};

}  // namespace bbs

#endif
