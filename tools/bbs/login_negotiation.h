// The telnet negotiation at login, with no socket in it: the BBS offers to
// echo and to suppress go-ahead, so that an ordinary client goes into
// character mode and leaves the echo to the door, and answers what the
// client asks meanwhile. Bytes the client sent go in, how many of them the
// login takes and what it says back come out; telnet_login.h does the I/O.
//
// The login takes only whole commands at the head of the stream: the first
// byte of anything else belongs to the door, and so does everything after it.

#ifndef SLANGOR_TOOLS_BBS_LOGIN_NEGOTIATION_H
#define SLANGOR_TOOLS_BBS_LOGIN_NEGOTIATION_H

#include <stddef.h>

#include <string>

#include "bbs/telnet_codes.h"

namespace bbs {

// What the head of the caller's unread input is to the login.
struct InputHead {
  enum class Kind {
    kCommand,     // a whole command of `length` bytes, for the login to take
    kIncomplete,  // the start of a command: wait for the rest
    kDoors,       // a key, a doubled IAC, or a command too long to wait for
  };
  Kind kind;
  size_t length;  // with kCommand only
};

class LoginNegotiation {
 public:
  // The most of the caller's input the login looks at at once; a
  // subnegotiation that does not end within it is the door's.
  static constexpr size_t kLongestCommand = 4096;

  // The opening offers; from here each waits for the client's DO or DONT.
  std::string Offer();

  InputHead Classify(const unsigned char* head, size_t n) const;

  // Takes one whole command, as Classify measured it, and returns the reply
  // to send (empty for none). What each side has agreed to is remembered, so
  // that every reply changes a state and no request is answered twice: a
  // client that repeats itself gets no reply loop.
  std::string Take(const unsigned char* command, size_t length);

  // Both offers have their DO or DONT.
  bool OffersAnswered() const;

  // Options agreed so far: the BBS does (WILL) or the client does (DO).
  bool WeDo(unsigned char option) const { return ours_[option]; }
  bool TheyDo(unsigned char option) const { return theirs_[option]; }

 private:
  std::string Answer(unsigned char verb, unsigned char option);

  bool ours_[256] = {};
  bool theirs_[256] = {};
  bool offered_[256] = {};  // our WILL still waiting for its DO or DONT
  bool refusedOurs_[256] = {};
  bool refusedTheirs_[256] = {};
};

// How long the login waits for the client: real clients answer within
// milliseconds, and one that does not speak telnet gets its door after
// kLoginMilliseconds all the same. Once both offers are answered, requests
// the client sent in the same breath are still answered for
// kGraceMilliseconds; anything later is the door's.
class LoginDeadline {
 public:
  static constexpr int kLoginMilliseconds = 3000;
  static constexpr int kGraceMilliseconds = 50;

  explicit LoginDeadline(long long offeredAt) : deadline_(offeredAt + kLoginMilliseconds) {}

  // Milliseconds left at now (none when zero or less), told whether the
  // offers are answered by now. Times are on one steady clock.
  long long Left(long long now, bool offersAnswered);

 private:
  long long deadline_;
  bool graceStarted_ = false;
};

}  // namespace bbs

#endif
