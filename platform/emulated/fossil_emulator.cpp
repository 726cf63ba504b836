/*
 * Interrupt 14h calls arrive in Service, which takes the port from DX and the function from AH and
 * answers in the registers. Function 04h opens a tty and adds a Port to the map; the other
 * functions except 1Bh need that entry. Bytes travel through the port's In and Out queues. Pump
 * exchanges these with the non-blocking descriptor, and the data, status and idle calls run it
 * because nothing does so in the background. HungUp, set by Pump or Carrier, stops the exchange
 * until the port is deinitialised and initialised again.
 */
#include "platform/emulated/fossil_emulator.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "base/little_endian.h"
#include "platform/posix/descriptors.h"

namespace slangor::platform {

namespace {

constexpr uint16_t kAnswer = 0x1954;
constexpr uint8_t kHighestFunction = 0x1B;
constexpr uint8_t kRevision = 5;
constexpr std::size_t kInfoBlockSize = 19;
constexpr char kIdent[] = "SLANGOR FOSSIL emulation over POSIX ttys";
// At deinitialisation what the line still has to send gets this long.
constexpr int kDeinitDrainMs = 2000;

// The top three bits choose the speed: 23h >> 5 is 1, hence 38400, and E3h >> 5 is 7, hence 9600.
speed_t SpeedOf(uint8_t line) {
  switch (line >> 5) {
    case 0: return B19200;
    case 1: return B38400;
    case 2: return B300;
    case 3: return B600;
    case 4: return B1200;
    case 5: return B2400;
    case 6: return B4800;
    default: return B9600;
  }
}

}  // namespace

FossilEmulator::FossilEmulator(RealModeMachine& machine) : machine_(machine) {
  // Info hands the text out as a far pointer, so it stays mapped until the destructor unmaps it.
  ident_ = machine_.Map(kIdent, sizeof kIdent);
  const char* logPath = std::getenv("SLANGOR_FOSSIL_LOG");
  if (logPath && *logPath) {
    // Close-on-exec: not inherited by programs the door runs. Never on a
    // standard stream's number, where the door's own messages would land.
    const int fd =
        AboveStandardStreams(open(logPath, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666));
    // After a successful fdopen the stream owns the descriptor, and fclose closes both.
    if (fd >= 0 && !(log_ = fdopen(fd, "a"))) close(fd);
  }
}

FossilEmulator::~FossilEmulator() {
  // Unlike Deinitialise, this closes the ports without waiting for queued output.
  for (auto& entry : ports_)
    if (entry.second->Fd >= 0) close(entry.second->Fd);
  machine_.Unmap(ident_);
  if (log_) std::fclose(log_);
}

// A port that is already open keeps its device; the mapping counts when Initialise next opens the
// port.
void FossilEmulator::MapPort(uint16_t port, const std::string& device) { mapped_[port] = device; }

std::string FossilEmulator::DeviceOf(uint16_t port) const {
  auto found = mapped_.find(port);
  // An explicit mapping wins over the environment, even when it is empty.
  if (found != mapped_.end()) return found->second;
  std::string name = "SLANGOR_FOSSIL_COM" + std::to_string(port + 1);
  if (const char* value = std::getenv(name.c_str())) return value;
  return "/dev/ttyS" + std::to_string(port);
}

void FossilEmulator::Log(const char* format, ...) {
  if (!log_) return;
  va_list args;
  va_start(args, format);
  std::vfprintf(log_, format, args);
  va_end(args);
  std::fputc('\n', log_);
  // Flushed line by line, so that the log is complete up to the last call even if the process ends
  // abruptly.
  std::fflush(log_);
}

void FossilEmulator::Service(Registers& regs) {
  uint16_t number = regs.DX;
  uint8_t function = regs.AH();
  // Handled before the lookup, since this is the call that creates the port's entry.
  if (function == 0x04) {
    Initialise(number, regs);
    return;
  }
  auto found = ports_.find(number);
  Port* port = found == ports_.end() ? nullptr : found->second.get();
  // Answered without a port too, with both buffers then reported as wholly free.
  if (function == 0x1B) {
    Info(port, regs);
    return;
  }
  // A port that was never initialised has no driver behind it: no carrier,
  // no data, nothing taken, and a receive that times out.
  if (port == nullptr) {
    if (function == 0x03 || function == 0x18 || function == 0x19) regs.AX = 0;
    if (function == 0x02) regs.AX = 0x8000;
    return;
  }
  switch (function) {
    case 0x00:
      SetLine(*port, regs.AL());
      regs.AX = Status(*port);
      break;
    case 0x02:
      // Blocks the door while the carrier lasts. The queue is looked at before the carrier, so
      // bytes received ahead of a hang-up are still delivered.
      for (;;) {
        Pump(*port);
        if (!port->In.empty()) {
          regs.AX = port->In.front();
          port->In.pop_front();
          break;
        }
        // A real driver would wait for ever; with no caller left, the
        // emulation answers with its time-out bit instead.
        if (!Carrier(*port)) {
          regs.AX = 0x8000;
          break;
        }
        Wait(port, 1);
      }
      break;
    case 0x03: regs.AX = Status(*port); break;
    // This destroys the Port, so port must not be used after the call.
    case 0x05: Deinitialise(number); break;
    case 0x06: SetDtr(*port, regs.AL() != 0); break;
    case 0x09:
      // Output waits in two places, the port's own queue and the tty's, and both must be emptied.
      port->Out.clear();
      tcflush(port->Fd, TCOFLUSH);
      Log("purge output port %u", unsigned(number));
      break;
    case 0x0A:
      port->In.clear();
      tcflush(port->Fd, TCIFLUSH);
      Log("purge input port %u", unsigned(number));
      break;
    case 0x0F: SetFlow(*port, regs.AL()); break;
    case 0x18: ReadBlock(*port, regs); break;
    case 0x19: WriteBlock(*port, regs); break;
    default: break;
  }
}

void FossilEmulator::Initialise(uint16_t number, Registers& regs) {
  // A second initialisation keeps the open descriptor, the queued bytes and the line settings, and
  // just raises DTR again.
  auto found = ports_.find(number);
  if (found == ports_.end()) {
    std::string device = DeviceOf(number);
    // The caller's line is the driver's alone: a program the door executes
    // must not be able to read the caller's keys or write to him.
    int fd = device.empty() ? -1
                            : AboveStandardStreams(
                                  open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    struct termios tio {};
    // Also turns away a device that opens but is no terminal.
    if (fd >= 0 && tcgetattr(fd, &tio) != 0) {
      close(fd);
      fd = -1;
    }
    // AX stays as the caller set it, and no entry is made, so a later call tries the device
    // afresh.
    if (fd < 0) {
      Log("init port %u device '%s' failed", unsigned(number), device.c_str());
      return;
    }
    // Bytes pass unchanged; carrier is read from the modem lines, not
    // enforced by the line discipline.
    cfmakeraw(&tio);
    tio.c_cflag |= CREAD | CLOCAL;
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    tcsetattr(fd, TCSANOW, &tio);
    auto port = std::make_unique<Port>();
    port->Fd = fd;
    found = ports_.emplace(number, std::move(port)).first;
    Log("init port %u device '%s'", unsigned(number), device.c_str());
  }
  SetDtr(*found->second, true);
  regs.AX = kAnswer;
  // Gives 051Bh: revision in BH, highest function in BL.
  regs.BX = uint16_t(kRevision << 8 | kHighestFunction);
}

void FossilEmulator::Deinitialise(uint16_t number) {
  auto found = ports_.find(number);
  if (found == ports_.end()) return;
  Port& port = *found->second;
  // At most 2000 rounds of up to 1 ms each; a lost carrier ends them early, as the rest could not
  // be delivered.
  for (int waited = 0; waited < kDeinitDrainMs && !port.Out.empty() && Carrier(port); ++waited)
    Wait(&port, 1);
  close(port.Fd);
  ports_.erase(found);
  Log("deinit port %u", unsigned(number));
}

void FossilEmulator::SetLine(Port& port, uint8_t line) {
  struct termios tio {};
  if (tcgetattr(port.Fd, &tio) != 0) return;
  cfsetispeed(&tio, SpeedOf(line));
  cfsetospeed(&tio, SpeedOf(line));
  // The old size, parity and stop bits must go first, or they would mix with the new ones.
  tio.c_cflag &= ~tcflag_t(CSIZE | PARENB | PARODD | CSTOPB);
  static const tcflag_t sizes[] = {CS5, CS6, CS7, CS8};
  tio.c_cflag |= sizes[line & 3];
  // Codes 0 and 2 both mean no parity. With 23h the size bits are 3 (CS8), the parity code is 0
  // and bit 2 is clear: 8N1.
  switch ((line >> 3) & 3) {
    case 1: tio.c_cflag |= PARENB | PARODD; break;
    case 3: tio.c_cflag |= PARENB; break;
    default: break;
  }
  if (line & 0x04) tio.c_cflag |= CSTOPB;
  tcsetattr(port.Fd, TCSANOW, &tio);
  Log("line %02X", unsigned(line));
}

void FossilEmulator::SetDtr(Port& port, bool on) {
  int bits = TIOCM_DTR;
  // A pty has no modem lines; the call fails there and nothing changes.
  ioctl(port.Fd, on ? TIOCMBIS : TIOCMBIC, &bits);
  Log("dtr %s", on ? "on" : "off");
}

void FossilEmulator::SetFlow(Port& port, uint8_t flags) {
  struct termios tio {};
  if (tcgetattr(port.Fd, &tio) != 0) return;
  // The flags replace the earlier setting: 09h turns on XON/XOFF both ways and turns RTS/CTS off,
  // and 0 turns everything off.
  tio.c_iflag &= ~tcflag_t(IXON | IXOFF);
  tio.c_cflag &= ~tcflag_t(CRTSCTS);
  if (flags & 0x01) tio.c_iflag |= IXON;
  if (flags & 0x08) tio.c_iflag |= IXOFF;
  if (flags & 0x02) tio.c_cflag |= CRTSCTS;
  tcsetattr(port.Fd, TCSANOW, &tio);
  Log("flow %02X", unsigned(flags));
}

bool FossilEmulator::Carrier(Port& port) {
  if (port.HungUp) return false;
  int lines = 0;
  if (ioctl(port.Fd, TIOCMGET, &lines) == 0) return (lines & TIOCM_CAR) != 0;
  // A pty: the caller is there while the other side is open.
  struct pollfd p {
    port.Fd, POLLIN, 0
  };
  // The zero timeout makes this a mere look at the descriptor, without waiting.
  if (poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR))) port.HungUp = true;
  return !port.HungUp;
}

