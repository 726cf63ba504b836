// The Windows headers as the Win32 platform layer takes them: WinSock 1.1
// (winsock.h, wsock32), and without the macros that would rename the
// platform interface's own operations.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <winsock.h>

#include <cstdint>

namespace slangor::platform {

// Kernel handles are 32-bit values (also for 64-bit processes), so the
// interfaces carry them as int.
inline HANDLE HandleFromInt(int value) {
  return reinterpret_cast<HANDLE>(static_cast<intptr_t>(value));
}
inline int IntFromHandle(HANDLE handle) {
  return static_cast<int>(reinterpret_cast<intptr_t>(handle));
}

}  // namespace slangor::platform
