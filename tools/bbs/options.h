// The BBS's command line: what it means, and the usage text that explains it.
// Parsing only decides; printing and leaving are main's, so every outcome can
// be checked without a process ending.

#ifndef SLANGOR_TOOLS_BBS_OPTIONS_H
#define SLANGOR_TOOLS_BBS_OPTIONS_H

#include <string>
#include <vector>

namespace bbs {

struct Options {
  std::string door;
  std::string bind = "127.0.0.1";
  int port = 2323;
  std::string nodeDir = "/tmp/slangor-bbs";
  int minutes = 60;
  std::string name = "Test Caller";
  std::string alias = "tester";
  int emulation = 1;
  // SLANGOR_CHARSET for the door: cp437, utf8 or auto; empty: the door
  // gets the BBS's own environment unchanged.
  std::string charset;
  bool once = false;
  bool negotiate = true;
  int nodes = 1;
  std::string farewell = "Back at the test BBS. Goodbye!";
  std::string logPath;
  // The web door: the port browsers reach the page and its WebSocket on
  // (-1: none), the address it listens on, and the names it is served
  // under besides that address and localhost (as a Host field writes
  // them: lower case, an IPv6 address in brackets).
  int webPort = -1;
  std::string webBind = "127.0.0.1";
  std::vector<std::string> webHosts;
  // --web-direct: each browser's own connection goes to its door, which
  // speaks WebSocket on it (SLANGOR_CONNECTION=websocket), instead of the
  // gateway relaying it as a telnet client.
  bool webDirect = false;
  // false with --no-telnet: web callers only.
  bool telnet = true;
};

struct ParsedArguments {
  enum class Outcome {
    kRun,   // options holds what to do
    kHelp,  // the usage was asked for: it goes to stdout, exit 0
    kBad,   // problem says why: it and the usage go to stderr, exit 2
  };
  Outcome outcome = Outcome::kRun;
  Options options;
  std::string problem;
};

// The arguments after the program's name. The first --help or mistake met
// from the left decides, as a reader of the command line would expect.
ParsedArguments ParseArguments(const std::vector<std::string>& arguments);

std::string UsageText();

}  // namespace bbs

#endif