// Line status goes in the high byte, modem status in the low one: with carrier and both queues
// empty the answer is 6088h, and with input waiting 6188h.
uint16_t FossilEmulator::Status(Port& port) {
  Pump(port);
  uint16_t line = 0;
  if (!port.In.empty()) line |= 0x01;
  if (port.Out.size() < OutputBufferSize) line |= 0x20;
  if (port.Out.empty()) line |= 0x40;
  // Bit 3 of the modem status is always set in a FOSSIL's answer.
  uint16_t modem = 0x08;
  if (Carrier(port)) modem |= 0x80;
  return uint16_t(line << 8 | modem);
}

void FossilEmulator::Pump(Port& port) {
  if (port.HungUp) return;
  uint8_t chunk[512];
  while (port.In.size() < InputBufferSize) {
    // Reading no more than the room left keeps In within its limit; what does not fit waits in the
    // tty.
    std::size_t room = InputBufferSize - port.In.size();
    ssize_t got = read(port.Fd, chunk, room < sizeof chunk ? room : sizeof chunk);
    if (got > 0) {
      port.In.insert(port.In.end(), chunk, chunk + got);
      continue;
    }
    if (got < 0 && (errno == EAGAIN || errno == EINTR)) break;
    // A pty whose other side closed reads EIO; nothing more will come.
    if (got < 0 && errno == EIO) port.HungUp = true;
    break;
  }
  while (!port.Out.empty() && !port.HungUp) {
    std::size_t n = 0;
    // A deque is not contiguous, so the bytes are copied out before the write.
    for (auto it = port.Out.begin(); it != port.Out.end() && n < sizeof chunk; ++it)
      chunk[n++] = *it;
    ssize_t put = write(port.Fd, chunk, n);
    if (put > 0) {
      // Just the bytes the tty took are dropped; after a short write the rest keep their order.
      port.Out.erase(port.Out.begin(), port.Out.begin() + put);
      continue;
    }
    if (put < 0 && errno == EIO) port.HungUp = true;
    break;
  }
}

