/*
 * Plays telnet logins against LoginNegotiation in memory, with no socket and no real clock. Login
 * makes the offer, gathers the client's bytes, asks Classify what stands at their head, and hands
 * each whole command to Take, whose replies it collects. It stops at the first byte that belongs
 * to the door and leaves that byte and the rest unread. The tests then compare replies, unread
 * bytes and the agreed options. The LoginDeadline tests pass in the time themselves, in
 * milliseconds.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bbs/login_negotiation.h"

namespace {

using bbs::InputHead;
using bbs::LoginDeadline;
using bbs::LoginNegotiation;
using namespace bbs::telnet;

const unsigned char kNop = 241, kGa = 249;
const unsigned char kTerminalType = 24, kWindowSize = 31, kBinary = 0;

// Built from a range, not from a C string, so that zero bytes such as kBinary stay in the text
// instead of ending it.
std::string Bytes(std::initializer_list<unsigned char> bytes) {
  return std::string(bytes.begin(), bytes.end());
}

std::string Cmd(unsigned char verb, unsigned char option) { return Bytes({kIac, verb, option}); }

// The pointer looks into the string itself and holds only until that string is changed.
const unsigned char* Data(const std::string& s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

// A login played over what the client sent, piece by piece: each piece
// arrives once the login has taken what it could of those before, as the
// socket would deliver them.
struct Login {
  LoginNegotiation negotiation;
  // Must stay declared after negotiation: members are initialised in the order of declaration, and
  // this one already calls Offer() on it.
  std::string offer = negotiation.Offer();
  std::string replies;  // what the BBS said after its offer
  std::string unread;   // input the login did not take: the door's
  bool ended = false;   // the login saw the door's first byte

  // Takes whole commands off the front of unread until the bytes run out, a command is cut short,
  // or a byte is the door's. Once ended is set, later pieces are only added to unread, in order,
  // and no longer looked at.
  void Receive(const std::string& piece) {
    unread += piece;
    while (!ended && !unread.empty()) {
      InputHead head = negotiation.Classify(Data(unread), unread.size());
      // The cut command stays in unread, so the next piece is joined to it and the whole is
      // classified again from its first byte.
      if (head.kind == InputHead::Kind::kIncomplete) return;
      if (head.kind == InputHead::Kind::kDoors) {
        ended = true;
        return;
      }
      // Take reads from unread, so it has to come before the erase. Each round must remove at
      // least one byte, or the loop would see the same head for ever.
      replies += negotiation.Take(Data(unread), head.length);
      unread.erase(0, head.length);
    }
  }

  void ReceiveEach(const std::vector<std::string>& pieces) {
    for (const std::string& piece : pieces) Receive(piece);
  }
};

TEST(LoginNegotiation, OffersEchoAndSuppressGoAheadAndWaitsForTheAnswers) {
  Login login;
  EXPECT_EQ(login.offer, Cmd(kWill, kEcho) + Cmd(kWill, kSuppressGoAhead));
  EXPECT_FALSE(login.negotiation.OffersAnswered());
  login.Receive(Cmd(kDo, kEcho));
  // One answer out of two is not enough: the offer to suppress go-ahead is still open.
  EXPECT_FALSE(login.negotiation.OffersAnswered());
}

// What the BBS answers a whole exchange, started from its offer.
TEST(LoginNegotiation, AnswersEachRequestAsTheOptionStandsThen) {
  // Each row starts from a fresh offer, so a first DO or DONT for echo or suppress go-ahead is the
  // answer to it and gets no reply. After that only a change is answered: with DO, DONT, DONT for
  // echo, the DO settles the offer, the first DONT turns echo off and draws WONT, and the second
  // finds it off already. That row stays unanswered because nothing was said about suppress
  // go-ahead.
  const struct {
    const char* what;
    std::string client;
    std::string replies;
    bool answered;
  } cases[] = {
      {"the client agrees to both offers: nothing to say",
       Cmd(kDo, kEcho) + Cmd(kDo, kSuppressGoAhead), "", true},
      {"the client refuses both: the offers are withdrawn without a word",
       Cmd(kDont, kEcho) + Cmd(kDont, kSuppressGoAhead), "", true},
      {"one agreed, one refused", Cmd(kDo, kSuppressGoAhead) + Cmd(kDont, kEcho), "", true},
      {"a refused offer asked for later is agreed",
       Cmd(kDont, kEcho) + Cmd(kDont, kSuppressGoAhead) + Cmd(kDo, kEcho), Cmd(kWill, kEcho), true},
      {"an agreed echo stopped later is stopped with WONT",
       Cmd(kDo, kEcho) + Cmd(kDont, kEcho) + Cmd(kDont, kEcho), Cmd(kWont, kEcho), false},
      {"a DO for what is agreed already gets no answer",
       Cmd(kDo, kEcho) + Cmd(kDo, kEcho) + Cmd(kDo, kSuppressGoAhead), "", true},
      {"options the BBS does not do are refused",
       Cmd(kDo, kWindowSize) + Cmd(kDo, kBinary) + Cmd(kDo, kIac),
       Cmd(kWont, kWindowSize) + Cmd(kWont, kBinary) + Cmd(kWont, kIac), false},
      {"a DONT for what is off already gets no answer", Cmd(kDont, kWindowSize), "", false},
      {"the client may suppress go-ahead too", Cmd(kWill, kSuppressGoAhead),
       Cmd(kDo, kSuppressGoAhead), false},
      {"nothing else of the client's is wanted", Cmd(kWill, kTerminalType) + Cmd(kWill, kEcho),
       Cmd(kDont, kTerminalType) + Cmd(kDont, kEcho), false},
      {"a WONT for what the client never did gets no answer", Cmd(kWont, kSuppressGoAhead), "",
       false},
      {"the client stopping what it agreed to is acknowledged",
       Cmd(kWill, kSuppressGoAhead) + Cmd(kWont, kSuppressGoAhead) + Cmd(kWont, kSuppressGoAhead),
       Cmd(kDo, kSuppressGoAhead) + Cmd(kDont, kSuppressGoAhead), false},
      {"a real client's opening, keys behind it",
       Cmd(kDo, kEcho) + Cmd(kDo, kSuppressGoAhead) + Cmd(kWill, kTerminalType) +
           Cmd(kWill, kTerminalType) + Cmd(kDo, kWindowSize) + Cmd(kWill, kSuppressGoAhead) + "ab",
       Cmd(kDont, kTerminalType) + Cmd(kWont, kWindowSize) + Cmd(kDo, kSuppressGoAhead), true},
  };
  for (const auto& c : cases) {
    Login login;
    login.Receive(c.client);
    // The replies are compared as one string, so their order counts, and so does silence: the real
    // client's second WILL for the terminal type must add nothing to the one DONT.
    EXPECT_EQ(login.replies, c.replies) << c.what;
    EXPECT_EQ(login.negotiation.OffersAnswered(), c.answered) << c.what;
  }
}

TEST(LoginNegotiation, RemembersWhatEachSideAgreedTo) {
  Login login;
  // Suppress go-ahead has a state for each direction. The DONT turns it off for the BBS, and the
  // WILL right behind it turns it on for the client, without either touching the other.
  login.Receive(Cmd(kDo, kEcho) + Cmd(kDont, kSuppressGoAhead) + Cmd(kWill, kSuppressGoAhead) +
                Cmd(kWill, kTerminalType) + Cmd(kDo, kWindowSize));
  EXPECT_TRUE(login.negotiation.WeDo(kEcho));
  EXPECT_FALSE(login.negotiation.WeDo(kSuppressGoAhead));
  EXPECT_FALSE(login.negotiation.WeDo(kWindowSize));
  EXPECT_TRUE(login.negotiation.TheyDo(kSuppressGoAhead));
  EXPECT_FALSE(login.negotiation.TheyDo(kTerminalType));
}

TEST(LoginNegotiation, AClientThatSendsNothingAnswersNoOffer) {
  Login login;
  // With nothing unread the loop in Receive does not run, so Classify is not called for zero
  // bytes.
  login.Receive("");
  EXPECT_EQ(login.replies, "");
  EXPECT_FALSE(login.ended);
  EXPECT_FALSE(login.negotiation.OffersAnswered());
  // An offer alone is not an agreement: echo counts as done only after the client's DO.
  EXPECT_FALSE(login.negotiation.WeDo(kEcho));
}

TEST(LoginNegotiation, TheFirstKeyEndsTheLoginAndEverythingAfterItIsTheDoors) {
  const struct {
    const char* what;
    std::string client;
    std::string doors;
  } cases[] = {
      {"keys", "hi there", "hi there"},
      {"keys, then commands", "a" + Cmd(kDo, kWindowSize), "a" + Cmd(kDo, kWindowSize)},
      {"an answer, then a key", Cmd(kDo, kEcho) + "x" + Cmd(kDo, kSuppressGoAhead),
       "x" + Cmd(kDo, kSuppressGoAhead)},
      // A doubled IAC is the data byte 255: a key, not a command.
      {"a doubled IAC", Bytes({kIac, kIac}) + "END", Bytes({kIac, kIac}) + "END"},
  };
  for (const auto& c : cases) {
    Login login;
    login.Receive(c.client);
    EXPECT_TRUE(login.ended) << c.what;
    EXPECT_EQ(login.unread, c.doors) << c.what;
    // No reply also shows that the commands behind the key were left alone: had the DO for the
    // window size been taken, a WONT would stand here.
    EXPECT_EQ(login.replies, "") << c.what;
  }
}

TEST(LoginNegotiation, TwoByteCommandsAreTakenSilently) {
  Login login;
  // An SE with no subnegotiation open is just another two-byte command. The DO at the end shows
  // that the reading kept in step: a third byte taken with any of the three would have spoilt it.
  login.Receive(Bytes({kIac, kNop, kIac, kGa, kIac, kSe}) + Cmd(kDo, kEcho));
  EXPECT_EQ(login.replies, "");
  EXPECT_EQ(login.unread, "");
  EXPECT_FALSE(login.ended);
  EXPECT_TRUE(login.negotiation.WeDo(kEcho));
}

TEST(LoginNegotiation, ASubnegotiationInTheMiddleIsTakenWholeAndNotAnswered) {
  const std::string terminalType =
      Bytes({kIac, kSb, kTerminalType, 0}) + "VT100" + Bytes({kIac, kSe});
  // IAC IAC inside is a data byte, and an SE behind it ends nothing.
  const std::string withDoubledIac =
      Bytes({kIac, kSb, kWindowSize, 0, 80, kIac, kIac, kSe, 0, 24, kIac, kSe});
  // Ending the second one too early, at the SE behind the doubled IAC, would leave its 0 and 24 to
  // be read as keys. The login would then end there, with the second offer unanswered and more
  // than "k" unread.
  for (const std::string& sub : {terminalType, withDoubledIac}) {
    Login login;
    login.Receive(Cmd(kDo, kEcho) + sub + Cmd(kDo, kSuppressGoAhead) + "k");
    EXPECT_EQ(login.replies, "");
    EXPECT_TRUE(login.negotiation.OffersAnswered());
    EXPECT_EQ(login.unread, "k");
  }
}

TEST(LoginNegotiation, ASubnegotiationTooLongToWaitForIsTheDoors) {
  LoginNegotiation negotiation;
  negotiation.Offer();
  std::string sub = Bytes({kIac, kSb, kTerminalType});
  // Leaves room for exactly the closing IAC SE: 3 bytes of opening and kLongestCommand - 5 of
  // filling make kLongestCommand - 2. This far it can still end in time, so it is incomplete and
  // not yet the door's.
  sub.append(LoginNegotiation::kLongestCommand - sub.size() - 2, 'x');
  InputHead unfinished = negotiation.Classify(Data(sub), sub.size());
  EXPECT_EQ(unfinished.kind, InputHead::Kind::kIncomplete);
  const std::string ended = sub + Bytes({kIac, kSe});
  ASSERT_EQ(ended.size(), LoginNegotiation::kLongestCommand);
  InputHead whole = negotiation.Classify(Data(ended), ended.size());
  EXPECT_EQ(whole.kind, InputHead::Kind::kCommand);
  EXPECT_EQ(whole.length, ended.size());
  // As long as the accepted one, but without its end. No further byte could bring it in under the
  // limit, so waiting stops and the bytes go to the door.
  const std::string longer = sub + "yy";
  EXPECT_EQ(negotiation.Classify(Data(longer), longer.size()).kind, InputHead::Kind::kDoors);
}

TEST(LoginNegotiation, HalfACommandIsWaitedForNeverTaken) {
  const std::string commands[] = {
      Cmd(kDo, kWindowSize),
      Bytes({kIac, kSb, kTerminalType, 0, 'A', kIac, kIac, kIac, kSe}),
  };
  for (const std::string& command : commands) {
    LoginNegotiation negotiation;
    // Tries each proper beginning. In the second command the cut after 8 bytes is the hard one:
    // two IACs are a data byte, and the third may start another pair or the end.
    for (size_t cut = 1; cut < command.size(); ++cut) {
      EXPECT_EQ(negotiation.Classify(Data(command), cut).kind, InputHead::Kind::kIncomplete)
          << "the first " << cut << " bytes";
    }
    InputHead whole = negotiation.Classify(Data(command), command.size());
    EXPECT_EQ(whole.kind, InputHead::Kind::kCommand);
    EXPECT_EQ(whole.length, command.size());
  }
}

TEST(LoginNegotiation, CommandsCutAcrossReadsGetTheSameAnswers) {
  const std::string stream = Cmd(kDo, kEcho) + Cmd(kWill, kTerminalType) +
                             Bytes({kIac, kSb, kWindowSize, 0, 80, 0, 24, kIac, kSe}) +
                             Cmd(kDo, kSuppressGoAhead) + Cmd(kDo, kWindowSize) + "ok";
  Login whole;
  whole.Receive(stream);
  // The uncut run is checked against written-out answers first, since the runs below are compared
  // only with it.
  ASSERT_EQ(whole.replies, Cmd(kDont, kTerminalType) + Cmd(kWont, kWindowSize));
  ASSERT_EQ(whole.unread, "ok");

  // Every single cut, and a byte at a time.
  for (size_t cut = 1; cut < stream.size(); ++cut) {
    Login split;
    // A cut between "o" and "k" matters too: the login has ended by then, and the "k" must still
    // be added behind the "o".
    split.ReceiveEach({stream.substr(0, cut), stream.substr(cut)});
    EXPECT_EQ(split.replies, whole.replies) << "cut after " << cut;
    EXPECT_EQ(split.unread, whole.unread) << "cut after " << cut;
  }
  Login trickle;
  for (char byte : stream) trickle.Receive(std::string(1, byte));
  EXPECT_EQ(trickle.replies, whole.replies);
  EXPECT_EQ(trickle.unread, whole.unread);
}

// A peer that answers each of the BBS's replies; the login must fall silent.
struct Peer {
  const char* what;
  std::string opening;
  // Called for each command the BBS replies with; what it returns is sent in the next round, and
  // an empty string means silence.
  std::string (*answer)(unsigned char verb, unsigned char option);
};

std::string Insist(unsigned char verb, unsigned char option) {
  // Refused, it asks again.
  if (verb == kWont) return Cmd(kDo, option);
  if (verb == kDont) return Cmd(kWill, option);
  return "";
}

std::string Confirm(unsigned char verb, unsigned char option) {
  // Confirms every reply it gets, as a naive client does, whatever it said before.
  if (verb == kWill) return Cmd(kDo, option);
  if (verb == kWont) return Cmd(kDont, option);
  if (verb == kDo) return Cmd(kWill, option);
  return Cmd(kWont, option);
}

// Says nothing to a reply. The test knows this peer by the function's address and resends the
// opening itself.
std::string Repeat(unsigned char, unsigned char) { return ""; }

TEST(LoginNegotiation, APeerThatLoopsGetsNoReplyLoop) {
  const Peer peers[] = {
      {"insists on what was refused",
       Cmd(kDo, kWindowSize) + Cmd(kWill, kTerminalType) + Cmd(kDo, kBinary), Insist},
      {"confirms every reply",
       Cmd(kDo, kEcho) + Cmd(kDo, kSuppressGoAhead) + Cmd(kWill, kSuppressGoAhead) +
           Cmd(kDo, kWindowSize) + Cmd(kWill, kEcho) + Cmd(kDont, kEcho),
       Confirm},
      {"sends its opening over and over",
       Cmd(kDo, kEcho) + Cmd(kWill, kSuppressGoAhead) + Cmd(kDo, kWindowSize), Repeat},
  };
  for (const Peer& peer : peers) {
    Login login;
    std::string said;
    std::string next = peer.opening;
    int rounds = 0;
    // The limit of 100 keeps an endless exchange from hanging the test; it then fails on the count
    // below.
    for (; rounds < 100 && !next.empty(); ++rounds) {
      size_t before = login.replies.size();
      login.Receive(next);
      ASSERT_FALSE(login.ended) << peer.what;
      // Only what this round added, so that the peer does not answer older replies again.
      std::string reply = login.replies.substr(before);
      said += reply;
      next.clear();
      // Replies are three bytes each, IAC, verb and option, so the walk goes in steps of three and
      // passes on the second and third.
      for (size_t i = 0; i + 2 < reply.size(); i += 3)
        next += peer.answer(reply[i + 1], reply[i + 2]);
      // The one that only repeats itself sends its opening again, three times.
      if (peer.answer == Repeat && rounds < 3) next = peer.opening;
    }
    EXPECT_LT(rounds, 10) << peer.what << ": still talking after " << rounds << " rounds";
    // Every reply says something new: no command twice in a row for one option.
    for (size_t i = 0; i + 5 < said.size(); i += 3)
      for (size_t j = i + 3; j + 2 < said.size(); j += 3)
        if (said[j + 2] == said[i + 2]) {
          // Only the next reply for the same option is compared, then the search stops. WILL,
          // WONT, WILL is therefore allowed, as the state changed each time, while two WONTs in a
          // row are not.
          EXPECT_NE(said.substr(i, 3), said.substr(j, 3)) << peer.what << ": repeated at " << j;
          break;
        }
  }
}

TEST(LoginDeadline, AClientThatSaysNothingIsWaitedForThreeSeconds) {
  LoginDeadline deadline(1000);
  EXPECT_EQ(deadline.Left(1000, false), 3000);
  EXPECT_EQ(deadline.Left(3999, false), 1);
  // Past the end the time left may be negative, so a caller has to test for zero or less.
  EXPECT_LE(deadline.Left(4000, false), 0);
  EXPECT_LE(deadline.Left(9000, false), 0);
}

TEST(LoginDeadline, AnsweredOffersLeaveAShortGraceThatNeverExtendsTheWait) {
  const struct {
    long long answeredAt;
    long long left;
  } cases[] = {
      {1000, 50},  // answered at once
      {2500, 50},
      {3970, 30},  // the grace would end after the three seconds
      {4100, -100},
  };
  for (const auto& c : cases) {
    // A new deadline for each row, because it remembers when the answers were first seen.
    LoginDeadline deadline(1000);
    // Until the answers are in, only the three seconds count. For the row at 2500 the look at 2499
    // leaves 1501; for the one at 4100 the look at 4099 gives -99.
    EXPECT_EQ(deadline.Left(c.answeredAt - 1, false), 4000 - (c.answeredAt - 1));
    // The earlier of two ends counts, 50 ms after the answers or 4000. At 3970 these are 4020 and
    // 4000, which leaves 30.
    EXPECT_EQ(deadline.Left(c.answeredAt, true), c.left) << c.answeredAt;
  }
  // The grace starts once: later looks do not restart it.
  LoginDeadline deadline(0);
  // This look sets the end to 150, and the two after it count down to that same end. A grace
  // restarted by each look would give 50 every time.
  EXPECT_EQ(deadline.Left(100, true), 50);
  EXPECT_EQ(deadline.Left(140, true), 10);
  EXPECT_EQ(deadline.Left(150, true), 0);
}

}  // namespace
