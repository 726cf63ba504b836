#include "bbs/web_gateway.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/http.hpp>
#include <cerrno>
#include <chrono>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bbs/connection.h"
#include "bbs/listener.h"
#include "bbs/web_handover.h"
#include "bbs/web_relay.h"
#include "bbs/web_routes.h"

namespace bbs {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

// A request line and headers bigger than this are no browser's.
const std::size_t kLargestRequestHead = 8192;
// What a new connection's first read takes; the rest of the request follows.
const std::size_t kFirstRead = 1024;
// The time a browser has to send its request, and to take an answer.
const auto kRequestLimit = std::chrono::seconds(10);
// The time a new connection has to send the first byte of its request. A
// browser sends its request as soon as it has connected; a connection
// that says nothing holds a descriptor for no one.
const auto kFirstByteLimit = std::chrono::seconds(2);
// How long a closed response may still bring the browser's last bytes
// before the connection is closed (closing on unread bytes resets it, and
// a reset can destroy the answer still on its way).
const auto kDrainLimit = std::chrono::seconds(2);
// Connections whose request has not come in full, at once: at the limit
// the oldest is dropped for each new one, so that connections left silent
// or sent a byte at a time only ever crowd out one another, never a
// browser that sends its request at once. Descriptors run out first on a
// system with fewer; then, too, the oldest is dropped for a new one.
const std::size_t kMostUnfinished = 1024;
// Out of descriptors, a connection that has not sent its request gives its
// descriptor up to a newer one or a caller, but not before it has had
// this long to send it: a browser's request follows its connection at
// once, but may not have been read yet.
const auto kFairChance = std::chrono::seconds(1);
// A retry of the listener while the system is short of descriptors or
// memory, which closes nothing here.
const auto kAcceptPause = std::chrono::milliseconds(250);
// How long the callers' connections have to finish once the gateway stops.
const auto kStopLimit = std::chrono::seconds(5);

class Gateway;
class HttpSession;

bool OutOfDescriptors(const beast::error_code& ec) {
  return ec == boost::system::errc::too_many_files_open ||
         ec == boost::system::errc::too_many_files_open_in_system;
}

// Counts a connection while it lives, for the end.
class Presence {
 public:
  explicit Presence(Gateway& gateway);
  ~Presence();
  Presence(const Presence&) = delete;
  Presence& operator=(const Presence&) = delete;

 private:
  Gateway& gateway_;
};

// What became of a caller on the way to the BBS.
enum class Handed {
  kToTheBbs,    // the BBS serves the caller: relaySide is the relay's end
  kNoNode,      // every node is busy (or the BBS takes no more callers)
  kCannotTake,  // nodes may be free, but the caller cannot reach the BBS now
};

class Gateway {
 public:
  Gateway(asio::io_context& io, const WebGatewaySetup& setup)
      : setup_(setup),
        io_(io),
        acceptor_(io),
        channel_(io),
        terminate_(io, SIGTERM),
        pause_(io),
        deadline_(io),
        shortage_(setup.log),
        crowd_(setup.log) {}

  bool Start() {
    sockaddr_storage bound;
    socklen_t length = sizeof bound;
    if (getsockname(setup_.listener, reinterpret_cast<sockaddr*>(&bound), &length) != 0) {
      Log("web: cannot read the listening address: " + ErrorText(errno));
      return false;
    }
    names_ =
        ServedNames(AddressText(reinterpret_cast<sockaddr*>(&bound), length), setup_.hostNames);
    beast::error_code ec;
    acceptor_.assign(bound.ss_family == AF_INET6 ? tcp::v6() : tcp::v4(), setup_.listener, ec);
    // Accepts are made once the listener is ready, and must never wait
    // (the caller may have given up meanwhile).
    if (!ec) acceptor_.non_blocking(true, ec);
    if (!ec) channel_.assign(setup_.channel, ec);
    if (ec) {
      Log("web: cannot take the listener: " + ec.message());
      return false;
    }
    TakeSpare();
    Accept();
    channel_.async_wait(asio::posix::stream_descriptor::wait_read,
                        [this](beast::error_code) { Stop(); });
    terminate_.async_wait([this](beast::error_code waited, int) {
      if (!waited) Stop();
    });
    return true;
  }

