// slangor-bbs: a one-node test BBS. It answers telnet callers one after
// another, hands each to the door the way a real BBS does (a DOOR32.SYS drop
// file plus the inherited, connected socket), and takes the socket back when
// the door ends, so the door can be tried with any telnet client and driven
// by the end-to-end tests.
//
// At login it does what a BBS does before it starts a door: it asks the
// caller's client for character mode (WILL ECHO, WILL SUPPRESS-GO-AHEAD),
// so that an ordinary telnet client sends every key at once and leaves the
// echo to the door. It consumes only whole telnet commands at the head of
// the stream; the first byte of anything else, and every command that comes
// later, is left for the door. --no-negotiation starts the door at once, so
// the door's own negotiation is the first thing a caller receives.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <string>
#include <vector>

namespace {

const char* const kProgram = "slangor-bbs";
const char* const kNotStarted = "Door could not be started.";
// The exit code of a caller whose door never ran, as a shell reports a
// command it could not execute.
const int kNotStartedCode = 127;
// How long a hung-up socket may still deliver the caller's last keystrokes
// before it is closed; closing with unread input makes the system reset the
// connection, and a reset can destroy the farewell still on its way.
const int kDrainMilliseconds = 2000;
// A caller who stopped reading must not stall the node forever.
const int kSendTimeoutSeconds = 5;
// Real clients answer the login negotiation within milliseconds; one that
// does not speak telnet gets its door after this long all the same.
const int kNegotiationMilliseconds = 3000;
// Once both offers are answered, the client's own requests sent in the same
// breath are still answered here; anything later is the door's.
const int kNegotiationGraceMilliseconds = 50;
const int kListenBacklog = 128;

struct Options {
  std::string door;
  std::string bind = "127.0.0.1";
  int port = 2323;
  std::string nodeDir = "/tmp/slangor-bbs";
  int minutes = 60;
  std::string name = "Test Caller";
  std::string alias = "tester";
  int emulation = 1;
  bool once = false;
  bool negotiate = true;
  int nodes = 1;
  std::string farewell = "Back at the test BBS. Goodbye!";
  std::string logPath;
};

volatile sig_atomic_t gStopSignal = 0;
volatile sig_atomic_t gStopCount = 0;

extern "C" void OnStopSignal(int sig) {
  gStopSignal = sig;
  if (gStopCount < 100) gStopCount = gStopCount + 1;
}

// Only here so that a child's end interrupts sigsuspend; with the default
// disposition the system may throw the signal away.
extern "C" void OnChildSignal(int);

int gLogFd = -1;

void WriteAll(int fd, const std::string& text) {
  const char* p = text.data();
  size_t left = text.size();
  while (left > 0) {
    ssize_t n = write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
}

void Log(const std::string& message) {
  // One write per line keeps our lines whole when the door writes to the
  // same stderr at the same moment.
  WriteAll(STDERR_FILENO, std::string(kProgram) + ": " + message + "\n");
  if (gLogFd >= 0) {
    char stamp[32] = "";
    time_t now = time(nullptr);
    struct tm local;
    if (localtime_r(&now, &local) != nullptr) {
      strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
    }
    WriteAll(gLogFd, std::string(stamp) + " " + message + "\n");
  }
}

std::string ErrorText(int code) { return std::strerror(code); }

void Usage(FILE* to) {
  std::fprintf(to,
               "usage: %s --door PATH [--port N] [--bind ADDRESS] [--node-dir DIR]\n"
               "       [--minutes N] [--name \"Full Name\"] [--alias HANDLE] [--emulation N]\n"
               "       [--once] [--nodes N] [--no-negotiation] [--farewell TEXT] [--log FILE]\n"
               "\n"
               "Answers telnet callers and starts the door for each with\n"
               "DIR/nodeN/door32.sys as its one argument (N counts the callers from 1);\n"
               "the door inherits the socket. At login it asks the caller's client for\n"
               "character mode (WILL ECHO, WILL SUPPRESS-GO-AHEAD) first.\n"
               "\n"
               "  --door PATH      the door program (required)\n"
               "  --port N         port to listen on, 0 picks a free one (default 2323)\n"
               "  --bind ADDRESS   address to listen on (default 127.0.0.1, loopback only)\n"
               "  --node-dir DIR   where the node folders go (default /tmp/slangor-bbs)\n"
               "  --minutes N      minutes left for the caller (default 60)\n"
               "  --name TEXT      the caller's full name (default \"Test Caller\")\n"
               "  --alias TEXT     the caller's handle (default \"tester\")\n"
               "  --emulation N    0 = ASCII, 1 = ANSI, ... (default 1)\n"
               "  --once           serve one caller, then exit with the door's exit code\n"
               "  --nodes N        serve up to N callers at once (default 1); with more\n"
               "                   than one, the doors run without a local console\n"
               "  --no-negotiation start the door without negotiating first\n"
               "  --farewell TEXT  the line sent to the caller after the door (default\n"
               "                   \"Back at the test BBS. Goodbye!\")\n"
               "  --log FILE       also append the log lines to FILE\n",
               kProgram);
}

[[noreturn]] void BadArguments(const std::string& message) {
  std::fprintf(stderr, "%s: %s\n", kProgram, message.c_str());
  Usage(stderr);
  std::exit(2);
}

bool ParseInt(const char* text, long low, long high, int& out) {
  if (text == nullptr || *text == '\0') return false;
  errno = 0;
  char* end = nullptr;
  long value = std::strtol(text, &end, 10);
  if (errno != 0 || *end != '\0' || value < low || value > high) return false;
  out = static_cast<int>(value);
  return true;
}

// A drop file holds one value a line, so a value may not break a line.
bool FitsOnALine(const std::string& value) {
  return value.find_first_of("\r\n") == std::string::npos;
}

Options ParseArguments(int argc, char** argv) {
  Options options;
  bool haveDoor = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      Usage(stdout);
      std::exit(0);
    }
    if (arg == "--once") {
      options.once = true;
      continue;
    }
    if (arg == "--no-negotiation") {
      options.negotiate = false;
      continue;
    }
    // Every other option takes a value, written either as "--opt value" or "--opt=value".
    std::string value;
    std::string::size_type equals = arg.find('=');
    if (arg.compare(0, 2, "--") == 0 && equals != std::string::npos) {
      value = arg.substr(equals + 1);
      arg.resize(equals);
    } else {
      if (i + 1 >= argc) BadArguments("option " + arg + " needs a value");
      value = argv[++i];
    }
    if (arg == "--door") {
      options.door = value;
      haveDoor = true;
    } else if (arg == "--port") {
      if (!ParseInt(value.c_str(), 0, 65535, options.port)) BadArguments("bad port: " + value);
    } else if (arg == "--bind") {
      options.bind = value;
    } else if (arg == "--node-dir") {
      options.nodeDir = value;
    } else if (arg == "--minutes") {
      if (!ParseInt(value.c_str(), 0, INT_MAX, options.minutes))
        BadArguments("bad minutes: " + value);
    } else if (arg == "--name") {
      options.name = value;
    } else if (arg == "--alias") {
      options.alias = value;
    } else if (arg == "--emulation") {
      if (!ParseInt(value.c_str(), 0, 255, options.emulation))
        BadArguments("bad emulation: " + value);
    } else if (arg == "--nodes") {
      if (!ParseInt(value.c_str(), 1, 1000, options.nodes)) BadArguments("bad nodes: " + value);
    } else if (arg == "--farewell") {
      options.farewell = value;
    } else if (arg == "--log") {
      options.logPath = value;
    } else {
      BadArguments("unknown option: " + arg);
    }
  }
  if (!haveDoor || options.door.empty()) BadArguments("--door PATH is required");
  if (options.nodeDir.empty()) BadArguments("--node-dir may not be empty");
  if (!FitsOnALine(options.name) || !FitsOnALine(options.alias))
    BadArguments("--name and --alias must fit on one line");
  if (!FitsOnALine(options.farewell)) BadArguments("--farewell must fit on one line");
  if (options.once && options.nodes > 1) BadArguments("--once serves one caller: no --nodes");
  return options;
}

