/*
 * Emulates segment-and-offset addressing over the program's own memory and forwards the free
 * functions to one installed machine. Map gives a block a segment number, Resolve turns a far
 * pointer back into a plain one after a bounds check, and the default memory reads and writes go
 * through Resolve. The machine is held by pointer and not owned; apart from InstallMachine and
 * HasMachine, the free functions need one installed.
 */
#include "platform/interrupts.h"

#include <cstring>

#include "base/little_endian.h"

namespace slangor::platform {

namespace {
RealModeMachine* installed = nullptr;
}  // namespace

FarPointer RealModeMachine::Map(const void* block, std::size_t length) {
  // Segments are handed out again once unmapped, so a door that maps a block
  // for every driver call never runs out of them.
  Mapping mapping{static_cast<uint8_t*>(const_cast<void*>(block)), length};
  // A null Block marks a free slot. The slot's index sets the segment: slot 2 is 1002h.
  for (std::size_t i = 0; i < mappings_.size(); ++i)
    if (mappings_[i].Block == nullptr) {
      mappings_[i] = mapping;
      return FarPointer{uint16_t(kFirstMappedSegment + i), 0};
    }
  mappings_.push_back(mapping);
  return FarPointer{uint16_t(kFirstMappedSegment + mappings_.size() - 1), 0};
}

void RealModeMachine::Unmap(FarPointer pointer) {
  std::size_t index = std::size_t(pointer.Segment) - kFirstMappedSegment;
  if (pointer.Segment < kFirstMappedSegment || index >= mappings_.size()) return;
  // Only empty slots at the end are removed; one in the middle stays, because erasing it would
  // shift the segments of the blocks after it.
  mappings_[index] = Mapping();
  while (!mappings_.empty() && mappings_.back().Block == nullptr) mappings_.pop_back();
}

uint8_t* RealModeMachine::Resolve(FarPointer at, std::size_t length) {
  std::size_t index = std::size_t(at.Segment) - kFirstMappedSegment;
  if (at.Segment < kFirstMappedSegment || index >= mappings_.size()) return nullptr;
  const Mapping& mapping = mappings_[index];
  // Subtracting after the offset test avoids an overflowing sum. In a 10-byte block, offset 4
  // allows up to 6 bytes.
  if (mapping.Block == nullptr || at.Offset > mapping.Length || length > mapping.Length - at.Offset)
    return nullptr;
  return mapping.Block + at.Offset;
}

bool RealModeMachine::ReadMemory(FarPointer at, void* destination, std::size_t length) {
  uint8_t* source = Resolve(at, length);
  if (source == nullptr) return false;
  std::memcpy(destination, source, length);
  return true;
}

bool RealModeMachine::WriteMemory(FarPointer at, const void* source, std::size_t length) {
  uint8_t* destination = Resolve(at, length);
  if (destination == nullptr) return false;
  std::memcpy(destination, source, length);
  return true;
}

void InstallMachine(RealModeMachine* machine) { installed = machine; }
bool HasMachine() { return installed != nullptr; }
RealModeMachine& ActiveMachine() { return *installed; }

void CallInterrupt(uint8_t number, Registers& regs) { installed->Interrupt(number, regs); }

// An unaddressable byte reads as 0, since the failed read leaves value alone.
uint8_t ReadMachineByte(FarPointer at) {
  uint8_t value = 0;
  installed->ReadMemory(at, &value, 1);
  return value;
}

uint32_t ReadMachineDword(FarPointer at) {
  uint8_t bytes[4] = {0, 0, 0, 0};
  installed->ReadMemory(at, bytes, 4);
  return GetDword(bytes);
}

bool WriteMachineBytes(FarPointer at, const void* source, std::size_t length) {
  return installed->WriteMemory(at, source, length);
}

bool ReadMachineBytes(FarPointer at, void* destination, std::size_t length) {
  return installed->ReadMemory(at, destination, length);
}

}  // namespace slangor::platform
