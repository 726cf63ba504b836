#include "bbs/web_relay.h"

#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <memory>
#include <string>
#include <utility>

#include "bbs/web_relay_state.h"

namespace bbs {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using DoorSocket = asio::local::stream_protocol::socket;

// Long enough for a browser on any machine; a peer that takes longer for its
// half of the opening or the closing handshake is gone.
const auto kHandshakeLimit = std::chrono::seconds(10);
// A browser answers pings by itself; one that has not been heard of for
// this long (a laptop gone to sleep, a network gone) has hung up.
const auto kSilenceLimit = std::chrono::seconds(60);

// The door's output is taken from the socket in blocks of up to this size
// and sent on as one message each, a frame of one write: with its header
// of 4 bytes, the most that one write of the library takes (64 KB).
const std::size_t kDoorBlock = 65536 - 4;
const std::size_t kLargestFrameRead = 1 << 20;

// The relay's I/O: each completion is told to the state (web_relay_state.h),
// and what it answers is done. Nothing here decides.
class Relay : public std::enable_shared_from_this<Relay> {
 public:
  Relay(WebSocket ws, DoorSocket door, std::string from, const EventLog& log,
        std::function<void()> ended)
      : ws_(std::move(ws)),
        door_(std::move(door)),
        from_(std::move(from)),
        log_(log),
        ended_(std::move(ended)),
        silence_(kSilenceLimit, SilenceWatch::Clock::now()),
        silenceTimer_(ws_.get_executor()) {}

  ~Relay() { ended_(); }

  void Start() {
    // Pings and pongs count as being heard of, as messages do.
    ws_.control_callback([this](websocket::frame_type, beast::string_view) {
      silence_.Heard(SilenceWatch::Clock::now());
    });
    WatchSilence();
    Do(state_.Start());
  }

 private:
  void Do(const RelayState::Next& next) {
    if (next.logTooBig)
      log_.Line("web " + from_ + ": a message over " + std::to_string(kLargestKeyMessage) +
                " bytes, closed with 1009");
    if (next.logEnd) log_.Line("web " + from_ + ": connection ended: " + endReason_.message());
    if (next.closeDoor) {
      beast::error_code ignored;
      door_.close(ignored);
    }
    if (next.writeDoor) WriteDoor();
    if (next.toBrowser > 0) SendToBrowser(next.toBrowser);
    if (next.readDoor) ReadDoor();
    if (next.readKeys) ReadKeys();
    if (next.closeBrowser != 0) CloseBrowser(next.closeBrowser);
    if (next.dropBrowser) {
      beast::error_code ignored;
      beast::get_lowest_layer(ws_).socket().close(ignored);
      silenceTimer_.cancel();
    }
  }

  // --- The door's output, to the browser -----------------------------------

  void ReadDoor() {
    door_.async_read_some(
        asio::buffer(fromDoor_), [self = shared_from_this()](beast::error_code ec, std::size_t n) {
          // The BBS has hung up (after its farewell), or the
          // browser went and the door's side was closed here.
          self->Do(ec ? self->state_.DoorEnded() : self->state_.FromDoor(self->fromDoor_, n));
        });
  }

  // Straight from the block the door's bytes were read into: the next
  // block is read into it only once this one is sent.
  void SendToBrowser(std::size_t n) {
    ws_.async_write(asio::buffer(fromDoor_, n),
                    [self = shared_from_this()](beast::error_code ec, std::size_t) {
                      if (ec) {
                        self->NoteEnd(ec);
                        self->Do(self->state_.BrowserEnded(ec == websocket::error::closed));
                      } else {
                        self->Do(self->state_.BrowserTook());
                      }
                    });
  }

  // Once the handshake is done (or its time is up), the connection is over.
  void CloseBrowser(int code) {
    ws_.async_close(websocket::close_reason(static_cast<websocket::close_code>(code)),
                    [self = shared_from_this()](beast::error_code) {
                      self->Do(self->state_.BrowserEnded(true));
                    });
  }

  // --- The browser's keys, to the door ---------------------------------------

  // A message is read a piece at a time and measured by the state, not by
  // the library's own limit: a message refused there ends with the
  // connection closed while its rest is still unread, which a browser sees
  // as a reset (close 1006) instead of the 1009 it was sent. Refused here,
  // the closing handshake reads the rest away and the close arrives cleanly.
  void ReadKeys() {
    ws_.async_read_some(
        keys_, kLargestKeyMessage + 1 - keys_.size(),
        [self = shared_from_this()](beast::error_code ec, std::size_t) { self->OnKeys(ec); });
  }

  void OnKeys(beast::error_code ec) {
    if (ec) {
      NoteEnd(ec);
      Do(state_.BrowserEnded(ec == websocket::error::closed));
      return;
    }
    silence_.Heard(SilenceWatch::Clock::now());
    const bool whole = ws_.is_message_done();
    const auto message = keys_.data();  // one piece: a flat buffer
    const RelayState::Next next =
        state_.Keys(static_cast<const unsigned char*>(message.data()), message.size(), whole);
    if (whole || keys_.size() > kLargestKeyMessage) keys_.consume(keys_.size());
    Do(next);
  }

