#include "bbs/web_routes.h"

#include <arpa/inet.h>

#include <cctype>
#include <cstring>

namespace bbs {
namespace {

char Lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

bool EqualNoCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Lower(a[i]) != Lower(b[i])) return false;
  return true;
}

std::string Lowered(std::string text) {
  for (char& c : text) c = Lower(c);
  return text;
}

std::string Trimmed(const std::string& text) {
  size_t start = text.find_first_not_of(" \t");
  if (start == std::string::npos) return std::string();
  size_t end = text.find_last_not_of(" \t");
  return text.substr(start, end - start + 1);
}

// A Host field's value as its host part and its port ("" when it has
// none); false when it is no host[:port] at all.
bool SplitHost(const std::string& value, std::string& name, std::string& port) {
  size_t end;
  if (!value.empty() && value[0] == '[') {
    end = value.find(']');
    if (end == std::string::npos) return false;
    ++end;
  } else {
    end = value.find(':');
    if (end == std::string::npos) end = value.size();
  }
  name = value.substr(0, end);
  port.clear();
  if (name.empty()) return false;
  if (end == value.size()) return true;
  if (value[end] != ':') return false;
  port = value.substr(end + 1);
  if (port.empty() || port.size() > 5) return false;
  for (char c : port)
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

// The address of a bracketed IPv6 host part.
bool Ipv6Literal(const std::string& name, in6_addr& address) {
  if (name.size() < 3 || name.front() != '[' || name.back() != ']') return false;
  return inet_pton(AF_INET6, name.substr(1, name.size() - 2).c_str(), &address) == 1;
}

bool SameHostName(const std::string& a, const std::string& b) {
  in6_addr first, second;
  // One address has many spellings ([::1], [0:0::1]).
  if (Ipv6Literal(a, first) && Ipv6Literal(b, second))
    return std::memcmp(&first, &second, sizeof first) == 0;
  return EqualNoCase(a, b);
}

bool IsLoopbackLiteral(const std::string& name) {
  in_addr v4;
  if (inet_pton(AF_INET, name.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6;
  if (!Ipv6Literal(name, v6)) return false;
  if (IN6_IS_ADDR_LOOPBACK(&v6)) return true;
  return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127;
}

bool IsWildcard(const std::string& name) {
  in_addr v4;
  if (inet_pton(AF_INET, name.c_str(), &v4) == 1) return v4.s_addr == htonl(INADDR_ANY);
  in6_addr v6;
  return Ipv6Literal(name, v6) && IN6_IS_ADDR_UNSPECIFIED(&v6);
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
  // Browsers open a WebSocket to any address a page asks for, with the
  // page's cookies and from behind the sysop's firewall: a page of some
  // other site would otherwise call the door in the name of whoever views
  // it. Browsers always say where the page came from; a client that is no
  // browser says nothing, and stands for no one but itself. (Host names
  // this server already, so an Origin equal to it does too.)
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
  const std::string scheme = "http://";
  if (origin.size() <= scheme.size() || !EqualNoCase(origin.substr(0, scheme.size()), scheme))
    return false;
  const std::string authority = origin.substr(scheme.size());
  // An origin is a scheme, a host and a port, never a path; "null" (a file
  // or a sandboxed page) has none of them.
  if (authority.find('/') != std::string::npos) return false;
  return EqualNoCase(authority, Trimmed(host));
}

WebNames ServedNames(const std::string& bound, const std::vector<std::string>& sysopNames) {
  WebNames names;
  std::string address, port;
  if (SplitHost(bound, address, port) && !port.empty()) {
    names.port = std::stoi(port);
    if (IsWildcard(address)) {
      names.anyLoopback = true;
    } else {
      names.hosts.push_back(Lowered(address));
    }
  }
  names.hosts.push_back("localhost");
  names.hosts.insert(names.hosts.end(), sysopNames.begin(), sysopNames.end());
  return names;
}

bool HostAllowed(const std::string& host, const WebNames& names) {
  std::string name, port;
  if (!SplitHost(Trimmed(host), name, port)) return false;
  if (!port.empty() && std::stoi(port) != names.port) return false;
  if (names.anyLoopback && IsLoopbackLiteral(name)) return true;
  for (const std::string& allowed : names.hosts)
    if (SameHostName(name, allowed)) return true;
  return false;
}

bool NormalHostName(const std::string& text, std::string& normal) {
  std::string bare = text;
  if (bare.size() >= 2 && bare.front() == '[' && bare.back() == ']')
    bare = bare.substr(1, bare.size() - 2);
  in6_addr v6;
  if (bare.find(':') != std::string::npos) {
    if (inet_pton(AF_INET6, bare.c_str(), &v6) != 1) return false;
    normal = "[" + Lowered(bare) + "]";
    return true;
  }
  if (bare != text || bare.empty() || bare.size() > 253) return false;
  for (char c : bare)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '.' && c != '_')
      return false;
  normal = Lowered(bare);
  return true;
}

bool GoodWebSocketKey(const std::string& key) {
  const std::string trimmed = Trimmed(key);
  // 16 bytes are 22 base64 digits and two pad characters.
  if (trimmed.size() != 24 || trimmed.compare(22, 2, "==") != 0) return false;
  for (size_t i = 0; i < 22; ++i)
    if (!IsBase64(trimmed[i])) return false;
  return true;
}

WebAnswer Route(const WebRequest& request, const WebAssets& assets, const WebNames& names) {
  // Two Hosts could name two servers, and which one a proxy or the browser
  // took is anyone's guess.
  if (request.hostRepeated) return Refuse(400, "The request has more than one Host.");
  if (request.host.empty()) return Refuse(400, "The request has no Host.");
  // The page too: a page of another site under a name pointed here could
  // read it as its own.
  if (!HostAllowed(request.host, names))
    return Refuse(421, "This BBS does not answer to that name.");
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
