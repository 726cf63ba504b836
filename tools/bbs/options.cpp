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
  // An empty text has to be caught here: strtol would return 0 with end at the terminating NUL, so
  // "--port=" would pass as port 0.
  if (text == nullptr || *text == '\0') return false;
  // strtol sets errno on overflow but never clears it, so an ERANGE left from an earlier call
  // would get a good number refused.
  errno = 0;
  char* end = nullptr;
  long value = std::strtol(text, &end, 10);
  // For "80x" end stops at the x, so the text is refused. out is written only past this line and
  // keeps its default on failure; the cast below is lossless as long as low and high fit an int,
  // as they do for every caller here.
  if (errno != 0 || *end != '\0' || value < low || value > high) return false;
  out = static_cast<int>(value);
  return true;
}

// The option's value as a number in [low, high]; problem says what is wrong
// with it otherwise, as "bad port: 12x".
bool Number(const std::string& value, long low, long high, int& out, const char* what,
            std::string& problem) {
  if (ParseInt(value.c_str(), low, high, out)) return true;
  problem = std::string("bad ") + what + ": " + value;
  return false;
}

// One option of the command line: how it is written, what the usage says of
// it, and what it sets. The parser knows no option but these, and the usage
// names every one of them, so neither can take an option the other lacks.
struct OptionRule {
  const char* name;
  const char* alias;     // another spelling, or nullptr
  const char* argument;  // the value's name in the usage; nullptr: takes none
  bool required;         // shown without brackets in the synopsis
  const char* help;
  // Takes the value (empty for an option without one); false with problem
  // set when it is refused. nullptr: the option asks for the usage.
  bool (*set)(const std::string& value, Options& options, std::string& problem);
};

