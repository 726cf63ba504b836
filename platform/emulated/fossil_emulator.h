// A FOSSIL driver for the DOS deliverable on this machine: interrupt 14h
// served over POSIX ttys. Each port has input and output buffers of its own,
// filled and drained whenever the door calls the driver or gives time away
// (there are no hardware interrupts to do it in between). Carrier is the
// modem's DCD line; on a pty, whether the other side is still open.
//
// Ports are mapped to devices by the environment: SLANGOR_FOSSIL_COMn names
// the device of COMn (driver port n - 1); unset, COMn is /dev/ttyS(n-1); set
// to the empty text, the port has no device. A port without an openable
// device does not answer function 04h, as when no driver is loaded.
// SLANGOR_FOSSIL_LOG names a file that gets one line per control call
// (initialise, deinitialise, line, DTR, purges, flow control).
#pragma once

#include <cstdint>
#include <cstdio>
#include <deque>
#include <map>
#include <memory>
#include <string>

#include "platform/interrupts.h"

namespace slangor::platform {

class FossilEmulator {
 public:
  static constexpr std::size_t InputBufferSize = 4096;
  static constexpr std::size_t OutputBufferSize = 4096;

  explicit FossilEmulator(RealModeMachine& machine);
  ~FossilEmulator();
  FossilEmulator(const FossilEmulator&) = delete;
  FossilEmulator& operator=(const FossilEmulator&) = delete;

  void Service(Registers& regs);
  // Moves bytes between the buffers and the devices, waiting at most
  // milliseconds for one to become ready: what the driver does while the
  // door gives its time away.
  void Idle(int milliseconds);

  // The device of a driver port ("" for none); the environment's by default.
  void MapPort(uint16_t port, const std::string& device);
  std::string DeviceOf(uint16_t port) const;

 private:
  struct Port {
    int Fd = -1;
    bool HungUp = false;
    std::deque<uint8_t> In;
    std::deque<uint8_t> Out;
  };

  void Initialise(uint16_t port, Registers& regs);
  void Deinitialise(uint16_t port);
  void SetLine(Port& port, uint8_t line);
  void SetDtr(Port& port, bool on);
  void SetFlow(Port& port, uint8_t flags);
  uint16_t Status(Port& port);
  bool Carrier(Port& port);
  void Pump(Port& port);
  void Wait(Port* port, int milliseconds);
  void ReadBlock(Port& port, Registers& regs);
  void WriteBlock(Port& port, Registers& regs);
  void Info(Port* port, Registers& regs);
  void Log(const char* format, ...);

  RealModeMachine& machine_;
  std::map<uint16_t, std::unique_ptr<Port>> ports_;
  std::map<uint16_t, std::string> mapped_;
  FarPointer ident_;
  std::FILE* log_ = nullptr;
};

}  // namespace slangor::platform