  const WebAssets& assets() const { return setup_.assets; }
  const WebNames& names() const { return names_; }
  const EventLog& log() const { return setup_.log; }
  void Log(const std::string& line) const { setup_.log.Line(line); }
  // Descriptors running out: at most a line a second.
  void LogShortage(const std::string& line) { shortage_.Line(line); }

  // Takes a node for a caller and hands its socket to the BBS.
  Handed HandOver(const std::string& from, int& relaySide) {
    if (stopping_ || !setup_.slots.TryTake()) return Handed::kNoNode;
    int pair[2];
    int made = socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair);
    int error = errno;
    // A caller comes before connections that have not even sent their
    // requests: each one dropped gives a descriptor back at once.
    while (made != 0 && (error == EMFILE || error == ENFILE) && DropOldestUnfinished(false)) {
      made = socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair);
      error = errno;
    }
    if (made != 0) {
      LogShortage("web " + from +
                  ": the BBS cannot take a call just now: socketpair: " + ErrorText(error));
      setup_.slots.Release();
      return Handed::kCannotTake;
    }
    if (!HandOverCaller(setup_.channel, pair[0], from)) {
      Log("web " + from + ": the BBS could not take the caller: " + ErrorText(errno));
      close(pair[0]);
      close(pair[1]);
      setup_.slots.Release();
      return Handed::kCannotTake;
    }
    // The BBS has its own copy of the caller's end now.
    close(pair[0]);
    relaySide = pair[1];
    return Handed::kToTheBbs;
  }

  // --web-direct: a node for a caller, taken while its WebSocket can still
  // be told that none is free.
  bool TakeNode() { return !stopping_ && setup_.slots.TryTake(); }

  // --web-direct: hands the browser's own socket to the BBS for the node
  // taken (the BBS gets a copy of its own); false, with the node given
  // back, when the BBS cannot take it now.
  bool HandOverBrowser(const std::string& from, int socket) {
    if (HandOverCaller(setup_.channel, socket, from, HandedAs::kWebSocket)) return true;
    Log("web " + from + ": the BBS could not take the caller: " + ErrorText(errno));
    setup_.slots.Release();
    return false;
  }

  bool direct() const { return setup_.direct; }

  void Entered() { ++live_; }

  void Left() {
    --live_;
    if (stopping_) {
      if (live_ == 0) io_.stop();
      return;
    }
    // A descriptor is free once the connection's objects are all gone.
    if (spare_ < 0 || pausing_) asio::post(io_, [this]() { Resume(); });
  }

  // A connection's end, for the relay or refusal it became to call.
  std::function<void()> Ticket() {
    auto presence = std::make_shared<Presence>(*this);
    return [presence]() mutable { presence.reset(); };
  }

  // The sessions in the order they came, each with its place here.
  std::list<HttpSession*>::iterator Joined(HttpSession* session) {
    return sessions_.insert(sessions_.end(), session);
  }
  void Parted(std::list<HttpSession*>::iterator place) { sessions_.erase(place); }

  // A session waits for its request, until it has come in full or will
  // not come.
  void ReadingStarted() { ++unfinished_; }
  void ReadingDone() { --unfinished_; }

 private:
  // The listener is waited on before each accept: with no descriptor left
  // the system refuses an accept whether or not anyone is there, so only a
  // ready listener says that someone waits.
  void Accept() {
    if (stopping_ || accepting_) return;
    accepting_ = true;
    acceptor_.async_wait(tcp::acceptor::wait_read, [this](beast::error_code ec) {
      accepting_ = false;
      if (ec == asio::error::operation_aborted || stopping_) return;
      if (ec) {
        LogShortage("web: waiting for callers: " + ec.message());
        PauseAccepting();
        return;
      }
      TakeWaiting();
    });
  }

  void TakeWaiting();
  void Welcome(tcp::socket socket, bool overflow);
  void ShortOfDescriptors(const beast::error_code& ec);
  // Drops the oldest connection that has not sent its request, with fresh
  // ones too unless it is only for descriptors; false when there is none.
  bool DropOldestUnfinished(bool evenFresh);

  // The listener is tried again after kAcceptPause, or as soon as a
  // connection ends.
  void PauseAccepting() {
    if (stopping_ || pausing_) return;
    pausing_ = true;
    pause_.expires_after(kAcceptPause);
    pause_.async_wait([this](beast::error_code ec) {
      if (!ec) Resume();
    });
  }

  void Resume() {
    if (stopping_) return;
    if (spare_ < 0) TakeSpare();
    if (pausing_) {
      pausing_ = false;
      pause_.cancel();
      Accept();
    }
  }

  // A descriptor kept for a caller that comes when there are none: closed,
  // it lets the listener take the caller and tell it the BBS cannot take a
  // call now, which it could not do without one (the caller would wait in
  // the backlog unheard, or the listener would keep failing).
  void TakeSpare() { spare_ = open("/dev/null", O_RDONLY | O_CLOEXEC); }

  // Callers' connections are given their time to close; requests are not
  // waited for (a browser keeps spare connections open, unused).
  void Stop();
  const WebGatewaySetup& setup_;
  asio::io_context& io_;
  tcp::acceptor acceptor_;
  asio::posix::stream_descriptor channel_;
  asio::signal_set terminate_;
  asio::steady_timer pause_;
  asio::steady_timer deadline_;
  WebNames names_;
  TroubleLog shortage_;
  TroubleLog crowd_;
  std::list<HttpSession*> sessions_;
  std::size_t unfinished_ = 0;
  int spare_ = -1;
  int live_ = 0;
  bool accepting_ = false;
  bool pausing_ = false;
  bool stopping_ = false;
};

