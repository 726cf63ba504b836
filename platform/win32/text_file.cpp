// Text files opened and read with the Win32 file calls.
#include "platform/win32/win32.h"

#include "platform/sockets.h"
#include "platform/text_file.h"

namespace slangor::platform {

TextFile::~TextFile() { Close(); }

bool TextFile::Open(const std::string& path) {
  Close();
  failed_ = false;
  atEnd_ = false;
  pos_ = len_ = 0;
  // Shared for reading and writing: the BBS may still hold its drop file open.
  HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  openFailure_.clear();
  if (file == INVALID_HANDLE_VALUE) {
    openFailure_ = SystemErrorText(int32_t(GetLastError())).str();
    return false;
  }
  // Only files on a disk go on: a device (CON, COM1) or a pipe could hold a
  // read for ever. A directory does not open without backup semantics.
  if (GetFileType(file) != FILE_TYPE_DISK) {
    openFailure_ = "not a file on a disk";
    CloseHandle(file);
    return false;
  }
  handle_ = IntFromHandle(file);
  return true;
}

bool TextFile::Fill() {
  if (handle_ < 0 || atEnd_ || failed_) return false;
  DWORD got = 0;
  if (!ReadFile(HandleFromInt(handle_), buffer_, sizeof buffer_, &got, nullptr)) {
    failed_ = true;
    return false;
  }
  if (got == 0) {
    atEnd_ = true;
    return false;
  }
  pos_ = 0;
  len_ = got;
  return true;
}

bool TextFile::Close() {
  if (handle_ < 0) return true;
  const BOOL closed = CloseHandle(HandleFromInt(handle_));
  handle_ = -1;
  return closed != FALSE;
}

}  // namespace slangor::platform
