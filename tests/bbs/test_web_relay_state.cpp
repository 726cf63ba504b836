/*
 * Plays events into RelayState and SilenceWatch without a socket or a real clock, and compares
 * each answer as a whole. A story is a list of steps run in order on one relay: an event goes in,
 * the actions asked for come back as a line of words, and the bytes waiting for the door are
 * checked next to them. The events stand for completed I/O, so a step is meaningful only after the
 * ones that started it. SilenceWatch is handed its times by the caller in the same way.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "bbs/web_relay_state.h"

namespace {

using bbs::RelayState;
using bbs::SilenceWatch;
using Phase = RelayState::Phase;
using namespace std::string_literals;

// What the state asks for, as words, so that a step's whole answer is
// compared at once.
std::string Told(const RelayState::Next& n) {
  // The order of the words is fixed here, not by the events, so expected strings must follow it:
  // "toBrowser=2 writeDoor", not the reverse. An answer that asks for nothing is the empty string.
  std::string words;
  auto add = [&words](bool on, const std::string& word) {
    if (on) words += (words.empty() ? "" : " ") + word;
  };
  add(n.readDoor, "readDoor");
  add(n.toBrowser > 0, "toBrowser=" + std::to_string(n.toBrowser));
  add(n.readKeys, "readKeys");
  add(n.writeDoor, "writeDoor");
  add(n.closeDoor, "closeDoor");
  add(n.closeBrowser != 0, "close=" + std::to_string(n.closeBrowser));
  add(n.dropBrowser, "drop");
  add(n.logEnd, "logEnd");
  add(n.logTooBig, "logTooBig");
  return words;
}

// A relay driven by its I/O's completions, as web_relay.cpp reports them.
struct Relay {
  RelayState state;
  std::string shown;  // what the last block left for the browser

  RelayState::Next FromDoor(const std::string& bytes) {
    // A copy, because FromDoor rewrites the block in place and leaves the browser's bytes at its
    // front. WILL ECHO and "Hi" go in as five bytes; toBrowser is 2 and the block then starts with
    // "Hi".
    std::string block = bytes;
    RelayState::Next next =
        state.FromDoor(reinterpret_cast<unsigned char*>(&block[0]), block.size());
    shown = block.substr(0, next.toBrowser);
    return next;
  }
  // The message holds everything received so far, not just the new piece: "ab" with whole false is
  // followed by "abcd", not "cd".
  RelayState::Next Keys(const std::string& message, bool whole = true) {
    return state.Keys(reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                      whole);
  }
};

struct Step {
  const char* what;
  std::function<RelayState::Next(Relay&)> event;
  const char* told;
  std::string toDoor = "";  // ToDoor() after the step
  std::string shown = "";   // the block's bytes for the browser
};

// The s suffix on the BINARY pair keeps the final zero byte, which is the option itself.
const std::string kWillEcho = "\xff\xfb\x01", kDoEcho = "\xff\xfd\x01";
const std::string kDoBinary = "\xff\xfd\x00"s, kWillBinary = "\xff\xfb\x00"s;

RelayState::Next Start(Relay& r) { return r.state.Start(); }
RelayState::Next DoorEnded(Relay& r) { return r.state.DoorEnded(); }
RelayState::Next BrowserTook(Relay& r) { return r.state.BrowserTook(); }
// True means the door accepted the write; DoorRefused reports the same write as failed.
RelayState::Next DoorTook(Relay& r) { return r.state.DoorTook(true); }
RelayState::Next DoorRefused(Relay& r) { return r.state.DoorTook(false); }
RelayState::Next BrowserClosed(Relay& r) { return r.state.BrowserEnded(true); }
RelayState::Next BrowserBroke(Relay& r) { return r.state.BrowserEnded(false); }

void Play(const char* story, const std::vector<Step>& steps, Phase end) {
  Relay relay;
  for (const Step& step : steps) {
    const RelayState::Next next = step.event(relay);
    EXPECT_EQ(Told(next), step.told) << story << ": " << step.what;
    EXPECT_EQ(relay.state.ToDoor(), step.toDoor) << story << ": " << step.what;
    // shown is set by FromDoor alone and would be stale after other events, so it is compared only
    // when this step has bytes for the browser.
    if (next.toBrowser > 0) {
      EXPECT_EQ(relay.shown, step.shown) << story << ": " << step.what;
    }
  }
  EXPECT_EQ(relay.state.phase(), end) << story;
}

// Each answer leaves out what has to wait: after the opening there is no readDoor until the
// browser took the block, and after a key no readKeys until the door took it.
TEST(RelayState, AWholeCall) {
  Play("a call the door ends",
       {
           {"start", Start, "readDoor readKeys"},
           {"the door's opening", [](Relay& r) { return r.FromDoor(kWillEcho + "Hi"); },
            "toBrowser=2 writeDoor", kDoEcho, "Hi"},
           {"the answer is with the door", DoorTook, ""},
           {"the block is sent", BrowserTook, "readDoor"},
           {"a key", [](Relay& r) { return r.Keys("\r"); }, "writeDoor", "\r\0"s},
           // The next message is read once these keys are with the door.
           {"the key is with the door", DoorTook, "readKeys"},
           {"the farewell", [](Relay& r) { return r.FromDoor("Bye\r\n"); }, "toBrowser=5", "",
            "Bye\r\n"},
           {"sent", BrowserTook, "readDoor"},
           // The door's side is closed at once, the browser's with 1000.
           {"the BBS hangs up", DoorEnded, "closeDoor close=1000"},
           {"the browser answers the close", BrowserClosed, "drop"},
       },
       Phase::kEnded);
  // No close code here, since the browser has already closed; the relay just drops it.
  Play("a browser that closes its tab",
       {
           {"start", Start, "readDoor readKeys"},
           {"the tab closed", BrowserClosed, "closeDoor drop"},
           {"the door's side reads its close", DoorEnded, ""},
       },
       Phase::kEnded);
  Play("a browser whose connection breaks",
       {
           {"start", Start, "readDoor readKeys"},
           {"a key", [](Relay& r) { return r.Keys("a"); }, "writeDoor", "a"},
           {"the connection broke", BrowserBroke, "closeDoor drop logEnd", "a"},
           {"the write ends", DoorRefused, ""},
           {"the read ends", DoorEnded, ""},
           {"and the write's end again", BrowserBroke, ""},
       },
       Phase::kEnded);
}

TEST(RelayState, EachSideHoldsTheOtherBack) {
  Play("the door's answers queue behind keys",
       {
           {"start", Start, "readDoor readKeys"},
           {"keys", [](Relay& r) { return r.Keys("dog"); }, "writeDoor", "dog"},
           // Taken out of the screen, answered behind the keys on their way.
           {"a request alone in its block", [](Relay& r) { return r.FromDoor(kDoBinary); },
            "readDoor", "dog"},
           {"the keys are with the door", DoorTook, "writeDoor", kWillBinary},
           {"so is the answer: the next message may come", DoorTook, "readKeys"},
       },
       Phase::kRelaying);
  Play("a message in pieces",
       {
           {"start", Start, "readDoor readKeys"},
           {"its first piece", [](Relay& r) { return r.Keys("ab", false); }, "readKeys"},
           {"all of it", [](Relay& r) { return r.Keys("abcd", true); }, "writeDoor", "abcd"},
       },
       Phase::kRelaying);
  // With nothing to write there will be no DoorTook to ask for the next message, so the answer has
  // to ask for it itself.
  Play("an empty message",
       {
           {"start", Start, "readDoor readKeys"},
           {"nothing to write", [](Relay& r) { return r.Keys(""); }, "readKeys"},
       },
       Phase::kRelaying);
}

TEST(RelayState, WhatNoOneShouldSeeGoesNowhere) {
  // One byte over, with whole false, so the size is judged before the message ends. The door's
  // late block is then discarded, and the phase ends once the browser's close is done.
  Play("a message over the limit",
       {
           {"start", Start, "readDoor readKeys"},
           // Measured as it comes: refused before its end, not a byte to the door.
           {"too big",
            [](Relay& r) { return r.Keys(std::string(bbs::kLargestKeyMessage + 1, 'x'), false); },
            "closeDoor close=1009 logTooBig"},
           {"the door's block still read", [](Relay& r) { return r.FromDoor("late"); }, ""},
           {"the close is done", BrowserClosed, "drop"},
       },
       Phase::kEnded);
  // The limit itself is allowed; together with the story above this pins the boundary to one byte.
  Play("a message of the limit is keys",
       {
           {"start", Start, "readDoor readKeys"},
           {"just small enough",
            [](Relay& r) { return r.Keys(std::string(bbs::kLargestKeyMessage, 'x')); }, "writeDoor",
            std::string(bbs::kLargestKeyMessage, 'x')},
       },
       Phase::kRelaying);
  // A refused write stops the keys but not the screen. Messages are still read and thrown away,
  // and while closing a big one brings no second close. The story stops before the browser
  // answers, hence kClosing.
  Play(
      "a BBS that no longer reads",
      {
          {"start", Start, "readDoor readKeys"},
          {"a key", [](Relay& r) { return r.Keys("a"); }, "writeDoor", "a"},
          {"refused", DoorRefused, "readKeys"},
          {"keys are dropped", [](Relay& r) { return r.Keys("b"); }, "readKeys"},
          // What it still says goes on; its requests are not answered.
          {"its farewell", [](Relay& r) { return r.FromDoor(kWillEcho + "Bye"); }, "toBrowser=3",
           "", "Bye"},
          {"sent", BrowserTook, "readDoor"},
          {"its hang-up", DoorEnded, "closeDoor close=1000"},
          {"keys during the close are read away", [](Relay& r) { return r.Keys("c"); }, "readKeys"},
          {"and so is a big one", [](Relay& r) { return r.Keys(std::string(5000, 'x'), false); },
           "readKeys"},
      },
      Phase::kClosing);
  // Nothing goes to the browser, so no BrowserTook will follow; readDoor has to come with this
  // answer or the door would not be read again.
  Play("a block that is all telnet",
       {
           {"start", Start, "readDoor readKeys"},
           {"answered, and the next block read", [](Relay& r) { return r.FromDoor(kWillEcho); },
            "readDoor writeDoor", kDoEcho},
       },
       Phase::kRelaying);
}

TEST(SilenceWatch, APingAfterHalfTheLimitAndTheEndAfterIt) {
  using std::chrono::seconds;
  const SilenceWatch::Clock::time_point t0{};
  SilenceWatch watch(seconds(60), t0);
  using V = SilenceWatch::Verdict;
  // All rows share one watch, so their order matters. With a limit of 60, silence from 0 brings a
  // ping at 30; the message at 50 moves the next ping to 80 and the end to 110.
  const struct {
    int at;       // seconds after t0
    int heardAt;  // a message at this moment first (-1: none)
    V verdict;
    int nextCheck;
  } steps[] = {
      {29, -1, V::kNothing, 30},
      {30, -1, V::kPing, 60},
      {45, -1, V::kNothing, 60},  // asked once, not again
      // Heard of: a new silence, with a ping of its own.
      {50, 50, V::kNothing, 80},
      {80, -1, V::kPing, 110},
      {109, -1, V::kNothing, 110},
      {110, -1, V::kGone, 110},
  };
  for (const auto& s : steps) {
    // The message is reported before the check at the same moment, so that check already counts
    // from it.
    if (s.heardAt >= 0) watch.Heard(t0 + seconds(s.heardAt));
    EXPECT_EQ(watch.Check(t0 + seconds(s.at)), s.verdict) << s.at;
    EXPECT_EQ(watch.NextCheck(), t0 + seconds(s.nextCheck)) << s.at;
  }
  // A check that comes late finds the browser gone, ping or no ping.
  SilenceWatch late(seconds(60), t0);
  // At 61 the ping due at 30 was not sent, yet the verdict is kGone: the limit is tested on the
  // silence, not on an unanswered ping.
  EXPECT_EQ(late.Check(t0 + seconds(61)), V::kGone);
}

}  // namespace
