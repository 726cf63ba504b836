#include "bbs/web_gateway.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/http.hpp>
#include <cerrno>
#include <chrono>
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
// The time a browser has to send its request, and to take an answer.
const auto kRequestLimit = std::chrono::seconds(10);
// How long a closed response may still bring the browser's last bytes
// before the connection is closed (closing on unread bytes resets it, and
// a reset can destroy the answer still on its way).
const auto kDrainLimit = std::chrono::seconds(2);
// Browser connections that hold no node (requests, callers being told all
// nodes are busy) at once; beyond them a new connection is closed unheard,
// so a flood of them cannot use up the gateway's descriptors.
const int kMostWaiting = 64;
// How long the callers' connections have to finish once the gateway stops.
const auto kStopLimit = std::chrono::seconds(5);

class Gateway;
class HttpSession;

// Counts a connection while it lives, for the limit above and for the end.
class Presence {
 public:
  Presence(Gateway& gateway, bool waiting);
  ~Presence();
  Presence(const Presence&) = delete;
  Presence& operator=(const Presence&) = delete;

 private:
  Gateway& gateway_;
  bool waiting_;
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
        deadline_(io) {}

  bool Start() {
    sockaddr_storage bound;
    socklen_t length = sizeof bound;
    if (getsockname(setup_.listener, reinterpret_cast<sockaddr*>(&bound), &length) != 0) {
      Log("web: cannot read the listening address: " + ErrorText(errno));
      return false;
    }
    beast::error_code ec;
    acceptor_.assign(bound.ss_family == AF_INET6 ? tcp::v6() : tcp::v4(), setup_.listener, ec);
    if (!ec) channel_.assign(setup_.channel, ec);
    if (ec) {
      Log("web: cannot take the listener: " + ec.message());
      return false;
    }
    Accept();
    channel_.async_wait(asio::posix::stream_descriptor::wait_read,
                        [this](beast::error_code) { Stop(); });
    terminate_.async_wait([this](beast::error_code ec, int) {
      if (!ec) Stop();
    });
    return true;
  }

  const WebAssets& assets() const { return setup_.assets; }
  const EventLog& log() const { return setup_.log; }
  void Log(const std::string& line) const { setup_.log.Line(line); }

  // Takes a node for a caller and hands its socket to the BBS; false when
  // there is no node for it (the caller is then told so).
  bool HandOver(const std::string& from, int& relaySide) {
    if (stopping_ || !setup_.slots.TryTake()) return false;
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
      Log("web " + from + ": socketpair: " + ErrorText(errno));
      setup_.slots.Release();
      return false;
    }
    if (!HandOverCaller(setup_.channel, pair[0], from)) {
      Log("web " + from + ": the BBS could not take the caller: " + ErrorText(errno));
      close(pair[0]);
      close(pair[1]);
      setup_.slots.Release();
      return false;
    }
    // The BBS has its own copy of the caller's end now.
    close(pair[0]);
    relaySide = pair[1];
    return true;
  }

  void Entered(bool waiting) {
    ++live_;
    if (waiting) ++waiting_;
  }

  void Left(bool waiting) {
    --live_;
    if (waiting && --waiting_ < kMostWaiting) full_ = false;
    if (stopping_ && live_ == 0) io_.stop();
  }

  // A connection's end, for the relay or refusal it became to call.
  std::function<void()> Ticket(bool waiting) {
    auto presence = std::make_shared<Presence>(*this, waiting);
    return [presence]() mutable { presence.reset(); };
  }

 private:
  void Accept() {
    acceptor_.async_accept(
        [this](beast::error_code ec, tcp::socket socket) { OnAccept(ec, std::move(socket)); });
  }

  void OnAccept(beast::error_code ec, tcp::socket socket);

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
  std::vector<std::weak_ptr<HttpSession>> requests_;
  int live_ = 0;
  int waiting_ = 0;
  bool full_ = false;
  bool stopping_ = false;
};

Presence::Presence(Gateway& gateway, bool waiting) : gateway_(gateway), waiting_(waiting) {
  gateway_.Entered(waiting_);
}

