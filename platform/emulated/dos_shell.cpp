#include "platform/emulated/dos_shell.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/interrupts.h"
#include "platform/process.h"

namespace slangor::platform {

namespace {

// An unopened FCB: the default drive and a blank name.
constexpr uint8_t kBlankFcb[16] = {0, ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
constexpr std::size_t kParameterBlockBytes = 14;

void PutWord(uint8_t* at, uint16_t value) {
  at[0] = uint8_t(value);
  at[1] = uint8_t(value >> 8);
}

void PutFarPointer(uint8_t* at, FarPointer pointer) {
  PutWord(at, pointer.Offset);
  PutWord(at + 2, pointer.Segment);
}

// DOS load and execute of the program at path, with no arguments and a copy
// of the door's environment. The runtime's vectors are given back around the
// call: the program would otherwise run with handlers of the door that
// expect the door's own state. A program that cannot start comes back at
// once with the carry set; there is nothing more to do about it.
void ExecuteThroughDos(const std::string& path) {
  if (path.empty()) return;
  std::string name = path;
  name.push_back('\0');
  uint8_t tail[] = {0x00, 0x0D};
  uint8_t fcb1[sizeof kBlankFcb], fcb2[sizeof kBlankFcb];
  std::copy(kBlankFcb, kBlankFcb + sizeof kBlankFcb, fcb1);
  std::copy(kBlankFcb, kBlankFcb + sizeof kBlankFcb, fcb2);
  MappedBlock nameBlock(name.data(), name.size());
  MappedBlock tailBlock(tail, sizeof tail);
  MappedBlock fcb1Block(fcb1, sizeof fcb1);
  MappedBlock fcb2Block(fcb2, sizeof fcb2);
  uint8_t parameters[kParameterBlockBytes];
  PutWord(parameters, 0);  // environment segment 0: the door's own
  PutFarPointer(parameters + 2, tailBlock.Pointer());
  PutFarPointer(parameters + 6, fcb1Block.Pointer());
  PutFarPointer(parameters + 10, fcb2Block.Pointer());
  MappedBlock parameterBlock(parameters, sizeof parameters);

  Registers regs;
  regs.AX = 0x4B00;
  regs.DS = nameBlock.Pointer().Segment;
  regs.DX = nameBlock.Pointer().Offset;
  regs.ES = parameterBlock.Pointer().Segment;
  regs.BX = parameterBlock.Pointer().Offset;
  ActiveMachine().SwapVectors();
  CallInterrupt(0x21, regs);
  ActiveMachine().SwapVectors();
}

}  // namespace

void RunShellThroughDos(std::optional<int> /*callerHandle*/) {
  ExecuteThroughDos(GetEnvironment("COMSPEC"));
}

}  // namespace slangor::platform
