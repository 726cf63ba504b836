// What the web gateway answers a browser's request with, decided from the
// request's line and headers alone (no socket in it). The page and its
// assets are the only files; /door is the WebSocket a caller calls on; and
// only a request that names this server in its Host is answered at all.

#ifndef SLANGOR_TOOLS_BBS_WEB_ROUTES_H
#define SLANGOR_TOOLS_BBS_WEB_ROUTES_H

#include <string>
#include <vector>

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
  bool hostRepeated = false;  // more than one Host field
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

// The names the gateway answers for. A page of any site becomes a caller
// of the door once the site's name is pointed at this machine (DNS
// rebinding): the browser then takes the BBS for that site, and the page's
// requests, its WebSocket too, carry the site's name as their Host and
// Origin. So a request is answered only when its Host names this server.
struct WebNames {
  int port = 0;  // the port the page is served on
  // Host parts as a Host field writes them, lower case, an IPv6 address in
  // brackets: the address listened on, localhost, and the sysop's names.
  std::vector<std::string> hosts;
  // Listening on every address, where no one address names the server:
  // any loopback address does (127.0.0.0/8, [::1]).
  bool anyLoopback = false;
};

// The names of a server listening on bound, an address and port as
// AddressText writes them ("127.0.0.1:8023", "[::]:8023"), with the names
// the sysop gave (each as NormalHostName makes it).
WebNames ServedNames(const std::string& bound, const std::vector<std::string>& sysopNames);

// A Host field's value names the server: its host part is one of names
// (letters in any case, an IPv6 address by its value), and its port, when
// it has one, is the port served.
bool HostAllowed(const std::string& host, const WebNames& names);

// A host name as the sysop may give it (letters, digits, '-', '.', '_'), an
// IPv4 address, or an IPv6 address with or without its brackets: the form
// a Host field writes it in, lower case and an IPv6 address in brackets.
// false for anything else (a port, a path, a blank).
bool NormalHostName(const std::string& text, std::string& normal);

WebAnswer Route(const WebRequest& request, const WebAssets& assets, const WebNames& names);

// Origin is http:// and Host's host and port (ASCII letters in any case):
// the page that opens the WebSocket came from this very server, which
// serves no https.
bool SameOrigin(const std::string& origin, const std::string& host);

// Sec-WebSocket-Key is the base64 form of 16 bytes.
bool GoodWebSocketKey(const std::string& key);

// A comma-separated header's tokens include token, in any case.
bool HasToken(const std::string& list, const std::string& token);

}  // namespace bbs

#endif
