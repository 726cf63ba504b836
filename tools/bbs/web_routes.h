// What the web gateway answers a browser's request with, decided from the
// request's line and headers alone (no socket in it). The page and its
// assets are the only files; /door is the WebSocket a caller calls on.

#ifndef SLANGOR_TOOLS_BBS_WEB_ROUTES_H
#define SLANGOR_TOOLS_BBS_WEB_ROUTES_H

#include <string>

#include "bbs/web_assets.h"

namespace bbs {

// The path browsers open the caller's WebSocket on.
inline const char* const kDoorPath = "/door";

// The parts of a request the answer depends on. A header the request did
// not have is empty; one it had more than once is the list of its values,
// comma-separated, as HTTP joins them.
struct WebRequest {
  std::string method;  // "GET"
  std::string target;  // "/assets/xterm.js?v=1"
  int version = 11;    // 10 for HTTP/1.0, 11 for HTTP/1.1
  std::string host;
  bool hasOrigin = false;
  std::string origin;
  std::string connection;
  std::string upgrade;
  bool hasKey = false;
  std::string key;  // Sec-WebSocket-Key
  std::string webSocketVersion;
  // Bytes came after the request before it was answered: a WebSocket
  // client may not send frames before the handshake's answer.
  bool bytesAfter = false;
};

struct WebAnswer {
  enum class Kind {
    kAsset,    // asset, 200
    kUpgrade,  // the handshake for a caller
    kRefuse,   // status with why as its text, then the connection closes
  };
  Kind kind = Kind::kRefuse;
  int status = 0;
  const char* why = "";
  const WebAsset* asset = nullptr;
};

WebAnswer Route(const WebRequest& request, const WebAssets& assets);

// Origin's host and port are Host's (ASCII letters in any case): the page
// that opens the WebSocket came from this very server.
bool SameOrigin(const std::string& origin, const std::string& host);

// Sec-WebSocket-Key is the base64 form of 16 bytes.
bool GoodWebSocketKey(const std::string& key);

// A comma-separated header's tokens include token, in any case.
bool HasToken(const std::string& list, const std::string& token);

}  // namespace bbs

#endif
