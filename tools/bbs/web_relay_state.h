// Where a web caller's relay is in its life, with no socket in it: what the
// relay's I/O did goes in, what it is to do next comes out; web_relay.cpp
// does the I/O and keeps to the answers. The telnet client it plays toward
// the door (telnet_client.h) is part of it, and so is the queue of bytes for
// the door.
//
// The door's output goes to the browser a block at a time, and a block is
// read from the door only once the one before is sent: a browser that reads
// slowly holds the door back, as a slow telnet caller does. The browser's
// keys go to the door a message at a time, and the next message is read
// once the keys before are with the door: a door that takes no keys holds
// the browser back instead of filling memory.

#ifndef SLANGOR_TOOLS_BBS_WEB_RELAY_STATE_H
#define SLANGOR_TOOLS_BBS_WEB_RELAY_STATE_H

#include <stddef.h>

#include <chrono>
#include <string>

#include "bbs/telnet_client.h"

namespace bbs {

// The largest message a browser may send: keys are a few bytes, and a paste
// bigger than this is refused (close code 1009) rather than typed into the
// door.
const std::size_t kLargestKeyMessage = 4096;

class RelayState {
 public:
  enum class Phase {
    kRelaying,     // both ways
    kKeysRefused,  // the BBS reads no more keys: they are dropped, while what
                   // it still sends (its farewell) goes on to the browser
    kClosing,      // the door's side is closed, and the closing handshake
                   // with the browser is under way
    kEnded,        // the browser's connection is closed: nothing more goes
                   // either way
  };

  // What the relay does next: any of these at once, or none.
  struct Next {
    bool readDoor = false;     // read the door's next block
    size_t toBrowser = 0;      // send this much of the front of the block
                               // just read, as one message
    bool readKeys = false;     // read the browser's message on
    bool writeDoor = false;    // write ToDoor() to the door
    bool closeDoor = false;    // close the door's side: the BBS sees a hang-up
    int closeBrowser = 0;      // start the closing handshake with this code
    bool dropBrowser = false;  // close the browser's connection
    bool logEnd = false;       // an end nobody asked for: worth a log line
    bool logTooBig = false;    // a message over kLargestKeyMessage came
  };

  static constexpr int kNormalClose = 1000;
  static constexpr int kTooBigClose = 1009;

  Next Start();

  // The door sent the n bytes at the front of block; its telnet is taken
  // out of them there, in place.
  Next FromDoor(unsigned char* block, size_t n);
  // The door's side ended: the BBS hung up, after its farewell, or reading
  // it failed.
  Next DoorEnded();
  // The block is sent to the browser. (A send that fails is the browser's
  // end: BrowserEnded.)
  Next BrowserTook();

  // The browser's message so far, size bytes, whole once its last piece is
  // in. The relay lets go of a message that is whole or over the limit.
  Next Keys(const unsigned char* message, size_t size, bool whole);
  // ToDoor() is with the door (ok), or the BBS no longer reads (!ok).
  Next DoorTook(bool ok);

  // The browser's connection ended: closed is true when it ended with a
  // closing handshake (ours or the browser's), the ordinary end.
  Next BrowserEnded(bool closed);

  // The bytes being written to the door, kept as they are until DoorTook.
  const std::string& ToDoor() const { return inFlight_; }
  Phase phase() const { return phase_; }

 private:
  bool DoorOpen() const { return phase_ == Phase::kRelaying || phase_ == Phase::kKeysRefused; }
  // Starts a write of what is queued, unless one is under way.
  bool StartDoorWrite();

  Phase phase_ = Phase::kRelaying;
  TelnetClient telnet_;
  std::string queued_;    // for the door, behind what is being written
  std::string inFlight_;  // being written to the door
  bool doorWriting_ = false;
  // A whole message's keys wait for the door: the next is read once they
  // are with it.
  bool keysHeld_ = false;
};

// When a browser that has gone quiet is asked whether it is still there
// (a ping, which a browser answers by itself), and when it is taken to have
// hung up: the ping after half the limit of silence, the end after the
// whole. Every message and control frame from the browser is Heard, which
// only notes the time; the relay's one timer is set to NextCheck() and,
// when it fires, Check() says what to do. So nothing is re-armed with each
// message.
class SilenceWatch {
 public:
  using Clock = std::chrono::steady_clock;
  enum class Verdict { kNothing, kPing, kGone };

  SilenceWatch(Clock::duration limit, Clock::time_point now) : limit_(limit), heard_(now) {}

  void Heard(Clock::time_point now) { heard_ = now; }
  Verdict Check(Clock::time_point now);
  Clock::time_point NextCheck() const;

 private:
  bool Pinged() const { return pinged_ && pingedAfter_ == heard_; }

  Clock::duration limit_;
  Clock::time_point heard_;
  bool pinged_ = false;
  Clock::time_point pingedAfter_;  // the silence the ping was sent in
};

}  // namespace bbs

#endif