void FossilEmulator::Wait(Port* port, int milliseconds) {
  // Polling a hung-up descriptor would return at once and make the callers' loops spin, so the
  // time is slept away. The nanosecond field requires milliseconds to stay below 1000.
  if (port == nullptr || port->HungUp) {
    struct timespec pause {
      0, long(milliseconds) * 1000000L
    };
    nanosleep(&pause, nullptr);
    return;
  }
  short events = POLLIN;
  // Asked for just when output is queued; a writable tty would otherwise end each wait
  // immediately.
  if (!port->Out.empty()) events |= POLLOUT;
  struct pollfd p {
    port->Fd, events, 0
  };
  poll(&p, 1, milliseconds);
  Pump(*port);
}

void FossilEmulator::Idle(int milliseconds) {
  for (auto& entry : ports_) Pump(*entry.second);
  // All ports have been pumped by now, but the wait watches the lowest-numbered one alone.
  Wait(ports_.empty() ? nullptr : ports_.begin()->second.get(), milliseconds);
}

void FossilEmulator::ReadBlock(Port& port, Registers& regs) {
  Pump(port);
  std::size_t n = regs.CX < port.In.size() ? regs.CX : port.In.size();
  uint8_t* destination = machine_.Resolve(FarPointer{regs.ES, regs.DI}, n);
  // With no memory to write to, the bytes stay queued and AX reports 0.
  if (destination == nullptr) n = 0;
  for (std::size_t i = 0; i < n; ++i) {
    destination[i] = port.In.front();
    port.In.pop_front();
  }
  regs.AX = uint16_t(n);
}