Presence::Presence(Gateway& gateway) : gateway_(gateway) { gateway_.Entered(); }

Presence::~Presence() { gateway_.Left(); }

std::string HeaderText(const http::request<http::empty_body>& request, http::field name) {
  std::string joined;
  auto found = request.equal_range(name);
  for (auto it = found.first; it != found.second; ++it) {
    if (!joined.empty()) joined += ", ";
    joined.append(it->value().data(), it->value().size());
  }
  return joined;
}

WebRequest Describe(const http::request<http::empty_body>& request, bool bytesAfter) {
  WebRequest described;
  described.method = std::string(request.method_string());
  described.target = std::string(request.target());
  described.version = static_cast<int>(request.version());
  described.host = HeaderText(request, http::field::host);
  described.hostRepeated = request.count(http::field::host) > 1;
  described.hasOrigin = request.count(http::field::origin) > 0;
  described.origin = HeaderText(request, http::field::origin);
  described.connection = HeaderText(request, http::field::connection);
  described.upgrade = HeaderText(request, http::field::upgrade);
  described.hasKey = request.count(http::field::sec_websocket_key) > 0;
  described.key = HeaderText(request, http::field::sec_websocket_key);
  described.webSocketVersion = HeaderText(request, http::field::sec_websocket_version);
  described.bytesAfter = bytesAfter;
  return described;
}

// One browser connection from its request to its answer: an asset, a
// refusal, or the handshake that makes it a caller. An overflow session is
// the one taken on the spare descriptor when there were no others: it
// gets its answer, but the page is no use to it (its call could not be
// taken), and no other connection can drop it to make room.
class HttpSession : public std::enable_shared_from_this<HttpSession> {
 public:
  HttpSession(Gateway& gateway, tcp::socket socket, std::string from, bool overflow)
      : gateway_(gateway),
        presence_(gateway),
        stream_(std::move(socket)),
        buffer_(kLargestRequestHead),
        from_(std::move(from)),
        overflow_(overflow) {
    parser_.emplace();
    parser_->header_limit(kLargestRequestHead);
    place_ = gateway_.Joined(this);
  }

  ~HttpSession() {
    DoneReading();
    gateway_.Parted(place_);
  }

  HttpSession(const HttpSession&) = delete;
  HttpSession& operator=(const HttpSession&) = delete;

  // Waiting for the request still, and not the spare's.
  bool Droppable() const { return reading_ && !overflow_; }
  std::chrono::steady_clock::time_point started() const { return started_; }

  // Closed now, to give its descriptor to a newer connection or a caller.
  void Drop() {
    DoneReading();
    stream_.close();
  }

  // The gateway stops: a connection not yet a caller's is closed.
  void Abandon() {
    if (upgraded_) return;
    DoneReading();
    beast::error_code ignored;
    stream_.socket().close(ignored);
  }

  void Start() {
    reading_ = true;
    if (!overflow_) gateway_.ReadingStarted();
    started_ = std::chrono::steady_clock::now();
    stream_.expires_after(kFirstByteLimit);
    stream_.async_read_some(buffer_.prepare(kFirstRead),
                            [self = shared_from_this()](beast::error_code ec, std::size_t n) {
                              self->OnFirstBytes(ec, n);
                            });
  }

