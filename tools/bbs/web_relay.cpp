#include "bbs/web_relay.h"

#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <memory>
#include <string>
#include <utility>

#include "bbs/telnet_client.h"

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

// The door's output is taken from the socket in blocks of this size and
// sent on as one frame each.
const std::size_t kDoorBlock = 16384;
const std::size_t kLargestFrameRead = 1 << 20;

class Relay : public std::enable_shared_from_this<Relay> {
 public:
  Relay(WebSocket ws, DoorSocket door, std::string from, const EventLog& log,
        std::function<void()> ended)
      : ws_(std::move(ws)),
        door_(std::move(door)),
        from_(std::move(from)),
        log_(log),
        ended_(std::move(ended)) {}

  ~Relay() { ended_(); }

  void Start() {
    ReadDoor();
    ReadKeys();
  }

 private:
  // --- The door's output, to the browser -----------------------------------

  void ReadDoor() {
    door_.async_read_some(asio::buffer(fromDoor_),
                          [self = shared_from_this()](beast::error_code ec, std::size_t n) {
                            self->OnDoorRead(ec, n);
                          });
  }

  void OnDoorRead(beast::error_code ec, std::size_t n) {
    if (ec) {
      // The BBS has hung up (after its farewell), or the browser went and
      // the door's side was closed here.
      DoorGone();
      return;
    }
    std::string replies;
    telnet_.FromDoor(reinterpret_cast<const unsigned char*>(fromDoor_), n, toBrowser_, replies);
    QueueToDoor(replies);
    if (toBrowser_.empty()) {
      ReadDoor();
      return;
    }
    // The next block is read once this one is sent: a browser that reads
    // slowly holds the door back, as a slow telnet caller does.
    browserWriting_ = true;
    ws_.async_write(asio::buffer(toBrowser_),
                    [self = shared_from_this()](beast::error_code ec, std::size_t) {
                      self->OnBrowserWritten(ec);
                    });
  }

  void OnBrowserWritten(beast::error_code ec) {
    browserWriting_ = false;
    toBrowser_.clear();
    if (ec) {
      BrowserGone(ec);
    } else if (doorGone_) {
      CloseBrowser();
    } else {
      ReadDoor();
    }
  }

  void DoorGone() {
    if (doorGone_) return;
    doorGone_ = true;
    // Closed at once, so the BBS's hang-up does not wait for the browser.
    beast::error_code ignored;
    door_.close(ignored);
    if (!browserWriting_) CloseBrowser();
  }

  void CloseBrowser() {
    if (closing_ || browserGone_) return;
    closing_ = true;
    ws_.async_close(websocket::close_code::normal,
                    [self = shared_from_this()](beast::error_code) {});
  }

  // --- The browser's keys, to the door ---------------------------------------

  // A message is read a piece at a time and measured here, not by the
  // library's own limit: a message refused there ends with the connection
  // closed while its rest is still unread, which a browser sees as a reset
  // (close 1006) instead of the 1009 it was sent. Refused here, the closing
  // handshake reads the rest away and the close arrives cleanly.
  void ReadKeys() {
    ws_.async_read_some(
        keys_, kLargestKeyMessage + 1 - keys_.size(),
        [self = shared_from_this()](beast::error_code ec, std::size_t) { self->OnKeys(ec); });
  }

  void OnKeys(beast::error_code ec) {
    if (ec) {
      BrowserGone(ec);
      return;
    }
    if (keys_.size() > kLargestKeyMessage) {
      RefuseOversizedMessage();
      return;
    }
    if (!ws_.is_message_done()) {
      ReadKeys();
      return;
    }
    // Text and binary messages alike are the caller's keys: their bytes,
    // never a telnet command, since KeysToDoor doubles every 255.
    std::string bytes;
    const auto message = keys_.data();  // one piece: a flat buffer
    telnet_.KeysToDoor(static_cast<const unsigned char*>(message.data()), message.size(), bytes);
    keys_.consume(keys_.size());
    QueueToDoor(bytes);
    // The next message is read once these keys are with the door: a door
    // that takes no keys holds the browser back instead of filling memory.
    if (doorWriting_) {
      keysWaiting_ = true;
    } else {
      ReadKeys();
    }
  }