  void WriteDoor() {
    asio::async_write(door_, asio::buffer(state_.ToDoor()),
                      [self = shared_from_this()](beast::error_code ec, std::size_t) {
                        self->Do(self->state_.DoorTook(!ec));
                      });
  }

  // --- A browser gone quiet ----------------------------------------------------

  // One timer, set for the next moment the silence is worth a look: a
  // message only moves the time last heard, so keys re-arm nothing.
  void WatchSilence() {
    silenceTimer_.expires_at(silence_.NextCheck());
    silenceTimer_.async_wait([self = shared_from_this()](beast::error_code ec) {
      // Closing, the handshake's own limit holds.
      const RelayState::Phase phase = self->state_.phase();
      if (ec || phase == RelayState::Phase::kClosing || phase == RelayState::Phase::kEnded) return;
      switch (self->silence_.Check(SilenceWatch::Clock::now())) {
        case SilenceWatch::Verdict::kGone:
          self->NoteEnd(beast::error::timeout);
          self->Do(self->state_.BrowserEnded(false));
          return;
        case SilenceWatch::Verdict::kPing:
          // Behind a frame still on its way, if there is one; one at a time.
          if (!self->pinging_) {
            self->pinging_ = true;
            self->ws_.async_ping({}, [self](beast::error_code) { self->pinging_ = false; });
          }
          break;
        case SilenceWatch::Verdict::kNothing: break;
      }
      self->WatchSilence();
    });
  }

  // The reason the browser's connection ended, for the log line the state
  // may ask for.
  void NoteEnd(beast::error_code ec) {
    if (!endReason_) endReason_ = ec;
  }

  WebSocket ws_;
  DoorSocket door_;
  const std::string from_;
  const EventLog& log_;
  std::function<void()> ended_;
  RelayState state_;
  SilenceWatch silence_;
  asio::steady_timer silenceTimer_;
  beast::error_code endReason_;
  bool pinging_ = false;
  unsigned char fromDoor_[kDoorBlock];
  beast::flat_buffer keys_;
};

}  // namespace

void SetWebSocketLimits(WebSocket& ws) {
  websocket::stream_base::timeout limits;
  limits.handshake_timeout = kHandshakeLimit;
  // A caller's silence is the relay's to watch (SilenceWatch): the
  // library's own watch re-arms its timer with every message read.
  limits.idle_timeout = websocket::stream_base::none();
  limits.keep_alive_pings = false;
  // The WebSocket's own timer from here on, not the HTTP read's.
  beast::get_lowest_layer(ws).expires_never();
  ws.set_option(limits);
  ws.set_option(websocket::stream_base::decorator([](websocket::response_type& response) {
    response.set(beast::http::field::server, "slangor-bbs");
  }));
  // Messages are measured against kLargestKeyMessage as they are read (see
  // ReadKeys); this only turns away at its header a frame too big to be
  // worth reading away, such as one that claims a terabyte.
  ws.read_message_max(kLargestFrameRead);
  // The door's output is bytes (UTF-8 that a block may cut in the middle of
  // a character): binary frames, which the page writes to its terminal as
  // bytes.
  ws.binary(true);
  // A message goes as one frame, in one write: the library's own pieces of
  // 4 KB would cost a write and a turn of the event loop each.
  ws.auto_fragment(false);
}

void StartRelay(WebSocket ws, int doorSide, const std::string& from, const EventLog& log,
                std::function<void()> ended) {
  DoorSocket door(ws.get_executor());
  beast::error_code ec;
  door.assign(asio::local::stream_protocol(), doorSide, ec);
  std::make_shared<Relay>(std::move(ws), std::move(door), from, log, std::move(ended))->Start();
}

namespace {

// A refusal's line, then the close; the session ends when the browser has
// answered the close, or its time is up.
class RefusedCaller : public std::enable_shared_from_this<RefusedCaller> {
 public:
  RefusedCaller(WebSocket ws, const char* line, const char* reason, std::function<void()> ended)
      : ws_(std::move(ws)),
        ended_(std::move(ended)),
        line_(std::string(line) + "\r\n"),
        reason_(reason) {}
  ~RefusedCaller() { ended_(); }

  void Start() {
    ws_.async_write(
        asio::buffer(line_), [self = shared_from_this()](beast::error_code ec, std::size_t) {
          if (ec) return;
          self->ws_.async_close(
              websocket::close_reason(websocket::close_code::try_again_later, self->reason_),
              [self](beast::error_code) {});
        });
  }

 private:
  WebSocket ws_;
  std::function<void()> ended_;
  std::string line_;
  const char* reason_;
};

}  // namespace

void RefuseBusy(WebSocket ws, const std::string& from, const EventLog& log,
                std::function<void()> ended) {
  log.Line("web " + from + ": all nodes are busy");
  std::make_shared<RefusedCaller>(std::move(ws), kAllNodesBusy, "all nodes are busy",
                                  std::move(ended))
      ->Start();
}

void RefuseCannotTake(WebSocket ws, std::function<void()> ended) {
  std::make_shared<RefusedCaller>(std::move(ws), kCannotTakeACall,
                                  "the BBS cannot take a call just now", std::move(ended))
      ->Start();
}

}  // namespace bbs
