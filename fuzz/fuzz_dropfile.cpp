// Reads arbitrary bytes as each kind of drop file.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "door/dropfiles.h"

using namespace slangor;

// The process id in the path keeps parallel fuzzing processes off each other's file; "wb" empties
// it for each input.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  static const std::string path = "/tmp/slangor-fuzz-drop-" + std::to_string(getpid());
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);
  for (DropFileKind kind : {DropFileKind::Door32Sys, DropFileKind::DoorSys, DropFileKind::ChainTxt,
                            DropFileKind::Dorinfo}) {
    const DropFileReading read = ReadDropFile(kind, path);
    // Result is not consulted, so a failed reading must keep both names within 30 characters too.
    if (read.Caller.RealName.size() > 30 || read.Caller.Alias.size() > 30) __builtin_trap();
  }
  return 0;
}
