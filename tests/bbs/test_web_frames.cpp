/*
 * Compares WebSocket frames and a caller's last line byte for byte with what bbs/web_frames.h
 * builds, above all where the length form changes.
 */
#include "bbs/web_frames.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Takes numbers so that zero bytes and values above 127 can be written plainly.
std::string Bytes(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) s += static_cast<char>(v);
  return s;
}

TEST(WebFrames, BinaryFramesTakeTheShortestLengthForm) {
  const struct {
    size_t length;
    // Up to 125 the length is in the second byte; 126 announces two length bytes and 127 eight,
    // highest first, so 65536 ends in 1, 0, 0.
    std::string header;
  } cases[] = {
      {0, Bytes({0x82, 0})},
      {125, Bytes({0x82, 125})},
      {126, Bytes({0x82, 126, 0, 126})},
      {65535, Bytes({0x82, 126, 0xFF, 0xFF})},
      {65536, Bytes({0x82, 127, 0, 0, 0, 0, 0, 1, 0, 0})},
  };
  for (const auto& c : cases) {
    const std::string payload(c.length, 'x');
    EXPECT_EQ(bbs::WebSocketBinaryFrame(payload), c.header + payload) << c.length;
  }
}

TEST(WebFrames, ACloseHoldsItsCodeAndAReasonThatFitsAControlFrame) {
  EXPECT_EQ(bbs::WebSocketCloseFrame(bbs::kNormalClosure, "bye"),
            Bytes({0x88, 5, 0x03, 0xE8}) + "bye");
  const std::string closed = bbs::WebSocketCloseFrame(bbs::kTryAgainLater, std::string(300, 'r'));
  // The code takes 2 of the 125 payload bytes, leaving 123 of the 300 for the reason.
  ASSERT_EQ(closed.size(), 2u + 125u);
  EXPECT_EQ(closed.substr(0, 4), Bytes({0x88, 125, 0x03, 0xF5}));
}

TEST(WebFrames, ALastLineIsTheLineOnTelnetAndAFrameThenTheCloseOnAWebSocket) {
  EXPECT_EQ(bbs::LastLineBytes("Bye", false, bbs::kNormalClosure, "ended"), "Bye\r\n");
  EXPECT_EQ(bbs::LastLineBytes("Bye", true, bbs::kTryAgainLater, "busy"),
            Bytes({0x82, 5}) + "Bye\r\n" + Bytes({0x88, 6, 0x03, 0xF5}) + "busy");
}

}  // namespace
