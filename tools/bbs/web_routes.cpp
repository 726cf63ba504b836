#include "bbs/web_routes.h"

#include <cctype>

namespace bbs {
namespace {

char Lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

bool EqualNoCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Lower(a[i]) != Lower(b[i])) return false;
  return true;
}

std::string Trimmed(const std::string& text) {
  size_t start = text.find_first_not_of(" \t");
  if (start == std::string::npos) return std::string();
  size_t end = text.find_last_not_of(" \t");
  return text.substr(start, end - start + 1);
}

bool IsBase64(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '/';
}

WebAnswer Refuse(int status, const char* why) {
  WebAnswer answer;
  answer.status = status;
  answer.why = why;
  return answer;
}

WebAnswer RouteUpgrade(const WebRequest& request) {
  if (!HasToken(request.upgrade, "websocket") || !HasToken(request.connection, "upgrade"))
    return Refuse(400, "This is the door's WebSocket: open / instead.");
  if (request.version != 11) return Refuse(400, "A WebSocket needs HTTP/1.1.");
  if (request.host.empty()) return Refuse(400, "The request has no Host.");
  // Browsers open a WebSocket to any address a page asks for, with the
  // page's cookies and from behind the sysop's firewall: a page of some
  // other site would otherwise call the door in the name of whoever views
  // it. Browsers always say where the page came from; a client that is no
  // browser says nothing, and stands for no one but itself.
  if (request.hasOrigin && !SameOrigin(request.origin, request.host))
    return Refuse(403, "Only this BBS's own page may call its door.");
  if (!request.hasKey || !GoodWebSocketKey(request.key))
    return Refuse(400, "Bad Sec-WebSocket-Key.");
  if (Trimmed(request.webSocketVersion) != "13")
    return Refuse(426, "Only WebSocket version 13 is spoken here.");
  if (request.bytesAfter) return Refuse(400, "Data came before the handshake's answer.");
  WebAnswer answer;
  answer.kind = WebAnswer::Kind::kUpgrade;
  answer.status = 101;
  return answer;
}

}  // namespace

bool HasToken(const std::string& list, const std::string& token) {
  size_t start = 0;
  while (start <= list.size()) {
    size_t comma = list.find(',', start);
    if (comma == std::string::npos) comma = list.size();
    if (EqualNoCase(Trimmed(list.substr(start, comma - start)), token)) return true;
    start = comma + 1;
  }
  return false;
}

bool SameOrigin(const std::string& origin, const std::string& host) {
  std::string authority;
  for (const char* scheme : {"http://", "https://"}) {
    const std::string prefix = scheme;
    if (origin.size() > prefix.size() && EqualNoCase(origin.substr(0, prefix.size()), prefix)) {
      authority = origin.substr(prefix.size());
      break;
    }
  }
  // An origin is a scheme, a host and a port, never a path; "null" (a file
  // or a sandboxed page) has none of them.
  if (authority.empty() || authority.find('/') != std::string::npos) return false;
  return EqualNoCase(authority, Trimmed(host));
}

bool GoodWebSocketKey(const std::string& key) {
  const std::string trimmed = Trimmed(key);
  // 16 bytes are 22 base64 digits and two pad characters.
  if (trimmed.size() != 24 || trimmed.compare(22, 2, "==") != 0) return false;
  for (size_t i = 0; i < 22; ++i)
    if (!IsBase64(trimmed[i])) return false;
  return true;
}

WebAnswer Route(const WebRequest& request, const WebAssets& assets) {
  if (request.method != "GET") return Refuse(405, "Only GET is answered here.");
  const std::string path = request.target.substr(0, request.target.find('?'));
  if (path == kDoorPath) return RouteUpgrade(request);
  const WebAsset* asset = assets.Find(path);
  if (asset == nullptr) return Refuse(404, "Not found.");
  WebAnswer answer;
  answer.kind = WebAnswer::Kind::kAsset;
  answer.status = 200;
  answer.asset = asset;
  return answer;
}

}  // namespace bbs
