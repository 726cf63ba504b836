// The DOS services of the DOS deliverable on this machine: interrupts 14h
// (the FOSSIL emulator), 15h, 21h, 28h and 2Fh as far as the door asks them
// (21h/4B00h runs the named program through the platform's process layer on
// the door's terminal), the interrupt vector table at 0000:0000,
// the BIOS tick count at 0040:006Ch (about 18.2 ticks a second from the
// monotonic clock, counted from local midnight and wrapping there), and the
// colour text screen at B800h, which is the active console's screen model.
//
// The multitasker it reports is SLANGOR_DOS_MULTITASKER ("none", "os2",
// "windows" or "desqview"; none when unset) unless set by SetMultitasker.
// Giving time away (interrupt 28h, the releases of 2Fh and 15h) lets the
// FOSSIL emulator move bytes for a millisecond.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/emulated/fossil_emulator.h"
#include "platform/interrupts.h"

namespace slangor::platform {

enum class EmulatedMultitasker { None, Os2, Windows, Desqview };

class EmulatedDosMachine : public RealModeMachine {
 public:
  EmulatedDosMachine();

  void Interrupt(uint8_t number, Registers& regs) override;
  void SwapVectors() override;
  bool ReadMemory(FarPointer at, void* destination, std::size_t length) override;
  bool WriteMemory(FarPointer at, const void* source, std::size_t length) override;

  void SetMultitasker(EmulatedMultitasker kind) { multitasker_ = kind; }
  EmulatedMultitasker Multitasker() const { return multitasker_; }
  // Milliseconds since local midnight; the tick count follows it.
  void SetDayClock(std::function<uint64_t()> dayMilliseconds) {
    dayMs_ = std::move(dayMilliseconds);
  }
  uint32_t TickCount() const;
  FossilEmulator& Fossil() { return fossil_; }
  // True while the vectors the runtime took over hold their earlier values.
  bool VectorsGivenBack() const { return vectorsGivenBack_; }
  // Whether the vectors were given back when the last program was executed.
  bool LastExecutionHadVectorsGivenBack() const { return lastExecutionGivenBack_; }

  static EmulatedMultitasker MultitaskerNamed(const std::string& name);

 private:
  void Dos(Registers& regs);
  void Execute(Registers& regs);
  bool ReadPath(FarPointer at, std::string& path);
  void Multiplex(Registers& regs);
  void Bios15(Registers& regs);
  bool ReadByte(uint32_t linear, uint8_t& value);
  bool WriteByte(uint32_t linear, uint8_t value);

  EmulatedMultitasker multitasker_ = EmulatedMultitasker::None;
  std::function<uint64_t()> dayMs_;
  FossilEmulator fossil_;
  // Far pointers, packed segment:offset, as the table at 0000:0000 holds them.
  std::array<uint32_t, 256> vectors_{};
  std::array<uint32_t, 256> earlierVectors_{};
  bool vectorsGivenBack_ = false;
  bool lastExecutionGivenBack_ = false;
};

}  // namespace slangor::platform
