// Runs a fuzz target over the files it is given (or the files of the folders
// it is given), once each, for compilers without libFuzzer: the corpus and
// every input a finding left behind are replayed by the ordinary test run.
#include <dirent.h>
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size);

namespace {

bool RunFile(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  std::vector<uint8_t> bytes;
  uint8_t area[4096];
  std::size_t n;
  while ((n = std::fread(area, 1, sizeof area, f)) > 0) bytes.insert(bytes.end(), area, area + n);
  std::fclose(f);
  LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
  return true;
}

int RunPath(const std::string& path) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) return -1;
  if (!S_ISDIR(info.st_mode)) return RunFile(path) ? 1 : -1;
  DIR* dir = opendir(path.c_str());
  if (!dir) return -1;
  int count = 0;
  while (dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    if (!RunFile(path + "/" + name)) {
      closedir(dir);
      return -1;
    }
    ++count;
  }
  closedir(dir);
  return count;
}

}  // namespace

int main(int argc, char** argv) {
  int total = 0;
  for (int i = 1; i < argc; ++i) {
    const int count = RunPath(argv[i]);
    if (count < 0) {
      std::fprintf(stderr, "cannot read %s\n", argv[i]);
      return 1;
    }
    total += count;
  }
  std::printf("%d inputs ran\n", total);
  // A corpus that went missing would pass without running anything.
  return total > 0 ? 0 : 1;
}
