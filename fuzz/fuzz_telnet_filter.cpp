// Feeds arbitrary receives, cut at arbitrary places, through the telnet
// filter, and checks that how the stream is cut never changes the result.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "comm/telnet.h"

using namespace slangor;

static std::vector<uint8_t> Filter(const uint8_t* data, std::size_t size, std::size_t cut) {
  TelnetFilterState state;
  std::vector<uint8_t> out(size), replies;
  auto reply = [&](uint8_t command, uint8_t option) {
    replies.push_back(command);
    replies.push_back(option);
  };
  int32_t first = TelnetFilterBytes(state, data, int32_t(cut), out.data(), reply);
  int32_t second =
      TelnetFilterBytes(state, data + cut, int32_t(size - cut), out.data() + first, reply);
  out.resize(std::size_t(first + second));
  out.insert(out.end(), replies.begin(), replies.end());
  return out;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  std::size_t cut = data[0] % size;
  if (Filter(data + 1, size - 1, 0) != Filter(data + 1, size - 1, cut > size - 1 ? size - 1 : cut))
    std::abort();
  return 0;
}