void FossilEmulator::WriteBlock(Port& port, Registers& regs) {
  Pump(port);
  std::size_t room = OutputBufferSize - port.Out.size();
  // Takes what fits: CX = 5000 with an empty queue accepts 4096, and the door must offer the rest
  // again. Pumping beforehand makes room, pumping afterwards starts sending at once. AX counts
  // bytes queued, not bytes sent.
  std::size_t n = regs.CX < room ? regs.CX : room;
  const uint8_t* source = machine_.Resolve(FarPointer{regs.ES, regs.DI}, n);
  if (source == nullptr) n = 0;
  port.Out.insert(port.Out.end(), source, source + n);
  Pump(port);
  regs.AX = uint16_t(n);
}

void FossilEmulator::Info(Port* port, Registers& regs) {
  if (port) Pump(*port);
  uint8_t info[kInfoBlockSize] = {};
  PutWord(info + 0, kInfoBlockSize);
  info[2] = kRevision;
  info[3] = 0;
  PutWord(info + 4, ident_.Offset);
  PutWord(info + 6, ident_.Segment);
  PutWord(info + 8, uint16_t(InputBufferSize));
  PutWord(info + 10, uint16_t(port ? InputBufferSize - port->In.size() : InputBufferSize));
  PutWord(info + 12, uint16_t(OutputBufferSize));
  PutWord(info + 14, uint16_t(port ? OutputBufferSize - port->Out.size() : OutputBufferSize));
  info[16] = 80;
  info[17] = 25;
  // The FOSSIL speed code of 38400 bps, 8N1.
  info[18] = 0x23;
  // A caller with a smaller buffer gets the front part of the block: CX = 10 copies 10 bytes and
  // returns 10.
  std::size_t n = regs.CX < kInfoBlockSize ? regs.CX : kInfoBlockSize;
  if (!machine_.WriteMemory(FarPointer{regs.ES, regs.DI}, info, n)) n = 0;
  regs.AX = uint16_t(n);
}

}  // namespace slangor::platform