Presence::~Presence() { gateway_.Left(waiting_); }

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
// refusal, or the handshake that makes it a caller.
class HttpSession : public std::enable_shared_from_this<HttpSession> {
 public:
  HttpSession(Gateway& gateway, tcp::socket socket, std::string from)
      : gateway_(gateway),
        presence_(gateway, true),
        stream_(std::move(socket)),
        buffer_(kLargestRequestHead),
        from_(std::move(from)) {
    parser_.emplace();
    parser_->header_limit(kLargestRequestHead);
  }

  // The gateway stops: a connection not yet a caller's is closed.
  void Abandon() {
    if (upgraded_) return;
    beast::error_code ignored;
    stream_.socket().close(ignored);
  }

  void Start() {
    stream_.expires_after(kRequestLimit);
    http::async_read(
        stream_, buffer_, *parser_,
        [self = shared_from_this()](beast::error_code ec, std::size_t) { self->OnRequest(ec); });
  }

 private:
  void OnRequest(beast::error_code ec) {
    if (ec == http::error::header_limit || ec == http::error::buffer_overflow) {
      Refuse(431, "The request's headers are too big.");
      return;
    }
    if (ec == beast::error::timeout || ec == http::error::end_of_stream || ec == asio::error::eof ||
        ec == asio::error::connection_reset || ec == asio::error::operation_aborted) {
      return;  // no one to answer: gone, too slow, or the gateway is stopping
    }
    if (ec) {
      Refuse(400, "Bad request.");
      return;
    }
    const auto& request = parser_->get();
    WebAnswer answer = Route(Describe(request, buffer_.size() > 0), gateway_.assets());
    const std::string what =
        std::string(request.method_string()) + " " + std::string(request.target().substr(0, 200));
    switch (answer.kind) {
      case WebAnswer::Kind::kAsset: SendAsset(*answer.asset, request.version()); break;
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
    int relaySide = -1;
    if (!gateway_.HandOver(from_, relaySide)) {
      RefuseBusy(std::move(*ws_), from_, gateway_.log(), gateway_.Ticket(true));
      return;
    }
    StartRelay(std::move(*ws_), relaySide, from_, gateway_.log(), gateway_.Ticket(false));
  }

  Gateway& gateway_;
  Presence presence_;
  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::empty_body>> parser_;
  std::optional<WebSocket> ws_;
  std::string from_;
  bool upgraded_ = false;
  char discard_[4096];
};

void Gateway::OnAccept(beast::error_code ec, tcp::socket socket) {
  if (ec == asio::error::operation_aborted || stopping_) return;
  if (ec) {
    // Out of descriptors or memory the listener stays ready; a pause keeps
    // the gateway from spinning until things ease.
    Log("web: accept: " + ec.message());
    pause_.expires_after(std::chrono::milliseconds(200));
    pause_.async_wait([this](beast::error_code waited) {
      if (!waited) Accept();
    });
    return;
  }
  beast::error_code ignored;
  tcp::endpoint peer = socket.remote_endpoint(ignored);
  std::string from = AddressText(peer.data(), static_cast<socklen_t>(peer.size()));
  if (waiting_ >= kMostWaiting) {
    if (!full_)
      Log("web: " + std::to_string(kMostWaiting) +
          " connections are waiting already; closing new ones until they are fewer");
    full_ = true;
    socket.close(ignored);
  } else {
    socket.set_option(tcp::no_delay(true), ignored);
    auto session = std::make_shared<HttpSession>(*this, std::move(socket), std::move(from));
    // The list never outgrows twice the connections that may be waiting.
    if (requests_.size() >= 2 * kMostWaiting) {
      requests_.erase(
          std::remove_if(requests_.begin(), requests_.end(),
                         [](const std::weak_ptr<HttpSession>& s) { return s.expired(); }),
          requests_.end());
    }
    requests_.push_back(session);
    session->Start();
  }
  Accept();
}

void Gateway::Stop() {
  if (stopping_) return;
  stopping_ = true;
  beast::error_code ignored;
  acceptor_.close(ignored);
  channel_.cancel(ignored);
  terminate_.cancel(ignored);
  pause_.cancel();
  for (const auto& request : requests_)
    if (auto session = request.lock()) session->Abandon();
  requests_.clear();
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
  int code = 0;
  {
    asio::io_context io;
    Gateway gateway(io, setup);
    if (gateway.Start()) {
      io.run();
    } else {
      code = 1;
    }
  }
  _exit(code);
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
