#include "bbs/options.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "bbs/door32_sys.h"
#include "bbs/program.h"
#include "bbs/web_routes.h"

namespace bbs {
namespace {

// strtol's rules (leading blanks and a sign allowed), but the whole text must
// be the number, and a value out of range is refused rather than clipped.
bool ParseInt(const char* text, long low, long high, int& out) {
  if (text == nullptr || *text == '\0') return false;
  errno = 0;
  char* end = nullptr;
  long value = std::strtol(text, &end, 10);
  if (errno != 0 || *end != '\0' || value < low || value > high) return false;
  out = static_cast<int>(value);
  return true;
}

ParsedArguments Bad(const std::string& problem) {
  ParsedArguments result;
  result.outcome = ParsedArguments::Outcome::kBad;
  result.problem = problem;
  return result;
}

}  // namespace

std::string UsageText() {
  const std::string program = kProgram;
  return "usage: " + program +
         " --door PATH [--port N] [--bind ADDRESS] [--node-dir DIR]\n"
         "       [--minutes N] [--name \"Full Name\"] [--alias HANDLE] [--emulation N]\n"
         "       [--once] [--nodes N] [--no-negotiation] [--farewell TEXT] [--log FILE]\n"
         "       [--charset cp437|utf8|auto] [--web PORT] [--web-bind ADDRESS]\n"
         "       [--web-host NAME] [--no-telnet]\n"
         "\n"
         "Answers telnet callers and starts the door for each with\n"
         "DIR/nodeN/door32.sys as its one argument (N counts the callers from 1);\n"
         "the door inherits the socket. At login it asks the caller's client for\n"
         "character mode (WILL ECHO, WILL SUPPRESS-GO-AHEAD) first. With --web,\n"
         "browsers call too: http://ADDRESS:PORT/ shows a terminal whose WebSocket\n"
         "is the caller's line, relayed to the door as a telnet connection.\n"
         "\n"
         "  --door PATH      the door program (required)\n"
         "  --port N         port to listen on, 0 picks a free one (default 2323)\n"
         "  --bind ADDRESS   address to listen on (default 127.0.0.1, loopback only)\n"
         "  --node-dir DIR   where the node folders go (default /tmp/slangor-bbs)\n"
         "  --minutes N      minutes left for the caller (default 60)\n"
         "  --name TEXT      the caller's full name (default \"Test Caller\")\n"
         "  --alias TEXT     the caller's handle (default \"tester\")\n"
         "  --emulation N    0 = ASCII, 1 = ANSI, ... (default 1)\n"
         "  --once           serve one caller, then exit with the door's exit code\n"
         "  --nodes N        serve up to N callers at once (default 1); with more\n"
         "                   than one, the doors run without a local console\n"
         "  --no-negotiation start the door without negotiating first\n"
         "  --farewell TEXT  the line sent to the caller after the door (default\n"
         "                   \"Back at the test BBS. Goodbye!\")\n"
         "  --log FILE       also append the log lines to FILE\n"
         "  --charset SET    the caller's character set, given to the door as\n"
         "                   SLANGOR_CHARSET: cp437, utf8 or auto (default: the\n"
         "                   BBS's own environment, unchanged)\n"
         "  --web PORT       also serve a web page with a terminal on PORT (0 picks a\n"
         "                   free one): each browser on it is a caller, whose door\n"
         "                   runs in UTF-8 (SLANGOR_CHARSET=utf8); callers beyond\n"
         "                   --nodes are told all nodes are busy\n"
         "  --web-bind ADDRESS\n"
         "                   address the web page listens on (default 127.0.0.1,\n"
         "                   loopback only)\n"
         "  --web-host NAME  a name the page is served under besides the address it\n"
         "                   listens on and localhost (repeatable); a request for\n"
         "                   any other name is refused (421)\n"
         "  --no-telnet      no telnet listener: web callers only (needs --web)\n";
}

ParsedArguments ParseArguments(const std::vector<std::string>& arguments) {
  ParsedArguments result;
  Options& options = result.options;
  bool haveDoor = false;
  bool haveWebBind = false;
  bool haveWebHost = false;
  for (size_t i = 0; i < arguments.size(); ++i) {
    std::string arg = arguments[i];
    if (arg == "--help" || arg == "-h") {
      result.outcome = ParsedArguments::Outcome::kHelp;
      return result;
    }
    if (arg == "--once") {
      options.once = true;
      continue;
    }
    if (arg == "--no-negotiation") {
      options.negotiate = false;
      continue;
    }
    if (arg == "--no-telnet") {
      options.telnet = false;
      continue;
    }
    // Every other option takes a value, written either as "--opt value" or "--opt=value".
    std::string value;
    std::string::size_type equals = arg.find('=');
    if (arg.compare(0, 2, "--") == 0 && equals != std::string::npos) {
      value = arg.substr(equals + 1);
      arg.resize(equals);
    } else {
      if (i + 1 >= arguments.size()) return Bad("option " + arg + " needs a value");
      value = arguments[++i];
    }
    if (arg == "--door") {
      options.door = value;
      haveDoor = true;
    } else if (arg == "--port") {
      if (!ParseInt(value.c_str(), 0, 65535, options.port)) return Bad("bad port: " + value);
    } else if (arg == "--bind") {
      options.bind = value;
    } else if (arg == "--node-dir") {
      options.nodeDir = value;
    } else if (arg == "--minutes") {
      if (!ParseInt(value.c_str(), 0, INT_MAX, options.minutes))
        return Bad("bad minutes: " + value);
    } else if (arg == "--name") {
      options.name = value;
    } else if (arg == "--alias") {
      options.alias = value;
    } else if (arg == "--emulation") {
      if (!ParseInt(value.c_str(), 0, 255, options.emulation))
        return Bad("bad emulation: " + value);
    } else if (arg == "--nodes") {
      if (!ParseInt(value.c_str(), 1, 1000, options.nodes)) return Bad("bad nodes: " + value);
    } else if (arg == "--farewell") {
      options.farewell = value;
    } else if (arg == "--log") {
      options.logPath = value;
    } else if (arg == "--web") {
      if (!ParseInt(value.c_str(), 0, 65535, options.webPort)) return Bad("bad web port: " + value);
    } else if (arg == "--web-bind") {
      if (value.empty()) return Bad("--web-bind may not be empty");
      options.webBind = value;
      haveWebBind = true;
    } else if (arg == "--web-host") {
      std::string name;
      if (!NormalHostName(value, name)) return Bad("bad web host name: " + value);
      options.webHosts.push_back(name);
      haveWebHost = true;
    } else if (arg == "--charset") {
      if (value != "cp437" && value != "utf8" && value != "auto")
        return Bad("bad charset: " + value);
      options.charset = value;
    } else {
      return Bad("unknown option: " + arg);
    }
  }
  if (!haveDoor || options.door.empty()) return Bad("--door PATH is required");
  if (options.nodeDir.empty()) return Bad("--node-dir may not be empty");
  if (!FitsOnALine(options.name) || !FitsOnALine(options.alias))
    return Bad("--name and --alias must fit on one line");
  if (!FitsOnALine(options.farewell)) return Bad("--farewell must fit on one line");
  if (options.once && options.nodes > 1) return Bad("--once serves one caller: no --nodes");
  // Either would leave a BBS that never hears the caller it was set up for.
  if (haveWebBind && options.webPort < 0) return Bad("--web-bind needs --web PORT");
  if (haveWebHost && options.webPort < 0) return Bad("--web-host needs --web PORT");
  if (!options.telnet && options.webPort < 0) return Bad("--no-telnet needs --web PORT");
  return result;
}

}  // namespace bbs
