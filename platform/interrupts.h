// The real-mode machine of the DOS deliverable: software interrupts issued
// with a register set, and memory addressed by segment and offset (the BIOS
// data area, the colour text screen, and the door's own buffers handed to a
// driver as far pointers). The logic above it is what a DOS build runs; on
// this machine an emulation answers (platform/emulated/).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace slangor::platform {

struct Registers {
  uint16_t AX = 0, BX = 0, CX = 0, DX = 0, BP = 0, SI = 0, DI = 0, DS = 0, ES = 0, Flags = 0;

  uint8_t AH() const { return uint8_t(AX >> 8); }
  uint8_t AL() const { return uint8_t(AX); }
  void SetAH(uint8_t v) { AX = uint16_t((AX & 0x00FF) | (v << 8)); }
  void SetAL(uint8_t v) { AX = uint16_t((AX & 0xFF00) | v); }
};

struct FarPointer {
  uint16_t Segment = 0;
  uint16_t Offset = 0;
  bool IsNull() const { return Segment == 0 && Offset == 0; }
  uint32_t Packed() const { return uint32_t(Segment) << 16 | Offset; }
  static FarPointer FromPacked(uint32_t v) { return FarPointer{uint16_t(v >> 16), uint16_t(v)}; }
};

// Set in Flags by a DOS service that failed; AX then holds the error code.
constexpr uint16_t CarryFlag = 0x0001;

constexpr FarPointer BiosTickCount{0x0040, 0x006C};
constexpr uint16_t ColourTextSegment = 0xB800;
constexpr std::size_t ColourTextBytes = 4000;
// Ticks from one midnight to the next; the BIOS count starts again at 0.
constexpr uint32_t TicksPerDay = 0x1800B0;

class RealModeMachine {
 public:
  virtual ~RealModeMachine() = default;

  // Issues software interrupt number with the registers; they come back as
  // the handler left them.
  virtual void Interrupt(uint8_t number, Registers& regs) = 0;
  // A processor of the 80386 class or later (the time-slice release of the
  // delay needs one).
  virtual bool Is386OrLater() { return true; }
  // Exchanges the interrupt vectors the program's runtime took over at its
  // start with the values they had before. Called before a program is
  // executed, so that it finds the vectors as DOS left them and not handlers
  // of a program that is not running, and again after it, to take them back.
  virtual void SwapVectors() = 0;

  // Copies bytes from or to machine memory; false when some byte of the
  // range is not addressable.
  virtual bool ReadMemory(FarPointer at, void* destination, std::size_t length);
  virtual bool WriteMemory(FarPointer at, const void* source, std::size_t length);

  // Makes a block of the program's memory addressable as a far pointer until
  // it is unmapped. A DOS build has the address already; the emulation
  // hands out a segment of its own for each block.
  FarPointer Map(const void* block, std::size_t length);
  void Unmap(FarPointer pointer);
  // The program memory behind a mapped range, or null.
  uint8_t* Resolve(FarPointer at, std::size_t length);

 private:
  struct Mapping {
    uint8_t* Block = nullptr;
    std::size_t Length = 0;
  };
  static constexpr uint16_t kFirstMappedSegment = 0x1000;
  std::vector<Mapping> mappings_;
};

// The machine the door's DOS services go to; none until one is installed.
void InstallMachine(RealModeMachine* machine);
RealModeMachine& ActiveMachine();
bool HasMachine();

void CallInterrupt(uint8_t number, Registers& regs);
uint8_t ReadMachineByte(FarPointer at);
uint32_t ReadMachineDword(FarPointer at);
bool WriteMachineBytes(FarPointer at, const void* source, std::size_t length);
bool ReadMachineBytes(FarPointer at, void* destination, std::size_t length);

// A block of the door's memory mapped for as long as the object lives.
class MappedBlock {
 public:
  MappedBlock(const void* block, std::size_t length)
      : pointer_(ActiveMachine().Map(block, length)) {}
  ~MappedBlock() { ActiveMachine().Unmap(pointer_); }
  MappedBlock(const MappedBlock&) = delete;
  MappedBlock& operator=(const MappedBlock&) = delete;
  FarPointer Pointer() const { return pointer_; }

 private:
  FarPointer pointer_;
};

}  // namespace slangor::platform