// Started with a standard descriptor closed, the first caller's socket
// would take its number and the door would find the caller on its stdin.
void EnsureStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
      int opened = open("/dev/null", O_RDWR);
      if (opened >= 0 && opened != fd) {
        dup2(opened, fd);
        close(opened);
      }
    }
  }
}

// The door may change directory, so the drop file path it gets is absolute.
std::string Absolute(const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  std::vector<char> buffer(PATH_MAX + 1);
  if (getcwd(buffer.data(), buffer.size()) == nullptr) return path;
  return std::string(buffer.data()) + "/" + path;
}

bool MakeDirectories(const std::string& path, int& error) {
  std::string::size_type pos = 0;
  while (true) {
    pos = path.find('/', pos + 1);
    std::string part = path.substr(0, pos);
    if (!part.empty() && mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) {
      error = errno;
      return false;
    }
    if (pos == std::string::npos) break;
  }
  struct stat info;
  if (stat(path.c_str(), &info) != 0) {
    error = errno;
    return false;
  }
  if (!S_ISDIR(info.st_mode)) {
    error = ENOTDIR;
    return false;
  }
  return true;
}

// Written beside its final name and renamed, so a door never reads half a file.
bool WriteFileAtomically(const std::string& path, const std::string& contents, int& error) {
  std::string temporary = path + ".new";
  int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    error = errno;
    return false;
  }
  const char* p = contents.data();
  size_t left = contents.size();
  while (left > 0) {
    ssize_t n = write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      error = errno;
      close(fd);
      unlink(temporary.c_str());
      return false;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  if (close(fd) != 0) {
    error = errno;
    unlink(temporary.c_str());
    return false;
  }
  if (rename(temporary.c_str(), path.c_str()) != 0) {
    error = errno;
    unlink(temporary.c_str());
    return false;
  }
  return true;
}

