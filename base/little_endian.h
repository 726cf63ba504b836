// Words and double words as the PC keeps them, low byte first: in the DOS
// machine's memory, in FOSSIL information blocks and in the OS/2 program's
// device-control packets alike.
#pragma once

#include <cstdint>

namespace slangor {

inline void PutLittleEndian(uint8_t* at, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) at[i] = uint8_t(value >> (8 * i));
}

inline uint32_t GetLittleEndian(const uint8_t* at, int bytes) {
  uint32_t value = 0;
  for (int i = bytes - 1; i >= 0; --i) value = value << 8 | at[i];
  return value;
}

inline void PutWord(uint8_t* at, uint16_t value) { PutLittleEndian(at, value, 2); }
inline uint16_t GetWord(const uint8_t* at) { return uint16_t(GetLittleEndian(at, 2)); }
inline void PutDword(uint8_t* at, uint32_t value) { PutLittleEndian(at, value, 4); }
inline uint32_t GetDword(const uint8_t* at) { return GetLittleEndian(at, 4); }

}  // namespace slangor