  // Not a byte of it reaches the door, which sees a hang-up.
  void RefuseOversizedMessage() {
    log_.Line("web " + from_ + ": a message over " + std::to_string(kLargestKeyMessage) +
              " bytes, closed with 1009");
    keys_.consume(keys_.size());
    closing_ = true;
    beast::error_code ignored;
    door_.close(ignored);
    ws_.async_close(websocket::close_reason(websocket::close_code::too_big),
                    [self = shared_from_this()](beast::error_code ec) {
                      self->BrowserGone(ec ? ec : beast::error_code(websocket::error::closed));
                    });
  }

  void QueueToDoor(const std::string& bytes) {
    if (doorGone_ || doorRefuses_) return;
    toDoor_ += bytes;
    WriteDoor();
  }

  void WriteDoor() {
    if (doorWriting_ || toDoor_.empty()) return;
    doorWriting_ = true;
    inFlight_.swap(toDoor_);
    asio::async_write(door_, asio::buffer(inFlight_),
                      [self = shared_from_this()](beast::error_code ec, std::size_t) {
                        self->OnDoorWritten(ec);
                      });
  }

  void OnDoorWritten(beast::error_code ec) {
    doorWriting_ = false;
    inFlight_.clear();
    if (ec) {
      // The BBS no longer reads: keys are dropped, while what it still has
      // to say (its farewell) is read to the end.
      doorRefuses_ = true;
      toDoor_.clear();
    }
    WriteDoor();
    if (!doorWriting_ && keysWaiting_) {
      keysWaiting_ = false;
      ReadKeys();
    }
  }

  void BrowserGone(beast::error_code ec) {
    if (browserGone_) return;
    browserGone_ = true;
    // A close we asked for, or the browser's own (a closed tab), is the
    // ordinary end; anything else is worth a line in the log.
    if (ec != websocket::error::closed && !closing_)
      log_.Line("web " + from_ + ": connection ended: " + ec.message());
    // The door sees a hang-up: the end of its connection.
    beast::error_code ignored;
    door_.close(ignored);
    beast::get_lowest_layer(ws_).socket().close(ignored);
  }

  WebSocket ws_;
  DoorSocket door_;
  const std::string from_;
  const EventLog& log_;
  std::function<void()> ended_;
  TelnetClient telnet_;

  char fromDoor_[kDoorBlock];
  std::string toBrowser_;
  bool browserWriting_ = false;

  beast::flat_buffer keys_;
  std::string toDoor_;
  std::string inFlight_;
  bool doorWriting_ = false;
  bool keysWaiting_ = false;

  bool doorGone_ = false;
  bool doorRefuses_ = false;
  bool closing_ = false;
  bool browserGone_ = false;
};

}  // namespace

void SetWebSocketLimits(WebSocket& ws) {
  websocket::stream_base::timeout limits;
  limits.handshake_timeout = kHandshakeLimit;
  limits.idle_timeout = kSilenceLimit;
  limits.keep_alive_pings = true;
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
}

void StartRelay(WebSocket ws, int doorSide, const std::string& from, const EventLog& log,
                std::function<void()> ended) {
  DoorSocket door(ws.get_executor());
  beast::error_code ec;
  door.assign(asio::local::stream_protocol(), doorSide, ec);
  std::make_shared<Relay>(std::move(ws), std::move(door), from, log, std::move(ended))->Start();
}

namespace {

// The busy line, then the close; the session ends when the browser has
// answered the close, or its time is up.
class BusyCaller : public std::enable_shared_from_this<BusyCaller> {
 public:
  BusyCaller(WebSocket ws, std::function<void()> ended)
      : ws_(std::move(ws)), ended_(std::move(ended)), line_(std::string(kAllNodesBusy) + "\r\n") {}
  ~BusyCaller() { ended_(); }

  void Start() {
    ws_.async_write(
        asio::buffer(line_), [self = shared_from_this()](beast::error_code ec, std::size_t) {
          if (ec) return;
          self->ws_.async_close(
              websocket::close_reason(websocket::close_code::try_again_later, "all nodes are busy"),
              [self](beast::error_code) {});
        });
  }

 private:
  WebSocket ws_;
  std::function<void()> ended_;
  std::string line_;
};

}  // namespace

void RefuseBusy(WebSocket ws, const std::string& from, const EventLog& log,
                std::function<void()> ended) {
  log.Line("web " + from + ": all nodes are busy");
  std::make_shared<BusyCaller>(std::move(ws), std::move(ended))->Start();
}

}  // namespace bbs
