// Feeds arbitrary bytes through the WebSocket frame reader, cut into
// receives at arbitrary places, and checks that how the stream is cut never
// changes the caller's bytes or the events, that the bytes never outgrow
// what came in, that nothing follows a close or a failure, and that a ping's
// payload is never longer than a control frame's may be.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "comm/websocket.h"

using namespace slangor;

namespace {

struct Result : WebSocketPeerEvents {
  void Ping(const uint8_t* payload, int32_t n) override {
    if (n < 0 || n > WebSocketControlLimit || ended) std::abort();
    events.push_back('p');
    events.append(reinterpret_cast<const char*>(payload), std::size_t(n));
  }
  void Closed(uint16_t code) override {
    if (ended) std::abort();
    ended = true;
    events += "c" + std::to_string(code);
  }
  void Failed(const char* why) override {
    if (ended) std::abort();
    ended = true;
    events += std::string("f") + why;
  }

  std::vector<uint8_t> data;
  std::string events;
  bool ended = false;
};

bool Same(const Result& a, const Result& b) { return a.data == b.data && a.events == b.events; }

// cuts[i] is the length of receive i; what is left over is the last receive.
void Read(const uint8_t* data, std::size_t size, const std::vector<std::size_t>& cuts,
          Result& result) {
  WebSocketReadState state;
  std::size_t at = 0;
  auto receive = [&](std::size_t n) {
    // In place, as the channel reads its staging area.
    std::vector<uint8_t> area(data + at, data + at + n);
    const bool endedBefore = result.ended;
    const int32_t got = WebSocketReadBytes(state, area.data(), int32_t(n), area.data(), result);
    if (got < 0 || std::size_t(got) > n) std::abort();
    if (endedBefore && got != 0) std::abort();
    result.data.insert(result.data.end(), area.begin(), area.begin() + got);
    at += n;
  };
  for (std::size_t cut : cuts) receive(cut < size - at ? cut : size - at);
  receive(size - at);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  // The first byte says how many cuts, the next ones their lengths.
  if (size < 1) return 0;
  const std::size_t cutCount = data[0] % 8;
  if (size < 1 + cutCount) return 0;
  const std::vector<std::size_t> cuts(data + 1, data + 1 + cutCount);
  const uint8_t* stream = data + 1 + cutCount;
  const std::size_t length = size - 1 - cutCount;

  Result whole, cut, single;
  Read(stream, length, {}, whole);
  Read(stream, length, cuts, cut);
  if (!Same(whole, cut)) std::abort();
  Read(stream, length, std::vector<std::size_t>(length, 1), single);
  if (!Same(whole, single)) std::abort();
  return 0;
}