std::string DropFileText(const Options& options, int socket, unsigned long node) {
  std::string text;
  auto line = [&text](const std::string& value) { text += value + "\n"; };
  line("2");  // telnet
  line(std::to_string(socket));
  line("38400");
  line("SLANGOR test BBS");
  line("1");  // the caller's user record
  line(options.name);
  line(options.alias);
  line("100");  // security level
  line(std::to_string(options.minutes));
  line(std::to_string(options.emulation));
  line(std::to_string(node));
  return text;
}

void SetCloseOnExec(int fd, bool on) {
  int flags = fcntl(fd, F_GETFD);
  if (flags < 0) return;
  fcntl(fd, F_SETFD, on ? (flags | FD_CLOEXEC) : (flags & ~FD_CLOEXEC));
}

void SetNonBlocking(int fd, bool on) {
  int flags = fcntl(fd, F_GETFL);
  if (flags < 0) return;
  fcntl(fd, F_SETFL, on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK));
}

std::string AddressText(const sockaddr* address, socklen_t length) {
  char host[NI_MAXHOST] = "?";
  char port[NI_MAXSERV] = "?";
  getnameinfo(address, length, host, sizeof host, port, sizeof port,
              NI_NUMERICHOST | NI_NUMERICSERV);
  if (address->sa_family == AF_INET6) return std::string("[") + host + "]:" + port;
  return std::string(host) + ":" + port;
}

int OpenListener(const Options& options, std::string& where) {
  addrinfo hints;
  std::memset(&hints, 0, sizeof hints);
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  std::string port = std::to_string(options.port);
  int rc = getaddrinfo(options.bind.c_str(), port.c_str(), &hints, &found);
  if (rc != 0) {
    Log("cannot use address " + options.bind + ": " + gai_strerror(rc));
    return -1;
  }
  int listener = -1;
  std::string lastError = "no usable address";
  for (addrinfo* a = found; a != nullptr && listener < 0; a = a->ai_next) {
    int type = a->ai_socktype;
#ifdef SOCK_CLOEXEC
    // Atomically, so no door ever inherits the listener and keeps the port busy.
    type |= SOCK_CLOEXEC;
#endif
    int fd = socket(a->ai_family, type, a->ai_protocol);
    if (fd < 0) {
      lastError = ErrorText(errno);
      continue;
    }
    SetCloseOnExec(fd, true);
    int yes = 1;
    // A restarted BBS must get its port back while old connections linger.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    if (bind(fd, a->ai_addr, a->ai_addrlen) != 0 || listen(fd, kListenBacklog) != 0) {
      lastError = ErrorText(errno);
      close(fd);
      continue;
    }
    listener = fd;
  }
  freeaddrinfo(found);
  if (listener < 0) {
    Log("cannot listen on " + options.bind + " port " + port + ": " + lastError);
    return -1;
  }
  sockaddr_storage bound;
  socklen_t length = sizeof bound;
  if (getsockname(listener, reinterpret_cast<sockaddr*>(&bound), &length) != 0) {
    Log("cannot read the listening address: " + ErrorText(errno));
    close(listener);
    return -1;
  }
  where = AddressText(reinterpret_cast<sockaddr*>(&bound), length);
  // Nonblocking, so a caller who gives up between poll and accept cannot
  // leave the BBS stuck in accept.
  SetNonBlocking(listener, true);
  return listener;
}