 private:
  void DoneReading() {
    if (!reading_) return;
    reading_ = false;
    if (!overflow_) gateway_.ReadingDone();
  }

  void OnFirstBytes(beast::error_code ec, std::size_t n) {
    if (ec) {
      DoneReading();
      return;  // silent, gone, dropped, or the gateway is stopping
    }
    buffer_.commit(n);
    // The whole request's time counts from the connection's start.
    stream_.expires_at(started_ + kRequestLimit);
    http::async_read(stream_, buffer_, *parser_,
                     [self = shared_from_this()](beast::error_code read, std::size_t) {
                       self->OnRequest(read);
                     });
  }

  void OnRequest(beast::error_code ec) {
    DoneReading();
    if (ec == http::error::header_limit || ec == http::error::buffer_overflow) {
      Refuse(431, "The request's headers are too big.");
      return;
    }
    if (ec == beast::error::timeout || ec == http::error::end_of_stream || ec == asio::error::eof ||
        ec == asio::error::connection_reset || ec == asio::error::operation_aborted ||
        ec == asio::error::bad_descriptor) {
      return;  // no one to answer: gone, too slow, dropped, or the gateway is stopping
    }
    if (ec) {
      Refuse(400, "Bad request.");
      return;
    }
    const auto& request = parser_->get();
    WebAnswer answer =
        Route(Describe(request, buffer_.size() > 0), gateway_.assets(), gateway_.names());
    const std::string what =
        std::string(request.method_string()) + " " + std::string(request.target().substr(0, 200));
    switch (answer.kind) {
      case WebAnswer::Kind::kAsset:
        if (overflow_) {
          Refuse(503, kCannotTakeACall);
        } else {
          SendAsset(*answer.asset, request.version());
        }
        break;
      case WebAnswer::Kind::kRefuse:
        // Missing pages are every browser's favicon; the rest is worth a line.
        if (answer.status != 404)
          gateway_.Log("web " + from_ + ": " + what + ": " + std::to_string(answer.status) + " " +
                       answer.why);
        Refuse(answer.status, answer.why);
        break;
      case WebAnswer::Kind::kUpgrade: Upgrade(); break;
    }
  }

  void SendAsset(const WebAsset& asset, unsigned version) {
    auto response =
        std::make_shared<http::response<http::span_body<const char>>>(http::status::ok, version);
    response->set(http::field::server, "slangor-bbs");
    response->set(http::field::content_type, asset.contentType);
    // The page may change with the BBS: a browser asks again each time.
    response->set(http::field::cache_control, "no-cache");
    response->set("X-Content-Type-Options", "nosniff");
    response->body() =
        http::span_body<const char>::value_type(asset.body.data(), asset.body.size());
    response->keep_alive(false);
    response->prepare_payload();
    Send(response);
  }

  void Refuse(int status, const char* why) {
    auto response =
        std::make_shared<http::response<http::string_body>>(static_cast<http::status>(status), 11);
    response->set(http::field::server, "slangor-bbs");
    response->set(http::field::content_type, "text/plain; charset=utf-8");
    if (status == 405) response->set(http::field::allow, "GET");
    if (status == 426) {
      response->set(http::field::upgrade, "websocket");
      response->set(http::field::sec_websocket_version, "13");
    }
    response->body() = std::string(why) + "\n";
    response->keep_alive(false);
    response->prepare_payload();
    Send(response);
  }

  template <class Response>
  void Send(std::shared_ptr<Response> response) {
    stream_.expires_after(kRequestLimit);
    http::async_write(stream_, *response,
                      [self = shared_from_this(), response](beast::error_code ec, std::size_t) {
                        if (!ec) self->Drain();
                      });
  }

  // Our side is finished; the browser's remaining bytes are read and dropped
  // until it closes too, or for a short while.
  void Drain() {
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    stream_.expires_after(kDrainLimit);
    stream_.async_read_some(asio::buffer(discard_),
                            [self = shared_from_this()](beast::error_code ec, std::size_t) {
                              if (!ec) self->DrainMore();
                            });
  }

  void DrainMore() {
    stream_.async_read_some(asio::buffer(discard_),
                            [self = shared_from_this()](beast::error_code ec, std::size_t) {
                              if (!ec) self->DrainMore();
                            });
  }

