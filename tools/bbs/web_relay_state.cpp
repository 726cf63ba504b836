#include "bbs/web_relay_state.h"

namespace bbs {

RelayState::Next RelayState::Start() {
  Next next;
  next.readDoor = true;
  next.readKeys = true;
  return next;
}

RelayState::Next RelayState::FromDoor(unsigned char* block, size_t n) {
  Next next;
  if (!DoorOpen()) return next;  // read before the close: no one to show it to
  std::string replies;
  next.toBrowser = telnet_.TakeFromDoor(block, n, replies);
  if (phase_ == Phase::kRelaying) {
    queued_ += replies;
    next.writeDoor = StartDoorWrite();
  }
  next.readDoor = next.toBrowser == 0;
  return next;
}

RelayState::Next RelayState::DoorEnded() {
  Next next;
  if (!DoorOpen()) return next;
  // The door's last block was sent before its end was read: the close
  // follows it at once. The door's side is closed at once too, so the BBS's
  // hang-up does not wait for the browser.
  phase_ = Phase::kClosing;
  queued_.clear();
  next.closeDoor = true;
  next.closeBrowser = kNormalClose;
  return next;
}

RelayState::Next RelayState::BrowserTook() {
  Next next;
  next.readDoor = DoorOpen();
  return next;
}

RelayState::Next RelayState::Keys(const unsigned char* message, size_t size, bool whole) {
  Next next;
  if (phase_ == Phase::kEnded) return next;
  if (size > kLargestKeyMessage) {
    if (phase_ == Phase::kClosing) {
      next.readKeys = true;  // the close is on its way: the rest is read away
      return next;
    }
    // Not a byte of it reaches the door, which sees a hang-up. The closing
    // handshake reads the rest of the message away, so that the browser
    // gets its 1009 rather than a reset.
    next.closeDoor = true;
    next.closeBrowser = kTooBigClose;
    next.logTooBig = true;
    phase_ = Phase::kClosing;
    queued_.clear();
    return next;
  }
  if (!whole || phase_ != Phase::kRelaying) {
    // The rest of the message; or keys that no door reads any more, read
    // and dropped until the end.
    next.readKeys = true;
    return next;
  }
  // Text and binary messages alike are the caller's keys: their bytes,
  // never a telnet command, since KeysToDoor doubles every 255.
  telnet_.KeysToDoor(message, size, queued_);
  next.writeDoor = StartDoorWrite();
  keysHeld_ = doorWriting_;
  next.readKeys = !keysHeld_;
  return next;
}

RelayState::Next RelayState::DoorTook(bool ok) {
  Next next;
  doorWriting_ = false;
  inFlight_.clear();
  if (!ok && phase_ == Phase::kRelaying) {
    // The BBS no longer reads: keys are dropped, while what it still has to
    // say (its farewell) is read to the end.
    phase_ = Phase::kKeysRefused;
    queued_.clear();
  }
  next.writeDoor = StartDoorWrite();
  if (keysHeld_ && !doorWriting_) {
    keysHeld_ = false;
    next.readKeys = phase_ != Phase::kEnded;
  }
  return next;
}

RelayState::Next RelayState::BrowserEnded(bool closed) {
  Next next;
  if (phase_ == Phase::kEnded) return next;
  // A close we asked for, or the browser's own (a closed tab), is the
  // ordinary end; anything else is worth a line in the log.
  next.logEnd = !closed && phase_ != Phase::kClosing;
  next.closeDoor = DoorOpen();
  next.dropBrowser = true;
  phase_ = Phase::kEnded;
  queued_.clear();
  return next;
}

bool RelayState::StartDoorWrite() {
  if (doorWriting_ || queued_.empty() || phase_ != Phase::kRelaying) return false;
  inFlight_.swap(queued_);
  doorWriting_ = true;
  return true;
}

SilenceWatch::Verdict SilenceWatch::Check(Clock::time_point now) {
  if (now - heard_ >= limit_) return Verdict::kGone;
  if (now - heard_ < limit_ / 2 || Pinged()) return Verdict::kNothing;
  pinged_ = true;
  pingedAfter_ = heard_;
  return Verdict::kPing;
}

SilenceWatch::Clock::time_point SilenceWatch::NextCheck() const {
  return heard_ + (Pinged() ? limit_ : limit_ / 2);
}

}  // namespace bbs