// Sends to the caller; false when the caller is gone. Never raises SIGPIPE.
bool SendToCaller(int fd, const std::string& text) {
  const char* p = text.data();
  size_t left = text.size();
  while (left > 0) {
#ifdef MSG_NOSIGNAL
    ssize_t n = send(fd, p, left, MSG_NOSIGNAL);
#else
    ssize_t n = send(fd, p, left, 0);
#endif
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  return true;
}

long long MonotonicMilliseconds() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Ends the connection so that everything sent still arrives: our side is
// finished first, then the caller's remaining input is read and dropped
// until the caller closes too (or gives no sign for a while).
void HangUp(int fd) {
  shutdown(fd, SHUT_WR);
  SetNonBlocking(fd, true);
  long long deadline = MonotonicMilliseconds() + kDrainMilliseconds;
  char discard[4096];
  while (true) {
    long long left = deadline - MonotonicMilliseconds();
    if (left <= 0) break;
    pollfd p = {fd, POLLIN, 0};
    int ready = poll(&p, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    ssize_t n = recv(fd, discard, sizeof discard, 0);
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    if (n <= 0) break;
  }
  close(fd);
}

// The terminal the BBS was started in, so a door that dies in raw mode does
// not leave the sysop's terminal unusable.
struct SavedTerminal {
  bool saved = false;
  struct termios settings;
};

bool InForeground() { return isatty(STDIN_FILENO) && tcgetpgrp(STDIN_FILENO) == getpgrp(); }

void SaveTerminal(SavedTerminal& terminal) {
  terminal.saved = InForeground() && tcgetattr(STDIN_FILENO, &terminal.settings) == 0;
}

void RestoreTerminal(const SavedTerminal& terminal) {
  // Only from the foreground: from the background the attempt would stop us.
  if (terminal.saved && InForeground()) tcsetattr(STDIN_FILENO, TCSANOW, &terminal.settings);
}

// The signals the BBS handles itself; the door gets them back as the BBS
// found them (so a door under nohup still ignores SIGHUP, say).
const int kHandledSignals[] = {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGCHLD};
const size_t kHandledCount = sizeof kHandledSignals / sizeof kHandledSignals[0];

struct Signals {
  sigset_t handled;   // blocked except while we wait for something
  sigset_t original;  // the mask the BBS was started with, for the door
  sigset_t waiting;   // the mask while waiting: ours unblocked
  struct sigaction found[kHandledCount];
};

void SetDisposition(int sig, void (*handler)(int), int flags) {
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = flags;
  sigaction(sig, &action, nullptr);
}

// The stop signals and the end of a child are only let in while the BBS
// waits (pselect, sigsuspend), so none slips in between a check and a wait.
void SetUpSignals(Signals& signals) {
  for (size_t i = 0; i < kHandledCount; ++i) {
    sigaction(kHandledSignals[i], nullptr, &signals.found[i]);
  }
  SetDisposition(SIGPIPE, SIG_IGN, 0);
  SetDisposition(SIGINT, OnStopSignal, 0);
  SetDisposition(SIGTERM, OnStopSignal, 0);
  SetDisposition(SIGHUP, OnStopSignal, 0);
  SetDisposition(SIGCHLD, OnChildSignal, SA_NOCLDSTOP);
  sigemptyset(&signals.handled);
  sigaddset(&signals.handled, SIGINT);
  sigaddset(&signals.handled, SIGTERM);
  sigaddset(&signals.handled, SIGHUP);
  sigaddset(&signals.handled, SIGCHLD);
  sigprocmask(SIG_BLOCK, &signals.handled, &signals.original);
  signals.waiting = signals.original;
  sigdelset(&signals.waiting, SIGINT);
  sigdelset(&signals.waiting, SIGTERM);
  sigdelset(&signals.waiting, SIGHUP);
  sigdelset(&signals.waiting, SIGCHLD);
}

// Runs in the forked child, so only async-signal-safe calls: the door gets
// the signal setup the BBS was started with, the caller's socket, and
// nothing else of ours.
[[noreturn]] void ExecDoor(const Signals& signals, int client, int statusPipe,
                           char* const* argv) {
  for (size_t i = 0; i < kHandledCount; ++i) {
    sigaction(kHandledSignals[i], &signals.found[i], nullptr);
  }
  sigprocmask(SIG_SETMASK, &signals.original, nullptr);
  int flags = fcntl(client, F_GETFD);
  if (flags >= 0) fcntl(client, F_SETFD, flags & ~FD_CLOEXEC);
  execv(argv[0], argv);
  int error = errno;
  ssize_t ignored = write(statusPipe, &error, sizeof error);
  (void)ignored;
  _exit(kNotStartedCode);
}

std::string SignalText(int sig) {
  const char* name = strsignal(sig);
  return std::to_string(sig) + (name != nullptr ? std::string(" (") + name + ")" : "");
}

// --- Login negotiation --------------------------------------------------------

const unsigned char kIac = 255, kDont = 254, kDo = 253, kWont = 252, kWill = 251, kSb = 250,
                    kSe = 240;
const unsigned char kEcho = 1, kSuppressGoAhead = 3;

// What each side has agreed to so far, so that every answer changes a state
// and no request is answered twice: a client that repeats itself gets no
// reply loop.
struct TelnetOptions {
  bool ours[256] = {};      // options we do (WILL agreed)
  bool theirs[256] = {};    // options the client does (DO agreed)
  bool offered[256] = {};   // our WILL still waiting for its DO or DONT
  bool refusedOurs[256] = {};
  bool refusedTheirs[256] = {};
};

// The length of the whole telnet command at the head of data, 0 when it is
// not complete yet, -1 when the head is no command (a key, or IAC IAC).
int CommandLength(const unsigned char* data, size_t n) {
  if (n == 0 || data[0] != kIac) return -1;
  if (n < 2) return 0;
  unsigned char command = data[1];
  if (command == kIac) return -1;
  if (command >= kWill && command <= kDont) return n >= 3 ? 3 : 0;
  if (command != kSb) return 2;
  for (size_t i = 2; i + 1 < n; ++i)
    if (data[i] == kIac) {
      if (data[i + 1] == kSe) return static_cast<int>(i + 2);
      ++i;  // IAC IAC inside the subnegotiation
    }
  return 0;
}

void Reply(int fd, unsigned char verb, unsigned char option) {
  const char reply[3] = {static_cast<char>(kIac), static_cast<char>(verb),
                         static_cast<char>(option)};
  SendToCaller(fd, std::string(reply, 3));
}

// We keep ECHO and SUPPRESS-GO-AHEAD for ourselves and let the client
// suppress go-ahead too; everything else is refused, once.
void Answer(int fd, TelnetOptions& state, unsigned char verb, unsigned char option) {
  bool wanted = option == kEcho || option == kSuppressGoAhead;
  switch (verb) {
    case kDo:
      if (state.ours[option]) break;
      if (wanted) {
        if (!state.offered[option]) Reply(fd, kWill, option);
        state.ours[option] = true;
      } else if (!state.refusedOurs[option]) {
        Reply(fd, kWont, option);
        state.refusedOurs[option] = true;
      }
      state.offered[option] = false;
      break;
    case kDont:
      if (state.ours[option] && !state.offered[option]) Reply(fd, kWont, option);
      state.ours[option] = false;
      state.offered[option] = false;
      break;
    case kWill:
      if (state.theirs[option]) break;
      if (option == kSuppressGoAhead) {
        Reply(fd, kDo, option);
        state.theirs[option] = true;
      } else if (!state.refusedTheirs[option]) {
        Reply(fd, kDont, option);
        state.refusedTheirs[option] = true;
      }
      break;
    case kWont:
      if (state.theirs[option]) Reply(fd, kDont, option);
      state.theirs[option] = false;
      break;
  }
}

// Asks for character mode and answers the client until both offers are
// answered. Bytes are only peeked at until a whole command is there, so the
// door never gets half a command, and never loses a key typed early.
void NegotiateCharacterMode(int fd, const Signals& signals) {
  TelnetOptions state;
  state.offered[kEcho] = state.offered[kSuppressGoAhead] = true;
  const char offer[] = {static_cast<char>(kIac), static_cast<char>(kWill), static_cast<char>(kEcho),
                        static_cast<char>(kIac), static_cast<char>(kWill),
                        static_cast<char>(kSuppressGoAhead)};
  if (!SendToCaller(fd, std::string(offer, sizeof offer))) return;
  long long deadline = MonotonicMilliseconds() + kNegotiationMilliseconds;
  bool graceStarted = false;
  unsigned char head[4096];
  while (gStopCount == 0) {
    if (!graceStarted && !state.offered[kEcho] && !state.offered[kSuppressGoAhead]) {
      graceStarted = true;
      deadline = std::min(deadline, MonotonicMilliseconds() + kNegotiationGraceMilliseconds);
    }
    long long left = deadline - MonotonicMilliseconds();
    if (left <= 0) return;
    pollfd p = {fd, POLLIN, 0};
    struct timespec wait = {static_cast<time_t>(left / 1000),
                            static_cast<long>(left % 1000) * 1000000L};
    int ready = ppoll(&p, 1, &wait, &signals.waiting);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return;
    ssize_t n = recv(fd, head, sizeof head, MSG_PEEK | MSG_DONTWAIT);
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    if (n <= 0) return;  // gone: the door finds out for itself
    int length = CommandLength(head, static_cast<size_t>(n));
    if (length < 0) return;
    if (length == 0) {
      // Half a command: wait for the rest without spinning on the bytes
      // already there. A subnegotiation too long to peek at is the door's.
      if (static_cast<size_t>(n) == sizeof head) return;
      struct timespec pause = {0, 5 * 1000 * 1000};
      nanosleep(&pause, nullptr);
      continue;
    }
    ssize_t taken;
    do {
      taken = recv(fd, head, static_cast<size_t>(length), 0);
    } while (taken < 0 && errno == EINTR);
    if (taken != length) return;
    if (length == 3) Answer(fd, state, head[1], head[2]);
  }
}

// Serves one caller from drop file to hang-up; the result is the door's exit
// code, 128 + the signal that killed it, or 127 when it never ran.
int ServeCaller(const Options& options, const Signals& signals, const SavedTerminal& terminal,
                int client, unsigned long node) {
  const std::string who = "caller " + std::to_string(node) + ": ";
  auto refuse = [&](const std::string& why) {
    Log(who + "door could not be started: " + why);
    SendToCaller(client, std::string(kNotStarted) + "\r\n");
    HangUp(client);
    Log(who + "disconnected");
    return kNotStartedCode;
  };

  if (options.negotiate) NegotiateCharacterMode(client, signals);
  if (gStopCount > 0) {
    HangUp(client);
    Log(who + "disconnected before the door started: the BBS is stopping");
    return 128 + gStopSignal;
  }

  const std::string nodePath = options.nodeDir + "/node" + std::to_string(node);
  const std::string dropPath = nodePath + "/door32.sys";
  int error = 0;
  if (!MakeDirectories(nodePath, error))
    return refuse("cannot make " + nodePath + ": " + ErrorText(error));
  if (!WriteFileAtomically(dropPath, DropFileText(options, client, node), error))
    return refuse("cannot write " + dropPath + ": " + ErrorText(error));

  // Tells the BBS whether exec worked: the child writes errno into it when
  // exec fails; on success exec closes it and the read sees the end.
  int statusPipe[2];
  if (pipe(statusPipe) != 0) return refuse("pipe: " + ErrorText(errno));
  SetCloseOnExec(statusPipe[0], true);
  SetCloseOnExec(statusPipe[1], true);

  std::vector<char> doorArg(options.door.begin(), options.door.end());
  doorArg.push_back('\0');
  std::vector<char> dropArg(dropPath.begin(), dropPath.end());
  dropArg.push_back('\0');
  char* const argv[] = {doorArg.data(), dropArg.data(), nullptr};

  Log(who + "starting " + options.door + " " + dropPath);
  std::fflush(stdout);
  std::fflush(stderr);
  pid_t child = fork();
  if (child < 0) {
    int forkError = errno;
    close(statusPipe[0]);
    close(statusPipe[1]);
    return refuse("fork: " + ErrorText(forkError));
  }
  if (child == 0) ExecDoor(signals, client, statusPipe[1], argv);

  close(statusPipe[1]);
  int execError = 0;
  ssize_t got;
  do {
    got = read(statusPipe[0], &execError, sizeof execError);
  } while (got < 0 && errno == EINTR);
  close(statusPipe[0]);
  bool started = got != static_cast<ssize_t>(sizeof execError);

  int status = 0;
  int stopsSeen = 0;
  while (true) {
    pid_t done = waitpid(child, &status, WNOHANG);
    if (done == child) break;
    if (done < 0 && errno != EINTR) {
      Log(who + "lost track of the door: " + ErrorText(errno));
      status = 0;
      break;
    }
    // A stop asked of the BBS is passed on, so no door outlives its BBS:
    // the first politely, a second one for good. Ctrl-C in the terminal is
    // not passed on, because the terminal sent it to the door as well.
    if (gStopCount > stopsSeen) {
      stopsSeen = gStopCount;
      if (stopsSeen >= 2) {
        kill(child, SIGKILL);
      } else if (gStopSignal != SIGINT) {
        kill(child, gStopSignal);
      }
    }
    sigsuspend(&signals.waiting);
  }
  RestoreTerminal(terminal);

  if (!started) {
    // The child has been reaped above; its 127 says nothing more than this.
    return refuse("cannot execute " + options.door + ": " + ErrorText(execError));
  }

  int code = 0;
  if (WIFSIGNALED(status)) {
    Log(who + "door killed by signal " + SignalText(WTERMSIG(status)));
    code = 128 + WTERMSIG(status);
  } else {
    code = WEXITSTATUS(status);
    Log(who + "door exited with code " + std::to_string(code));
  }

  // The door may have left the shared socket nonblocking; the farewell is
  // sent blocking, with a limit for a caller who no longer reads.
  SetNonBlocking(client, false);
  struct timeval limit = {kSendTimeoutSeconds, 0};
  setsockopt(client, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  // A caller who already hung up simply misses the farewell.
  SendToCaller(client, options.farewell + "\r\n");
  HangUp(client);
  Log(who + "disconnected");
  return code;
}

// Waits for the next caller; -1 when a stop signal came first or
// listening failed.
// With canAnswer false every node is busy: it waits only for a node to end
// (or a stop) and returns kNodeEnded, as it does when a node ended meanwhile.
const int kNodeEnded = -2;
volatile sig_atomic_t gChildEnded = 0;

int WaitForCaller(int listener, const Signals& signals, std::string& from, bool canAnswer) {
  while (gStopCount == 0) {
    if (!canAnswer && gChildEnded) return kNodeEnded;
    fd_set readable;
    FD_ZERO(&readable);
    if (canAnswer) FD_SET(listener, &readable);
    int ready = pselect(listener + 1, &readable, nullptr, nullptr, nullptr, &signals.waiting);
    if (ready < 0) {
      if (errno == EINTR) continue;
      Log("waiting for callers failed: " + ErrorText(errno));
      return -1;
    }
    if (!canAnswer) continue;
    sockaddr_storage address;
    socklen_t length = sizeof address;
    int client = accept(listener, reinterpret_cast<sockaddr*>(&address), &length);
    if (client < 0) {
      // The caller gave up before we answered, or the system is briefly
      // out of something: keep listening.
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK || errno == ECONNABORTED ||
          errno == EPROTO || errno == EMFILE || errno == ENFILE || errno == ENOBUFS ||
          errno == ENOMEM) {
        if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) {
          Log("accept: " + ErrorText(errno));
          // Out of descriptors or memory the listener stays readable; a
          // pause keeps the BBS from spinning until things ease.
          struct timespec pause = {0, 200 * 1000 * 1000};
          nanosleep(&pause, nullptr);
        }
        continue;
      }
      Log("accept failed: " + ErrorText(errno));
      return -1;
    }
    // Closed on exec until the child for this very caller opens it up, and
    // blocking as a door expects, whatever the listener was.
    SetCloseOnExec(client, true);
    SetNonBlocking(client, false);
    from = AddressText(reinterpret_cast<sockaddr*>(&address), length);
    return client;
  }
  return -1;
}

extern "C" void OnChildSignal(int) { gChildEnded = 1; }

// --- Several nodes at once ------------------------------------------------------

// Each caller of a multi-node BBS is served by a node process of its own,
// which runs the whole login, the door and the farewell, so that one slow
// caller never holds up the others. N doors cannot share one terminal: the
// node's standard input and output, which its door inherits, are /dev/null.
pid_t StartNode(const Options& options, const Signals& signals, int listener, int client,
                unsigned long node) {
  pid_t pid = fork();
  if (pid != 0) {
    if (pid < 0) Log("caller " + std::to_string(node) + ": fork: " + ErrorText(errno));
    close(client);
    return pid;
  }
  close(listener);
  int null = open("/dev/null", O_RDWR);
  if (null >= 0) {
    dup2(null, STDIN_FILENO);
    dup2(null, STDOUT_FILENO);
    if (null > STDERR_FILENO) close(null);
  }
  SavedTerminal none;
  int code = ServeCaller(options, signals, none, client, node);
  _exit(code > 255 ? 255 : code);
}

// Reaps the node processes that ended; the door's result is already logged.
void ReapNodes(std::vector<pid_t>& running) {
  gChildEnded = 0;
  while (true) {
    int status = 0;
    pid_t done = waitpid(-1, &status, WNOHANG);
    if (done <= 0) break;
    running.erase(std::remove(running.begin(), running.end(), done), running.end());
  }
}

// A stop asked of the BBS goes to every node, which passes it on to its
// door; the BBS ends when the last node has.
void StopNodes(std::vector<pid_t>& running, const Signals& signals) {
  int forwarded = 0;
  while (!running.empty()) {
    if (gStopCount > forwarded) {
      forwarded = gStopCount;
      // Ctrl-C in the terminal reached the nodes and doors already.
      if (gStopSignal != SIGINT)
        for (pid_t pid : running) kill(pid, gStopSignal);
    }
    ReapNodes(running);
    if (running.empty()) break;
    sigsuspend(&signals.waiting);
  }
}

int ServeNodes(const Options& options, const Signals& signals, int listener) {
  std::vector<pid_t> running;
  unsigned long callers = 0;
  while (true) {
    ReapNodes(running);
    std::string from;
    bool canAnswer = running.size() < static_cast<size_t>(options.nodes);
    int client = WaitForCaller(listener, signals, from, canAnswer);
    if (client == kNodeEnded) continue;
    if (client < 0) break;
    ++callers;
    Log("caller " + std::to_string(callers) + ": connected from " + from);
    pid_t pid = StartNode(options, signals, listener, client, callers);
    if (pid > 0) running.push_back(pid);
  }
  int result = gStopCount == 0 ? 1 : 0;
  if (gStopCount > 0) Log("stopping on signal " + SignalText(gStopSignal));
  StopNodes(running, signals);
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  EnsureStandardDescriptors();
  Options options = ParseArguments(argc, argv);
  options.nodeDir = Absolute(options.nodeDir);

  if (access(options.door.c_str(), X_OK) != 0) {
    std::fprintf(stderr, "%s: the door %s cannot be run: %s\n", kProgram, options.door.c_str(),
                 std::strerror(errno));
    return 2;
  }
  if (!options.logPath.empty()) {
    gLogFd = open(options.logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (gLogFd < 0) {
      std::fprintf(stderr, "%s: cannot open log %s: %s\n", kProgram, options.logPath.c_str(),
                   std::strerror(errno));
      return 2;
    }
  }

  Signals signals;
  SetUpSignals(signals);
  SavedTerminal terminal;
  SaveTerminal(terminal);

  std::string where;
  int listener = OpenListener(options, where);
  if (listener < 0) return 1;
  std::printf("listening on %s\n", where.c_str());
  std::fflush(stdout);
  Log("listening on " + where);
  Log("door " + options.door + ", node folders under " + options.nodeDir);

  if (options.nodes > 1) {
    int result = ServeNodes(options, signals, listener);
    close(listener);
    return result;
  }
  unsigned long callers = 0;
  int result = 0;
  while (true) {
    std::string from;
    int client = WaitForCaller(listener, signals, from, true);
    if (client < 0) {
      if (gStopCount == 0) {
        result = 1;
      } else if (options.once) {
        result = 128 + gStopSignal;  // stopped before anyone called
      }
      break;
    }
    ++callers;
    Log("caller " + std::to_string(callers) + ": connected from " + from);
    int code = ServeCaller(options, signals, terminal, client, callers);
    if (options.once) {
      result = code;
      break;
    }
    if (gStopCount > 0) break;
  }
  if (gStopCount > 0) Log("stopping on signal " + SignalText(gStopSignal));
  close(listener);
  return result;
}