  void Upgrade() {
    upgraded_ = true;
    ws_.emplace(std::move(stream_));
    SetWebSocketLimits(*ws_);
    ws_->async_accept(parser_->get(),
                      [self = shared_from_this()](beast::error_code ec) { self->OnHandshake(ec); });
  }

  void OnHandshake(beast::error_code ec) {
    if (ec) {
      gateway_.Log("web " + from_ + ": the WebSocket handshake failed: " + ec.message());
      return;
    }
    if (gateway_.direct()) {
      HandOverDirect();
      return;
    }
    int relaySide = -1;
    switch (gateway_.HandOver(from_, relaySide)) {
      case Handed::kToTheBbs:
        StartRelay(std::move(*ws_), relaySide, from_, gateway_.log(), gateway_.Ticket());
        break;
      case Handed::kNoNode:
        RefuseBusy(std::move(*ws_), from_, gateway_.log(), gateway_.Ticket());
        break;
      case Handed::kCannotTake: RefuseCannotTake(std::move(*ws_), gateway_.Ticket()); break;
    }
  }

  // The browser's connection itself goes to the BBS, but only when a node
  // is free: a caller beyond the nodes is refused here as in the relay's
  // way. Bytes read beyond the request would be frames the door never
  // sees: such a client did not wait for the handshake's answer, and is
  // refused (the request's route turns most of them away already).
  void HandOverDirect() {
    if (buffer_.size() > 0) {
      gateway_.Log("web " + from_ + ": data came before the handshake's answer: refused");
      ws_->async_close(beast::websocket::close_reason(beast::websocket::close_code::protocol_error),
                       [self = shared_from_this()](beast::error_code) {});
      return;
    }
    if (!gateway_.TakeNode()) {
      RefuseBusy(std::move(*ws_), from_, gateway_.log(), gateway_.Ticket());
      return;
    }
    // The BBS makes its copy blocking again (TakeHandedCaller); the
    // gateway's own goes with this session, and nothing more is read or
    // written on it here.
    if (!gateway_.HandOverBrowser(from_, ws_->next_layer().socket().native_handle()))
      RefuseCannotTake(std::move(*ws_), gateway_.Ticket());
  }

  Gateway& gateway_;
  Presence presence_;
  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::empty_body>> parser_;
  std::optional<WebSocket> ws_;
  std::string from_;
  const bool overflow_;
  std::list<HttpSession*>::iterator place_;
  std::chrono::steady_clock::time_point started_;
  bool reading_ = false;
  bool upgraded_ = false;
  char discard_[4096];
};

void Gateway::TakeWaiting() {
  tcp::socket socket(io_);
  beast::error_code ec;
  acceptor_.accept(socket, ec);
  if (ec == asio::error::would_block || ec == asio::error::try_again ||
      ec == asio::error::connection_aborted) {
    Accept();  // the caller gave up before it was answered
    return;
  }
  if (OutOfDescriptors(ec)) {
    ShortOfDescriptors(ec);
    return;
  }
  if (ec) {
    // Out of memory, say: the listener stays ready, and a pause keeps the
    // gateway from spinning until things ease.
    LogShortage("web: accept: " + ec.message());
    PauseAccepting();
    return;
  }
  if (unfinished_ >= kMostUnfinished) {
    crowd_.Line("web: " + std::to_string(kMostUnfinished) +
                " connections are waiting for their requests: the oldest are dropped for new ones");
    DropOldestUnfinished(true);
  }
  Welcome(std::move(socket), false);
  Accept();
}

void Gateway::Welcome(tcp::socket socket, bool overflow) {
  beast::error_code ignored;
  tcp::endpoint peer = socket.remote_endpoint(ignored);
  std::string from = AddressText(peer.data(), static_cast<socklen_t>(peer.size()));
  socket.set_option(tcp::no_delay(true), ignored);
  std::make_shared<HttpSession>(*this, std::move(socket), std::move(from), overflow)->Start();
}