const OptionRule kOptionRules[] = {
    {"--door", nullptr, "PATH", true, "the door program (required)",
     [](const std::string& v, Options& o, std::string&) {
       o.door = v;
       return true;
     }},
    {"--port", nullptr, "N", false, "port to listen on, 0 picks a free one (default 2323)",
     [](const std::string& v, Options& o, std::string& problem) {
       return Number(v, 0, 65535, o.port, "port", problem);
     }},
    {"--bind", nullptr, "ADDRESS", false, "address to listen on (default 127.0.0.1, loopback only)",
     [](const std::string& v, Options& o, std::string&) {
       o.bind = v;
       return true;
     }},
    {"--node-dir", nullptr, "DIR", false, "where the node folders go (default /tmp/slangor-bbs)",
     [](const std::string& v, Options& o, std::string&) {
       o.nodeDir = v;
       return true;
     }},
    {"--minutes", nullptr, "N", false, "minutes left for the caller (default 60)",
     [](const std::string& v, Options& o, std::string& problem) {
       return Number(v, 0, INT_MAX, o.minutes, "minutes", problem);
     }},
    {"--name", nullptr, "TEXT", false, "the caller's full name (default \"Test Caller\")",
     [](const std::string& v, Options& o, std::string&) {
       o.name = v;
       return true;
     }},
    {"--alias", nullptr, "TEXT", false, "the caller's handle (default \"tester\")",
     [](const std::string& v, Options& o, std::string&) {
       o.alias = v;
       return true;
     }},
    {"--emulation", nullptr, "N", false, "0 = ASCII, 1 = ANSI, ... (default 1)",
     [](const std::string& v, Options& o, std::string& problem) {
       return Number(v, 0, 255, o.emulation, "emulation", problem);
     }},
    {"--once", nullptr, nullptr, false, "serve one caller, then exit with the door's exit code",
     [](const std::string&, Options& o, std::string&) {
       o.once = true;
       return true;
     }},
    {"--nodes", nullptr, "N", false,
     "serve up to N callers at once (default 1); with more than one, the doors run without a "
     "local console",
     [](const std::string& v, Options& o, std::string& problem) {
       return Number(v, 1, 1000, o.nodes, "nodes", problem);
     }},
    {"--no-negotiation", nullptr, nullptr, false, "start the door without negotiating first",
     [](const std::string&, Options& o, std::string&) {
       o.negotiate = false;
       return true;
     }},
    {"--farewell", nullptr, "TEXT", false,
     "the line sent to the caller after the door (default \"Back at the test BBS. Goodbye!\")",
     [](const std::string& v, Options& o, std::string&) {
       o.farewell = v;
       return true;
     }},
    {"--log", nullptr, "FILE", false, "also append the log lines to FILE",
     [](const std::string& v, Options& o, std::string&) {
       o.logPath = v;
       return true;
     }},
    {"--charset", nullptr, "SET", false,
     "the caller's character set, given to the door as SLANGOR_CHARSET: cp437, utf8 or auto "
     "(default: the BBS's own environment, unchanged)",
     [](const std::string& v, Options& o, std::string& problem) {
       if (v != "cp437" && v != "utf8" && v != "auto") {
         problem = "bad charset: " + v;
         return false;
       }
       o.charset = v;
       return true;
     }},
    {"--web", nullptr, "PORT", false,
     "also serve a web page with a terminal on PORT (0 picks a free one): each browser on it is "
     "a caller, whose door runs in UTF-8 (SLANGOR_CHARSET=utf8); callers beyond --nodes are "
     "told all nodes are busy",
     [](const std::string& v, Options& o, std::string& problem) {
       return Number(v, 0, 65535, o.webPort, "web port", problem);
     }},
    {"--web-bind", nullptr, "ADDRESS", false,
     "address the web page listens on (default 127.0.0.1, loopback only)",
     [](const std::string& v, Options& o, std::string& problem) {
       if (v.empty()) {
         problem = "--web-bind may not be empty";
         return false;
       }
       o.webBind = v;
       return true;
     }},
    {"--web-host", nullptr, "NAME", false,
     "a name the page is served under besides the address it listens on and localhost "
     "(repeatable); a request for any other name is refused (421)",
     [](const std::string& v, Options& o, std::string& problem) {
       std::string name;
       if (!NormalHostName(v, name)) {
         problem = "bad web host name: " + v;
         return false;
       }
       o.webHosts.push_back(name);
       return true;
     }},
    {"--web-direct", nullptr, nullptr, false,
     "hand each browser's own connection to its door once the WebSocket handshake is done; the "
     "door speaks WebSocket on it (SLANGOR_CONNECTION=websocket), with no relay between them "
     "(needs --web)",
     [](const std::string&, Options& o, std::string&) {
       o.webDirect = true;
       return true;
     }},
    {"--no-telnet", nullptr, nullptr, false, "no telnet listener: web callers only (needs --web)",
     [](const std::string&, Options& o, std::string&) {
       o.telnet = false;
       return true;
     }},
    {"--help", "-h", nullptr, false, "show this text and exit", nullptr},
};

// The rule written as arg, or nullptr.
const OptionRule* RuleNamed(const std::string& arg) {
  for (const OptionRule& rule : kOptionRules)
    if (arg == rule.name || (rule.alias != nullptr && arg == rule.alias)) return &rule;
  return nullptr;
}

// No line of the usage is wider than a terminal.
const size_t kUsageWidth = 79;

// Words laid out in lines no wider than kUsageWidth, the first starting at
// firstColumn, each line after it indented by indent columns.
std::string Wrapped(const std::vector<std::string>& words, size_t firstColumn, size_t indent) {
  std::string text;
  size_t column = firstColumn;
  bool lineStarted = false;
  for (const std::string& word : words) {
    if (lineStarted && column + 1 + word.size() > kUsageWidth) {
      text += "\n" + std::string(indent, ' ');
      column = indent;
      lineStarted = false;
    }
    if (lineStarted) {
      text += ' ';
      ++column;
    }
    text += word;
    column += word.size();
    lineStarted = true;
  }
  return text;
}

std::vector<std::string> Words(const std::string& text) {
  std::vector<std::string> words;
  std::string::size_type at = 0;
  while (at < text.size()) {
    std::string::size_type end = text.find(' ', at);
    if (end == std::string::npos) end = text.size();
    if (end > at) words.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return words;
}

std::string Spelled(const OptionRule& rule) {
  return std::string(rule.name) + (rule.argument ? std::string(" ") + rule.argument : "");
}

// Starts from a fresh result, so options read before the mistake are dropped and the caller gets
// the defaults beside the problem.
ParsedArguments Bad(const std::string& problem) {
  ParsedArguments result;
  result.outcome = ParsedArguments::Outcome::kBad;
  result.problem = problem;
  return result;
}

}  // namespace

