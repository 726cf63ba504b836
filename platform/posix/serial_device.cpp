// Serial devices over POSIX descriptors: a tty (a real port, or a pty a BBS
// runs the door on) with its settings carried out through termios and the
// modem ioctls, or a pair of plain streams (pipes) that have no line to set.
//
// The BBS's own descriptor is never made non-blocking (that flag lives in
// the open file, which the BBS shares): the device opens the same file once
// more through /proc/self/fd, non-blocking, and works on that copy. Where
// that cannot be done it works on the inherited descriptor itself, waiting
// for readiness before each write and reading only what the driver holds.
#include "platform/serial_device.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <string>

#include "platform/posix/descriptors.h"

namespace slangor::platform {

namespace {

struct SpeedCode {
  uint32_t Bits;
  speed_t Code;
};

const SpeedCode kSpeeds[] = {
    {50, B50},       {75, B75},         {110, B110},       {134, B134},       {150, B150},
    {200, B200},     {300, B300},       {600, B600},       {1200, B1200},     {1800, B1800},
    {2400, B2400},   {4800, B4800},     {9600, B9600},     {19200, B19200},   {38400, B38400},
    {57600, B57600}, {115200, B115200}, {230400, B230400}, {460800, B460800}, {921600, B921600},
};

bool SpeedToCode(uint32_t bits, speed_t& code) {
  for (const SpeedCode& s : kSpeeds)
    if (s.Bits == bits) {
      code = s.Code;
      return true;
    }
  return false;
}

uint32_t CodeToSpeed(speed_t code) {
  for (const SpeedCode& s : kSpeeds)
    if (s.Code == code) return s.Bits;
  return 0;
}

// A second open file on what handle refers to, non-blocking and never on a
// standard stream's number; -1 when the system has no way to it (no /proc,
// a socket).
int OpenCopy(int handle, int access) {
  std::string path = "/proc/self/fd/" + std::to_string(handle);
  return AboveStandardStreams(open(path.c_str(), access | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
}

bool IsOpen(int handle) { return handle >= 0 && fcntl(handle, F_GETFD) != -1; }

// Reads, retried when a signal interrupts them.
ssize_t ReadSome(int fd, uint8_t* area, size_t n) {
  for (;;) {
    ssize_t r = read(fd, area, n);
    if (r < 0 && errno == EINTR) continue;
    return r;
  }
}

// A receive that never waits, even on a socket whose open file blocks.
ssize_t ReceiveNow(int fd, uint8_t* area, size_t n) {
  for (;;) {
    ssize_t r = recv(fd, area, n, MSG_DONTWAIT);
    if (r < 0 && errno == EINTR) continue;
    return r;
  }
}

// A write to a pipe whose reader is gone raises SIGPIPE in the writing
// thread; it is held back here and taken out again, so that the loss shows
// up as EPIPE and never ends the program.
ssize_t WriteQuietly(int fd, const uint8_t* area, size_t n) {
  sigset_t pipeOnly, before;
  sigemptyset(&pipeOnly);
  sigaddset(&pipeOnly, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipeOnly, &before);
  ssize_t r;
  do {
    r = write(fd, area, n);
  } while (r < 0 && errno == EINTR);
  const int code = errno;
  if (r < 0 && code == EPIPE && !sigismember(&before, SIGPIPE)) {
    const timespec none{0, 0};
    while (sigtimedwait(&pipeOnly, nullptr, &none) == SIGPIPE) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  errno = code;
  return r;
}

// Waits for events on fd or the wake. 1 ready, 0 woken or timed out
// (woken set for the first), -1 failed.
int WaitOn(int fd, short events, const WakeDescriptor* wake, int milliseconds, bool& woken,
           short& revents) {
  pollfd watch[2];
  watch[0] = pollfd{fd, events, 0};
  nfds_t count = 1;
  if (wake != nullptr && wake->Valid()) {
    watch[1] = pollfd{wake->Handle(), POLLIN, 0};
    count = 2;
  }
  woken = false;
  revents = 0;
  for (;;) {
    int r = poll(watch, count, milliseconds);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return -1;
    if (count == 2 && watch[1].revents != 0) {
      woken = true;
      return 0;
    }
    revents = watch[0].revents;
    return r > 0 ? 1 : 0;
  }
}

class PosixSerialDevice : public SerialDevice {
 public:
  // in and out: the descriptors the BBS handed over (the same one for a
  // port). rawForCall: put the terminal in raw mode for the call and give
  // it its modes back at the end. owned: the door opened the port itself.
  PosixSerialDevice(int in, int out, bool rawForCall, bool owned) : handle_(in), owned_(owned) {
    terminal_ = isatty(in) == 1;
    struct stat info {};
    socket_ = fstat(in, &info) == 0 && S_ISSOCK(info.st_mode);
    if (owned) {
      in_ = out_ = in;
    } else if (in == out) {
      // With the access the BBS opened it with: a pipe opened again for
      // reading and writing would be its own reader and writer, and never
      // see the other end go.
      const int flags = fcntl(in, F_GETFL);
      in_ = out_ = flags < 0 ? -1 : OpenCopy(in, flags & O_ACCMODE);
    } else {
      in_ = OpenCopy(in, O_RDONLY);
      out_ = OpenCopy(out, O_WRONLY);
    }
    if (in_ < 0) {
      in_ = in;
      inNonBlocking_ = false;
    } else {
      ownIn_ = !owned;
    }
    if (out_ < 0) {
      out_ = out;
      outNonBlocking_ = false;
    } else {
      ownOut_ = !owned && out_ != in_;
    }
    if (terminal_) {
      int lines = 0;
      modemLines_ = ioctl(in_, TIOCMGET, &lines) == 0;
      if (rawForCall && tcgetattr(in_, &saved_) == 0) {
        termios raw = saved_;
        cfmakeraw(&raw);
        raw.c_cc[VMIN] = 1;
        raw.c_cc[VTIME] = 0;
        restoreModes_ = tcsetattr(in_, TCSANOW, &raw) == 0;
      }
    }
  }

  ~PosixSerialDevice() override {
    if (restoreModes_) tcsetattr(in_, TCSANOW, &saved_);
    if (ownIn_) close(in_);
    if (ownOut_) close(out_);
    if (owned_ && !closed_) close(handle_);
  }

  // A pipe has no line to set: the setters do nothing there, and the getters
  // find nothing set.
  bool SetCharacterFormat(const CharacterFormat& format) override {
    if (!terminal_) return true;
    termios tio{};
    if (tcgetattr(in_, &tio) != 0) return false;
    tio.c_cflag &= ~tcflag_t(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB);
    switch (format.DataBits) {
      case 5: tio.c_cflag |= CS5; break;
      case 6: tio.c_cflag |= CS6; break;
      case 7: tio.c_cflag |= CS7; break;
      default: tio.c_cflag |= CS8; break;
    }
    switch (format.ParityKind) {
      case Parity::Odd: tio.c_cflag |= PARENB | PARODD; break;
      case Parity::Even: tio.c_cflag |= PARENB; break;
      case Parity::Mark: tio.c_cflag |= PARENB | CMSPAR | PARODD; break;
      case Parity::Space: tio.c_cflag |= PARENB | CMSPAR; break;
      case Parity::None: break;
    }
    // One and a half stop bits exist only for 5-bit data; termios has two.
    if (format.Stop != StopBits::One) tio.c_cflag |= CSTOPB;
    return Apply(tio);
  }

  bool SetSpeed(uint32_t bitsPerSecond) override {
    if (!terminal_) return true;
    speed_t code;
    if (!SpeedToCode(bitsPerSecond, code)) return false;
    termios tio{};
    if (tcgetattr(in_, &tio) != 0) return false;
    cfsetispeed(&tio, code);
    cfsetospeed(&tio, code);
    return Apply(tio);
  }

  uint32_t GetSpeed() override {
    termios tio{};
    if (!terminal_ || tcgetattr(in_, &tio) != 0) return 0;
    return CodeToSpeed(cfgetospeed(&tio));
  }

  bool SetModemOutput(ModemOutput line, bool raised) override {
    if (!terminal_) return true;
    int bit = line == ModemOutput::Dtr ? TIOCM_DTR : TIOCM_RTS;
    return ioctl(in_, raised ? TIOCMBIS : TIOCMBIC, &bit) == 0;
  }

  bool GetModemInputs(ModemInputs& inputs) override {
    int lines = 0;
    const bool haveLines = modemLines_ && ioctl(in_, TIOCMGET, &lines) == 0;
    if (!ended_.load() && BytesWaiting() == 0) {
      pollfd watch{in_, POLLIN, 0};
      if (poll(&watch, 1, 0) > 0 && (watch.revents & (POLLHUP | POLLERR))) ended_.store(true);
    }
    bool carrier = !broken_.load() && !(ended_.load() && BytesWaiting() == 0);
    if (haveLines) carrier = carrier && (lines & TIOCM_CAR) != 0;
    inputs = ModemInputs{};
    inputs.Carrier = carrier;
    if (haveLines) {
      inputs.ClearToSend = (lines & TIOCM_CTS) != 0;
      inputs.DataSetReady = (lines & TIOCM_DSR) != 0;
      inputs.Ring = (lines & TIOCM_RNG) != 0;
    }
    return true;
  }

  bool GetFlowControl(FlowControl& flow) override {
    flow = FlowControl{};
    flow.Xon = flow.Xoff = 0;
    if (!terminal_) return true;
    termios tio{};
    if (tcgetattr(in_, &tio) != 0) return false;
    flow.Hardware = (tio.c_cflag & CRTSCTS) != 0;
    flow.SoftwareSend = (tio.c_iflag & IXON) != 0;
    flow.SoftwareReceive = (tio.c_iflag & IXOFF) != 0;
    flow.Xon = tio.c_cc[VSTART];
    flow.Xoff = tio.c_cc[VSTOP];
    return true;
  }

  bool SetFlowControl(const FlowControl& flow) override {
    if (!terminal_) return true;
    termios tio{};
    if (tcgetattr(in_, &tio) != 0) return false;
    tio.c_iflag &= ~tcflag_t(IXON | IXOFF);
    tio.c_cflag &= ~tcflag_t(CRTSCTS);
    if (flow.SoftwareSend) tio.c_iflag |= IXON;
    if (flow.SoftwareReceive) tio.c_iflag |= IXOFF;
    if (flow.Hardware) tio.c_cflag |= CRTSCTS;
    tio.c_cc[VSTART] = flow.Xon;
    tio.c_cc[VSTOP] = flow.Xoff;
    return Apply(tio);
  }

  int32_t BytesWaiting() override {
    int count = 0;
    if (ioctl(in_, FIONREAD, &count) != 0 || count < 0) count = 0;
    return count + (pending_ >= 0 ? 1 : 0);
  }

  InputWait WaitForInput(const WakeDescriptor* wake, uint32_t milliseconds) override {
    if (pending_ >= 0 || ended_.load()) return InputWait::Ready;
    bool woken = false;
    short revents = 0;
    const int timeout =
        milliseconds == WaitForever ? -1 : int(milliseconds < INT_MAX ? milliseconds : INT_MAX);
    const int r = WaitOn(in_, POLLIN, wake, timeout, woken, revents);
    if (woken) return InputWait::Woken;
    if (r <= 0) return InputWait::TimedOut;
    if (revents & (POLLHUP | POLLERR | POLLNVAL)) {
      // A pipe whose writer is gone, or a pty whose other side closed:
      // what is still waiting is read first, then the line is over.
      if (BytesWaiting() == 0) ended_.store(true);
      return InputWait::Ready;
    }
    if (!terminal_ && BytesWaiting() == 0) LookForEnd();
    return InputWait::Ready;
  }

  int32_t Read(uint8_t* area, int32_t n) override {
    if (n <= 0) return 0;
    int32_t got = 0;
    if (pending_ >= 0) {
      area[got++] = uint8_t(pending_);
      pending_ = -1;
    }
    if (got == n) return got;
    ssize_t r = ReadSome(in_, area + got, size_t(n - got));
    if (r > 0) return got + int32_t(r);
    if (r == 0 && !terminal_) ended_.store(true);
    if (r < 0 && errno == EIO) ended_.store(true);  // a pty whose other side closed
    if (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK && got == 0) return -1;
    return got;
  }

  int32_t Write(const uint8_t* area, int32_t n, const WakeDescriptor* wake) override {
    if (n <= 0) return 0;
    if (broken_.load()) return -1;
    for (bool waited = false;;) {
      if (!outNonBlocking_ && !waited) {
        // The BBS's own descriptor blocks: only a write the device has room
        // for may be made, and a pipe takes PIPE_BUF bytes whenever it
        // reports room.
        if (!WaitForRoom(wake)) return broken_.load() ? -1 : 0;
        waited = true;
        if (n > PIPE_BUF) n = PIPE_BUF;
      }
      ssize_t w = WriteQuietly(out_, area, size_t(n));
      if (w >= 0) return int32_t(w);
      if (errno != EAGAIN && errno != EWOULDBLOCK) {
        broken_.store(true);
        return -1;
      }
      if (waited) return 0;
      if (!WaitForRoom(wake)) return broken_.load() ? -1 : 0;
      waited = true;
    }
  }

  void DrainOutput() override {
    if (!terminal_) return;
    // What the port still has to send, looked at for a moment at most: a
    // line held by flow control or a peer that stopped reading must not
    // hold the door.
    for (int i = 0; i < 100; ++i) {
      int queued = 0;
      if (ioctl(out_, TIOCOUTQ, &queued) != 0 || queued <= 0 || ended_.load()) return;
      const timespec tick{0, 10L * 1000 * 1000};
      nanosleep(&tick, nullptr);
    }
  }

  void Close() override {
    if (closed_) return;
    if (restoreModes_) tcsetattr(in_, TCSANOW, &saved_);
    restoreModes_ = false;
    if (ownIn_) close(in_);
    if (ownOut_) close(out_);
    ownIn_ = ownOut_ = false;
    close(handle_);
    closed_ = true;
  }

  int32_t Handle() const override { return closed_ ? -1 : handle_; }

  // Only the modem's carrier detect changes without a word to poll: every
  // other end is a hang-up, an error or the end of the stream.
  bool CarrierChangesUnseen() const override { return modemLines_; }

 private:
  // A stream that says it is readable but holds nothing may be at its end
  // (a file, /dev/null, a TCP socket whose caller closed it, which polls
  // readable but not hung up): one byte is read to tell, and kept if it
  // came. A socket is the one stream the device cannot open again
  // non-blocking, and the one whose receive can be told not to wait.
  void LookForEnd() {
    if (!inNonBlocking_ && !socket_) return;
    uint8_t b = 0;
    ssize_t r = inNonBlocking_ ? ReadSome(in_, &b, 1) : ReceiveNow(in_, &b, 1);
    if (r == 1) pending_ = b;
    if (r == 0) ended_.store(true);
  }

  bool WaitForRoom(const WakeDescriptor* wake) {
    bool woken = false;
    short revents = 0;
    const int r = WaitOn(out_, POLLOUT, wake, -1, woken, revents);
    if (r <= 0) return false;
    if ((revents & (POLLERR | POLLHUP)) && !(revents & POLLOUT)) {
      broken_.store(true);
      return false;
    }
    return true;
  }

  bool Apply(termios& tio) { return tcsetattr(in_, TCSANOW, &tio) == 0; }

  int handle_;
  int in_ = -1;
  int out_ = -1;
  bool owned_;
  bool ownIn_ = false;
  bool ownOut_ = false;
  bool inNonBlocking_ = true;
  bool outNonBlocking_ = true;
  bool terminal_ = false;
  bool socket_ = false;
  bool modemLines_ = false;
  bool restoreModes_ = false;
  bool closed_ = false;
  termios saved_{};
  // Receiving worker only: a byte read to tell whether a stream has ended.
  int pending_ = -1;
  // The input is over, or the output takes nothing more: no carrier.
  std::atomic<bool> ended_{false};
  std::atomic<bool> broken_{false};
};

// A line handed over by number carries the call both ways on the one
// descriptor. A pipe goes one way only (and a FIFO opened both ways reads
// back what the door writes), a file or a directory is no line at all: on
// any of them the call could only end in a lost line at the first byte, or
// in the inactivity time-out minutes later, as if a caller had been there.
bool CarriesACall(int handle) {
  const int flags = fcntl(handle, F_GETFL);
  if (flags < 0 || (flags & O_ACCMODE) != O_RDWR) return false;
  struct stat info {};
  if (fstat(handle, &info) != 0) return false;
  return S_ISCHR(info.st_mode) || S_ISSOCK(info.st_mode);
}

class PosixSerialPorts : public SerialPorts {
 public:
  std::unique_ptr<SerialDevice> OpenHandle(int32_t handle) override {
    if (handle == -1) return OpenStreamPair(STDIN_FILENO, STDOUT_FILENO);
    if (!IsOpen(handle) || !CarriesACall(handle)) return nullptr;
    return std::make_unique<PosixSerialDevice>(handle, handle, /*rawForCall=*/false,
                                               /*owned=*/false);
  }

  std::unique_ptr<SerialDevice> OpenPort(int32_t port) override {
    if (port < 1) return nullptr;
    std::string device = SerialPortDevice(port);
    if (device.empty()) return nullptr;
    int fd = AboveStandardStreams(open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (fd < 0) return nullptr;
    termios tio{};
    if (tcgetattr(fd, &tio) != 0) {
      close(fd);
      return nullptr;
    }
    // The port is the door's own: bytes pass unchanged, and carrier is read
    // from the modem lines rather than enforced by the line discipline.
    cfmakeraw(&tio);
    tio.c_cflag |= CREAD | CLOCAL;
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
    tcsetattr(fd, TCSANOW, &tio);
    return std::make_unique<PosixSerialDevice>(fd, fd, /*rawForCall=*/false, /*owned=*/true);
  }
};

}  // namespace

std::unique_ptr<SerialDevice> OpenStreamPair(int in, int out) {
  if (!IsOpen(in) || !IsOpen(out)) return nullptr;
  return std::make_unique<PosixSerialDevice>(in, out, /*rawForCall=*/true, /*owned=*/false);
}

std::string SerialPortDevice(int32_t port) {
  std::string name = "SLANGOR_SERIAL_COM" + std::to_string(port);
  if (const char* set = std::getenv(name.c_str())) return set;
  return "/dev/ttyS" + std::to_string(port - 1);
}

SerialPorts& SystemSerialPorts() {
  static PosixSerialPorts ports;
  return ports;
}

namespace {
// The ports a program chose (the OS/2 program's device-control driver), or
// none: the machine's own.
SerialPorts* installedPorts = nullptr;
}  // namespace

void InstallSerialPorts(SerialPorts* ports) { installedPorts = ports; }
SerialPorts& InstalledSerialPorts() {
  return installedPorts ? *installedPorts : SystemSerialPorts();
}

}  // namespace slangor::platform