// Someone waits, and every descriptor the gateway may have is in use.
// Connections still silent about their requests give theirs up first;
// when every one is a caller's or an answer's, the spare takes the caller,
// to tell it the BBS cannot take a call just now, and the listener waits
// until a connection ends (or kAcceptPause) to take the next.
void Gateway::ShortOfDescriptors(const beast::error_code& ec) {
  if (DropOldestUnfinished(false)) {
    LogShortage("web: out of descriptors (accept: " + ec.message() +
                "): the oldest connection that has not sent its request is dropped");
    Accept();
    return;
  }
  LogShortage("web: out of descriptors (accept: " + ec.message() +
              "): callers are told the BBS cannot take a call just now");
  if (spare_ < 0) {
    PauseAccepting();
    return;
  }
  close(spare_);
  spare_ = -1;
  tcp::socket socket(io_);
  beast::error_code accepted;
  acceptor_.accept(socket, accepted);
  if (!accepted) {
    Welcome(std::move(socket), true);
    Accept();
    return;
  }
  // The caller gave up meanwhile, or another process took the descriptor.
  TakeSpare();
  if (accepted == asio::error::would_block || accepted == asio::error::try_again ||
      accepted == asio::error::connection_aborted) {
    Accept();
  } else {
    PauseAccepting();
  }
}

bool Gateway::DropOldestUnfinished(bool evenFresh) {
  // The sessions are in the order they came: the first one that may be
  // dropped is the oldest.
  for (HttpSession* session : sessions_) {
    if (!session->Droppable()) continue;
    if (!evenFresh && std::chrono::steady_clock::now() - session->started() < kFairChance)
      return false;
    session->Drop();
    return true;
  }
  return false;
}

void Gateway::Stop() {
  if (stopping_) return;
  stopping_ = true;
  beast::error_code ignored;
  acceptor_.close(ignored);
  channel_.cancel(ignored);
  terminate_.cancel(ignored);
  pause_.cancel();
  for (HttpSession* session : sessions_) session->Abandon();
  if (live_ == 0) {
    io_.stop();
    return;
  }
  deadline_.expires_after(kStopLimit);
  deadline_.async_wait([this](beast::error_code ec) {
    if (!ec) io_.stop();
  });
}

[[noreturn]] void RunGateway(const WebGatewaySetup& setup) {
  asio::io_context io;
  Gateway gateway(io, setup);
  if (!gateway.Start()) _exit(1);
  io.run();
  // The connections still open go with the process: their objects refer
  // to the gateway, so they are never torn down after it.
  _exit(0);
}

}  // namespace

pid_t StartWebGateway(const WebGatewaySetup& setup, const std::vector<int>& notOurs) {
  std::fflush(stdout);
  std::fflush(stderr);
  pid_t pid = fork();
  if (pid != 0) {
    if (pid < 0) setup.log.Line("cannot start the web gateway: fork: " + ErrorText(errno));
    return pid;
  }
  for (int fd : notOurs) close(fd);
  // The sysop's terminal is the BBS's and its doors': the gateway neither
  // reads it nor writes to it, and its signals are the BBS's to act on.
  int null = open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null >= 0) {
    dup2(null, STDIN_FILENO);
    dup2(null, STDOUT_FILENO);
    // The gateway speaks at any moment of a call: on the terminal a door
    // draws its local console on, its lines would scribble over the
    // sysop's screen. They go to the log file alone then.
    if (setup.quietConsole) dup2(null, STDERR_FILENO);
    close(null);
  }
  signal(SIGINT, SIG_IGN);
  signal(SIGHUP, SIG_IGN);
  signal(SIGCHLD, SIG_DFL);
  sigset_t terminate;
  sigemptyset(&terminate);
  sigaddset(&terminate, SIGTERM);
  sigprocmask(SIG_UNBLOCK, &terminate, nullptr);
  RunGateway(setup);
}

void StopWebGateway(pid_t gateway, int channel, const SignalSetup& signals, const EventLog& log) {
  if (channel >= 0) close(channel);
  if (gateway <= 0) return;
  // The gateway gives its callers kStopLimit; this allows for it and more.
  const long long deadline = MonotonicMilliseconds() + 10000;
  const int stopsBefore = StopsRequested();
  bool killed = false;
  while (true) {
    int status = 0;
    pid_t done = waitpid(gateway, &status, WNOHANG);
    if (done == gateway || (done < 0 && errno != EINTR)) break;
    if (!killed && (MonotonicMilliseconds() >= deadline || StopsRequested() > stopsBefore)) {
      log.Line("the web gateway did not end by itself: killing it");
      kill(gateway, SIGKILL);
      killed = true;
    }
    struct timespec pause = {0, 50 * 1000 * 1000};
    sigset_t waiting = signals.waiting;
    pselect(0, nullptr, nullptr, nullptr, &pause, &waiting);
  }
}

}  // namespace bbs
