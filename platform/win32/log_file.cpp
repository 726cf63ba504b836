/*
 * Keeps one log handle for the whole process: opening sets it, appending writes through it,
 * closing clears it, and an append with no log open does nothing. The time stamp and process
 * number are independent of that handle.
 */
#include "platform/log_file.h"

#include <cstdio>

#include "platform/win32/win32.h"

namespace slangor::platform {

namespace {

HANDLE logHandle = INVALID_HANDLE_VALUE;

}  // namespace

bool OpenLogFile(const std::string& path) {
  // The old log goes first, so a failed open leaves no log at all.
  CloseLogFile();
  // Appending only, shared: the doors of the other nodes write it too.
  HANDLE file = CreateFileA(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  if (GetFileType(file) != FILE_TYPE_DISK) {
    CloseHandle(file);
    return false;
  }
  // RunProgramAndWait starts its child with handle inheritance on; without this the child would
  // hold the log open too.
  SetHandleInformation(file, HANDLE_FLAG_INHERIT, 0);
  logHandle = file;
  return true;
}

void AppendLogLine(const std::string& line) {
  if (logHandle == INVALID_HANDLE_VALUE) return;
  // Text and line end go out in one write, so that another node's line cannot land between them.
  const std::string whole = line + "\r\n";
  DWORD written = 0;
  WriteFile(logHandle, whole.data(), DWORD(whole.size()), &written, nullptr);
}

void CloseLogFile() {
  if (logHandle != INVALID_HANDLE_VALUE) CloseHandle(logHandle);
  logHandle = INVALID_HANDLE_VALUE;
}

std::string LocalTimeStamp() {
  SYSTEMTIME local;
  GetLocalTime(&local);
  TIME_ZONE_INFORMATION zone;
  const DWORD kind = GetTimeZoneInformation(&zone);
  // Zone bias -60 with daylight bias -60 gives -120, so the stamp ends in +02:00.
  long bias = zone.Bias;
  if (kind == TIME_ZONE_ID_DAYLIGHT) bias += zone.DaylightBias;
  if (kind == TIME_ZONE_ID_STANDARD) bias += zone.StandardBias;
  // The bias is UTC minus local time.
  const long offset = -bias;
  // The sign is printed separately, so the split works on the magnitude: -210 gives -03:30.
  const int minutes = int((offset < 0 ? -offset : offset) % (24L * 60));
  char text[48];
  std::snprintf(text, sizeof text, "%04u-%02u-%02uT%02u:%02u:%02u%c%02d:%02d",
                unsigned(local.wYear), unsigned(local.wMonth), unsigned(local.wDay),
                unsigned(local.wHour), unsigned(local.wMinute), unsigned(local.wSecond),
                offset < 0 ? '-' : '+', minutes / 60, minutes % 60);
  return text;
}

long ProcessId() { return long(GetCurrentProcessId()); }

}  // namespace slangor::platform
