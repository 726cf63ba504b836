/*
 * Runs the login negotiation over a socket: sends the offers, then loops between waiting for
 * input, peeking at it and letting LoginNegotiation classify it. Only a complete command is read
 * off and answered; anything else stays in the socket for the door.
 */
#include "bbs/telnet_login.h"

#include <poll.h>
#include <sys/socket.h>
#include <time.h>

#include <cerrno>
#include <string>

#include "bbs/connection.h"
#include "bbs/login_negotiation.h"

namespace bbs {

void NegotiateCharacterMode(int fd, const SignalSetup& signals) {
  LoginNegotiation negotiation;
  if (!SendToCaller(fd, negotiation.Offer())) return;
  LoginDeadline deadline(MonotonicMilliseconds());
  unsigned char head[LoginNegotiation::kLongestCommand];
  while (StopsRequested() == 0) {
    long long left = deadline.Left(MonotonicMilliseconds(), negotiation.OffersAnswered());
    if (left <= 0) return;
    pollfd p = {fd, POLLIN, 0};
    // 1500 ms left becomes 1 s and 500000000 ns.
    struct timespec wait = {static_cast<time_t>(left / 1000),
                            static_cast<long>(left % 1000) * 1000000L};
    // The waiting mask lets a stop in only during this call; it ends the wait with EINTR, and the
    // loop's condition then sees it.
    int ready = ppoll(&p, 1, &wait, &signals.waiting);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return;
    ssize_t n = recv(fd, head, sizeof head, MSG_PEEK | MSG_DONTWAIT);
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    if (n <= 0) return;
    InputHead found = negotiation.Classify(head, static_cast<size_t>(n));
    if (found.kind == InputHead::Kind::kDoors) return;
    if (found.kind == InputHead::Kind::kIncomplete) {
      // The rest is on its way: wait for it without spinning on the bytes
      // already there, which keep the socket readable.
      struct timespec pause = {0, 5 * 1000 * 1000};
      nanosleep(&pause, nullptr);
      continue;
    }
    // These bytes were just peeked at, so this takes exactly the command and leaves what follows
    // it queued.
    ssize_t taken;
    do {
      taken = recv(fd, head, found.length, 0);
    } while (taken < 0 && errno == EINTR);
    if (taken != static_cast<ssize_t>(found.length)) return;
    std::string reply = negotiation.Take(head, found.length);
    if (!reply.empty()) SendToCaller(fd, reply);
  }
}

}  // namespace bbs
