// Feeds arbitrary bytes through the telnet filter, cut into receives at
// arbitrary places, and checks that how the stream is cut never changes the
// data or the answers, that the data never outgrows what came in, and that a
// peer never gets more answers than the bound allows.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "comm/telnet.h"

using namespace slangor;

namespace {

struct Result {
  std::vector<uint8_t> data;
  std::vector<uint8_t> replies;
  bool operator!=(const Result& other) const {
    return data != other.data || replies != other.replies;
  }
};

// cuts[i] is the length of receive i; what is left over is the last receive.
Result Filter(const uint8_t* data, std::size_t size, const std::vector<std::size_t>& cuts) {
  TelnetFilterState state;
  Result result;
  result.data.resize(size);
  auto reply = [&](uint8_t command, uint8_t option) {
    result.replies.push_back(command);
    result.replies.push_back(option);
  };
  std::size_t at = 0;
  int32_t kept = 0;
  auto receive = [&](std::size_t n) {
    // In place, as the channel filters its staging area.
    std::vector<uint8_t> area(data + at, data + at + n);
    const int32_t got = TelnetFilterBytes(state, area.data(), int32_t(n), area.data(), reply);
    if (got < 0 || std::size_t(got) > n) std::abort();
    std::copy(area.begin(), area.begin() + got, result.data.begin() + kept);
    kept += got;
    at += n;
  };
  for (std::size_t cut : cuts) {
    const std::size_t n = cut < size - at ? cut : size - at;
    receive(n);
  }
  receive(size - at);
  result.data.resize(std::size_t(kept));
  return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  // The first byte says how many cuts, the next ones their lengths.
  if (size < 1) return 0;
  std::size_t cutCount = data[0] % 8;
  if (size < 1 + cutCount) return 0;
  std::vector<std::size_t> cuts(data + 1, data + 1 + cutCount);
  const uint8_t* stream = data + 1 + cutCount;
  const std::size_t length = size - 1 - cutCount;

  const Result whole = Filter(stream, length, {});
  if (Filter(stream, length, cuts) != whole) std::abort();
  std::vector<std::size_t> single(length, 1);
  if (Filter(stream, length, single) != whole) std::abort();

  // Two bytes per reply; at most the bound per option.
  unsigned perOption[256] = {};
  for (std::size_t i = 0; i + 1 < whole.replies.size(); i += 2)
    if (++perOption[whole.replies[i + 1]] > TelnetAnswersPerOption) std::abort();
  return 0;
}