std::string UsageText() {
  const std::string start = std::string("usage: ") + kProgram + " ";
  std::vector<std::string> synopsis;
  for (const OptionRule& rule : kOptionRules)
    synopsis.push_back(rule.required ? Spelled(rule) : "[" + Spelled(rule) + "]");
  std::string usage = start + Wrapped(synopsis, start.size(), 7) + "\n";
  usage +=
      "\n"
      "Answers telnet callers and starts the door for each with\n"
      "DIR/nodeN/door32.sys as its one argument (N counts the callers from 1);\n"
      "the door inherits the socket. At login it asks the caller's client for\n"
      "character mode (WILL ECHO, WILL SUPPRESS-GO-AHEAD) first. With --web,\n"
      "browsers call too: http://ADDRESS:PORT/ shows a terminal whose WebSocket\n"
      "is the caller's line, relayed to the door as a telnet connection.\n"
      "\n";
  // Each option's help starts in this column, or on the next line when the
  // option itself reaches it.
  const size_t helpColumn = 19;
  for (const OptionRule& rule : kOptionRules) {
    std::string line = "  " + Spelled(rule);
    if (rule.alias != nullptr) line += std::string(", ") + rule.alias;
    if (line.size() + 1 > helpColumn) {
      line += "\n" + std::string(helpColumn, ' ');
    } else {
      line += std::string(helpColumn - line.size(), ' ');
    }
    usage += line + Wrapped(Words(rule.help), helpColumn, helpColumn) + "\n";
  }
  return usage;
}

ParsedArguments ParseArguments(const std::vector<std::string>& arguments) {
  ParsedArguments result;
  Options& options = result.options;
  std::vector<std::string> given;
  for (size_t i = 0; i < arguments.size(); ++i) {
    std::string arg = arguments[i];
    const OptionRule* rule = RuleNamed(arg);
    if (rule != nullptr && rule->set == nullptr) {
      result.outcome = ParsedArguments::Outcome::kHelp;
      return result;
    }
    std::string value;
    if (rule == nullptr || rule->argument != nullptr) {
      // An option that takes a value is written either as "--opt value" or
      // "--opt=value".
      std::string::size_type equals = arg.find('=');
      if (arg.compare(0, 2, "--") == 0 && equals != std::string::npos) {
        value = arg.substr(equals + 1);
        arg.resize(equals);
      } else {
        if (i + 1 >= arguments.size()) return Bad("option " + arg + " needs a value");
        value = arguments[++i];
      }
      rule = RuleNamed(arg);
      if (rule == nullptr || rule->argument == nullptr) return Bad("unknown option: " + arg);
    }
    std::string problem;
    if (!rule->set(value, options, problem)) return Bad(problem);
    given.push_back(rule->name);
  }
  auto wasGiven = [&given](const char* name) {
    for (const std::string& g : given)
      if (g == name) return true;
    return false;
  };
  if (!wasGiven("--door") || options.door.empty()) return Bad("--door PATH is required");
  if (options.nodeDir.empty()) return Bad("--node-dir may not be empty");
  if (!FitsOnALine(options.name) || !FitsOnALine(options.alias))
    return Bad("--name and --alias must fit on one line");
  if (!FitsOnALine(options.farewell)) return Bad("--farewell must fit on one line");
  if (options.once && options.nodes > 1) return Bad("--once serves one caller: no --nodes");
  // Either would leave a BBS that never hears the caller it was set up for.
  if (wasGiven("--web-bind") && options.webPort < 0) return Bad("--web-bind needs --web PORT");
  if (wasGiven("--web-host") && options.webPort < 0) return Bad("--web-host needs --web PORT");
  if (!options.telnet && options.webPort < 0) return Bad("--no-telnet needs --web PORT");
  if (options.webDirect && options.webPort < 0) return Bad("--web-direct needs --web PORT");
  return result;
}

}  // namespace bbs
