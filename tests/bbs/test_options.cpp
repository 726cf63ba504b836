/*
 * Checks the BBS's command line: ParseArguments gets the arguments as a list of strings and
 * answers with an outcome, the options for a run or the text of the problem. The tests are mainly
 * tables of such lists, each with what should come of it, down to the exact wording of a refusal.
 * A missing door is itself a refusal, so WithDoor supplies one where the test is about something
 * else. The last two tests hold the usage text and the parser together, one from a written list of
 * options and one from the text itself.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "bbs/options.h"

namespace {

using bbs::Options;
using bbs::ParseArguments;
using bbs::ParsedArguments;
using Outcome = ParsedArguments::Outcome;
using Arguments = std::vector<std::string>;

// The arguments with the one a BBS cannot go without in front.
Arguments WithDoor(Arguments rest) {
  // The list came in by value, so the caller's own stays as it was and can still be used for a
  // label. WithDoor({"--port", "1"}) gives four arguments, the door's two first.
  rest.insert(rest.begin(), {"--door", "/bin/door"});
  return rest;
}

TEST(OptionsParse, DefaultsAreTheDocumentedOnes) {
  ParsedArguments parsed = ParseArguments(WithDoor({}));
  ASSERT_EQ(parsed.outcome, Outcome::kRun) << parsed.problem;
  const Options& o = parsed.options;
  EXPECT_EQ(o.door, "/bin/door");
  EXPECT_EQ(o.bind, "127.0.0.1");
  EXPECT_EQ(o.port, 2323);
  EXPECT_EQ(o.nodeDir, "/tmp/slangor-bbs");
  EXPECT_EQ(o.minutes, 60);
  EXPECT_EQ(o.name, "Test Caller");
  EXPECT_EQ(o.alias, "tester");
  EXPECT_EQ(o.emulation, 1);
  EXPECT_FALSE(o.once);
  EXPECT_TRUE(o.negotiate);
  EXPECT_EQ(o.nodes, 1);
  EXPECT_EQ(o.farewell, "Back at the test BBS. Goodbye!");
  // Empty strings stand for an option that was not given. For the charset nothing else can produce
  // one, since --charset= is refused.
  EXPECT_EQ(o.logPath, "");
  EXPECT_EQ(o.charset, "");
  // Zero is a port that --web accepts, so "no web door" needs a value outside the range.
  EXPECT_EQ(o.webPort, -1);
  EXPECT_EQ(o.webBind, "127.0.0.1");
  EXPECT_TRUE(o.webHosts.empty());
  EXPECT_TRUE(o.telnet);
  EXPECT_FALSE(o.webDirect);
}

// --web-bind, --no-telnet and --web-direct are refused without --web but may stand in front of it,
// so the parser can judge them only after the last argument. A typed -1 is refused as well, which
// keeps the default of -1 from being asked for by hand.
TEST(OptionsParse, TheWebDoorsOptions) {
  const struct {
    Arguments arguments;
    const char* problem;  // nullptr: accepted
    int webPort;
    const char* webBind;
    bool telnet;
    // The default lets the rows that do not use --web-direct leave this field out.
    bool webDirect = false;
  } cases[] = {
      {{"--web", "8080"}, nullptr, 8080, "127.0.0.1", true},
      {{"--web-direct", "--web", "8080"}, nullptr, 8080, "127.0.0.1", true, true},
      {{"--web-direct"}, "--web-direct needs --web PORT", 0, "", true},
      {{"--web=0"}, nullptr, 0, "127.0.0.1", true},
      {{"--web", "65535", "--web-bind", "::"}, nullptr, 65535, "::", true},
      // The order does not matter, only that the web door is asked for.
      {{"--web-bind=0.0.0.0", "--no-telnet", "--web", "80"}, nullptr, 80, "0.0.0.0", false},
      {{"--web", "65536"}, "bad web port: 65536", 0, "", true},
      {{"--web", "-1"}, "bad web port: -1", 0, "", true},
      {{"--web", "http"}, "bad web port: http", 0, "", true},
      {{"--web", ""}, "bad web port: ", 0, "", true},
      {{"--web"}, "option --web needs a value", 0, "", true},
      {{"--web", "1", "--web-bind", ""}, "--web-bind may not be empty", 0, "", true},
      {{"--web-bind", "::1"}, "--web-bind needs --web PORT", 0, "", true},
      {{"--no-telnet"}, "--no-telnet needs --web PORT", 0, "", true},
      {{"--no-telnet=yes", "--web", "1"}, "unknown option: --no-telnet", 0, "", true},
  };
  for (const auto& c : cases) {
    ParsedArguments parsed = ParseArguments(WithDoor(c.arguments));
    std::string label;
    // The label puts the row's arguments into a failure message, as the rows have no names.
    for (const std::string& a : c.arguments) label += a + " ";
    if (c.problem == nullptr) {
      // Stops here on a refusal, since the options of a refused command line say nothing worth
      // comparing.
      ASSERT_EQ(parsed.outcome, Outcome::kRun) << label << ": " << parsed.problem;
      EXPECT_EQ(parsed.options.webPort, c.webPort) << label;
      EXPECT_EQ(parsed.options.webBind, c.webBind) << label;
      EXPECT_EQ(parsed.options.telnet, c.telnet) << label;
      EXPECT_EQ(parsed.options.webDirect, c.webDirect) << label;
      // The telnet side stays as it was.
      EXPECT_EQ(parsed.options.port, 2323) << label;
      EXPECT_EQ(parsed.options.bind, "127.0.0.1") << label;
    } else {
      // For a refused row the port, address and flags in the table are only fillers and are not
      // looked at.
      EXPECT_EQ(parsed.outcome, Outcome::kBad) << label;
      EXPECT_EQ(parsed.problem, c.problem) << label;
    }
  }
}

// A name is stored as a Host header would carry it: upper case becomes lower case, and the IPv6
// address ::1 gets its brackets. Anything more than a host, such as a port or a scheme, is refused
// and not cut off, and the problem repeats the text as typed.
TEST(OptionsParse, TheWebDoorsNames) {
  const struct {
    Arguments arguments;
    const char* problem;  // nullptr: accepted
    std::vector<std::string> names;
  } cases[] = {
      {{"--web", "0", "--web-host", "BBS.example.org"}, nullptr, {"bbs.example.org"}},
      // Repeated, each is kept, in the form a browser's Host has them.
      {{"--web-host=bbs.example.org", "--web", "0", "--web-host", "::1", "--web-host",
        "192.168.1.5"},
       nullptr,
       {"bbs.example.org", "[::1]", "192.168.1.5"}},
      {{"--web", "0", "--web-host", "bbs.example.org:8023"},
       "bad web host name: bbs.example.org:8023",
       {}},
      {{"--web", "0", "--web-host", "http://bbs.example.org"},
       "bad web host name: http://bbs.example.org",
       {}},
      {{"--web", "0", "--web-host="}, "bad web host name: ", {}},
      {{"--web", "0", "--web-host"}, "option --web-host needs a value", {}},
      {{"--web-host", "bbs.example.org"}, "--web-host needs --web PORT", {}},
  };
  for (const auto& c : cases) {
    ParsedArguments parsed = ParseArguments(WithDoor(c.arguments));
    std::string label;
    for (const std::string& a : c.arguments) label += a + " ";
    if (c.problem == nullptr) {
      ASSERT_EQ(parsed.outcome, Outcome::kRun) << label << ": " << parsed.problem;
      // Compares the whole list, so the number of names and their order count too.
      EXPECT_EQ(parsed.options.webHosts, c.names) << label;
    } else {
      EXPECT_EQ(parsed.outcome, Outcome::kBad) << label;
      EXPECT_EQ(parsed.problem, c.problem) << label;
    }
  }
}

TEST(OptionsParse, TheCharsetIsOneTheDoorKnows) {
  const struct {
    const char* value;
    bool accepted;
  } cases[] = {{"cp437", true}, {"utf8", true}, {"auto", true},
               {"UTF8", false}, {"", false},    {"latin1", false}};
  for (const auto& c : cases) {
    // The joined spelling lets the empty value be given like the others. The names are matched
    // exactly, which is why UTF8 fails where utf8 passes.
    ParsedArguments parsed = ParseArguments(WithDoor({std::string("--charset=") + c.value}));
    EXPECT_EQ(parsed.outcome == Outcome::kRun, c.accepted) << c.value;
    if (c.accepted) {
      EXPECT_EQ(parsed.options.charset, c.value);
    } else {
      EXPECT_EQ(parsed.problem, std::string("bad charset: ") + c.value);
    }
  }
}

TEST(OptionsParse, EveryValueIsTakenInEitherSpelling) {
  // Each value differs from its default, so one that is dropped shows up below. Some also sit on
  // the edge of their range: 0 for the port and the minutes, 255 for the emulation, 1000 for the
  // nodes.
  const Arguments apart = {"--door",     "d",   "--port",      "0",     "--bind",          "::1",
                           "--node-dir", "n",   "--minutes",   "0",     "--name",          "A B",
                           "--alias",    "ab",  "--emulation", "255",   "--nodes",         "1000",
                           "--farewell", "Bye", "--log",       "l.txt", "--no-negotiation"};
  const Arguments joined = {"--door=d",     "--port=0",       "--bind=::1",  "--node-dir=n",
                            "--minutes=0",  "--name=A B",     "--alias=ab",  "--emulation=255",
                            "--nodes=1000", "--farewell=Bye", "--log=l.txt", "--no-negotiation"};
  // Both lists run through the same checks. They bring their own --door, so WithDoor is not
  // needed, and --no-negotiation looks alike in both because it takes no value.
  for (const Arguments& arguments : {apart, joined}) {
    ParsedArguments parsed = ParseArguments(arguments);
    ASSERT_EQ(parsed.outcome, Outcome::kRun) << parsed.problem;
    const Options& o = parsed.options;
    EXPECT_EQ(o.door, "d");
    EXPECT_EQ(o.port, 0);
    EXPECT_EQ(o.bind, "::1");
    EXPECT_EQ(o.nodeDir, "n");
    EXPECT_EQ(o.minutes, 0);
    EXPECT_EQ(o.name, "A B");
    EXPECT_EQ(o.alias, "ab");
    EXPECT_EQ(o.emulation, 255);
    EXPECT_EQ(o.nodes, 1000);
    EXPECT_EQ(o.farewell, "Bye");
    EXPECT_EQ(o.logPath, "l.txt");
    EXPECT_FALSE(o.negotiate);
  }
}

TEST(OptionsParse, AJoinedValueKeepsItsOwnEqualsSigns) {
  // The split is at the first equals sign: --farewell=a=b gives the value a=b. Nothing behind the
  // sign is a value too, an empty one, and it replaces the default name.
  ParsedArguments parsed = ParseArguments(WithDoor({"--farewell=a=b", "--name="}));
  ASSERT_EQ(parsed.outcome, Outcome::kRun) << parsed.problem;
  EXPECT_EQ(parsed.options.farewell, "a=b");
  EXPECT_EQ(parsed.options.name, "");
}

// A number must be read to its end and lie within its option's range. One that is too large is
// refused and not cut down to the limit: 2147483648 is one more than the minutes can hold, and
// twenty nines do not fit 64 bits either. "-0" passes because it is zero, while a trailing blank,
// as in "7 ", is text left over.
TEST(OptionsParse, NumbersAtTheEdgesOfTheirRanges) {
  const struct {
    Arguments arguments;
    bool accepted;
    const char* problem;  // when refused
  } cases[] = {
      {{"--port", "65535"}, true, ""},
      {{"--port", "65536"}, false, "bad port: 65536"},
      {{"--port", "-1"}, false, "bad port: -1"},
      {{"--port", "12x"}, false, "bad port: 12x"},
      {{"--port", ""}, false, "bad port: "},
      {{"--port", "0x50"}, false, "bad port: 0x50"},
      {{"--minutes", "2147483647"}, true, ""},
      {{"--minutes", "2147483648"}, false, "bad minutes: 2147483648"},
      {{"--minutes", "99999999999999999999"}, false, "bad minutes: 99999999999999999999"},
      {{"--minutes", "-1"}, false, "bad minutes: -1"},
      {{"--minutes", "1.5"}, false, "bad minutes: 1.5"},
      {{"--emulation", "256"}, false, "bad emulation: 256"},
      {{"--emulation", "-0"}, true, ""},
      {{"--nodes", "0"}, false, "bad nodes: 0"},
      {{"--nodes", "1001"}, false, "bad nodes: 1001"},
      {{"--nodes", "7 "}, false, "bad nodes: 7 "},
      // strtol's leading blanks and plus sign pass, as they always have.
      {{"--nodes", " +7"}, true, ""},
  };
  for (const auto& c : cases) {
    ParsedArguments parsed = ParseArguments(WithDoor(c.arguments));
    // Takes the first two arguments without a check, so each row in the table needs both an option
    // and its value.
    const std::string label = c.arguments[0] + " '" + c.arguments[1] + "'";
    if (c.accepted) {
      EXPECT_EQ(parsed.outcome, Outcome::kRun) << label << ": " << parsed.problem;
    } else {
      EXPECT_EQ(parsed.outcome, Outcome::kBad) << label;
      EXPECT_EQ(parsed.problem, c.problem) << label;
    }
  }
  // The table tells only whether a number is accepted; these two check that the right one arrives.
  EXPECT_EQ(ParseArguments(WithDoor({"--minutes", "2147483647"})).options.minutes, 2147483647);
  EXPECT_EQ(ParseArguments(WithDoor({"--nodes", " +7"})).options.nodes, 7);
}

// The rows here are whole command lines, so that some can lack the door. An argument that is not a
// known flag is first taken for an option with a value, so --frobnicate alone is told that it
// needs one and is called unknown only when a value is there. A flag with a value joined to it,
// such as --once=yes, is unknown too. An empty door counts as none.
TEST(OptionsParse, CommandLinesThatAreRefused) {
  const struct {
    Arguments arguments;
    const char* problem;
  } cases[] = {
      {{}, "--door PATH is required"},
      {{"--door"}, "option --door needs a value"},
      {{"--door="}, "--door PATH is required"},
      {{"--port", "1"}, "--door PATH is required"},
      {WithDoor({"--minutes"}), "option --minutes needs a value"},
      {WithDoor({"--frobnicate"}), "option --frobnicate needs a value"},
      {WithDoor({"--frobnicate", "x"}), "unknown option: --frobnicate"},
      {WithDoor({"--frobnicate=3"}), "unknown option: --frobnicate"},
      {WithDoor({"--once=yes"}), "unknown option: --once"},
      {WithDoor({"stray", "word"}), "unknown option: stray"},
      {WithDoor({"--node-dir", ""}), "--node-dir may not be empty"},
      {WithDoor({"--name", "two\nlines"}), "--name and --alias must fit on one line"},
      {WithDoor({"--alias", "cr\r"}), "--name and --alias must fit on one line"},
      {WithDoor({"--farewell", "bye\n"}), "--farewell must fit on one line"},
      {WithDoor({"--once", "--nodes", "2"}), "--once serves one caller: no --nodes"},
      {WithDoor({"--nodes=2", "--once"}), "--once serves one caller: no --nodes"},
      // The first mistake from the left is the one reported.
      {WithDoor({"--port", "x", "--minutes", "y"}), "bad port: x"},
  };
  for (const auto& c : cases) {
    ParsedArguments parsed = ParseArguments(c.arguments);
    EXPECT_EQ(parsed.outcome, Outcome::kBad) << c.problem;
    EXPECT_EQ(parsed.problem, c.problem);
  }
}

TEST(OptionsParse, OnceWithASingleNodeIsFine) {
  // What clashes with --once is more than one node, not the presence of --nodes.
  ParsedArguments parsed = ParseArguments(WithDoor({"--once", "--nodes", "1"}));
  ASSERT_EQ(parsed.outcome, Outcome::kRun) << parsed.problem;
  EXPECT_TRUE(parsed.options.once);
}

TEST(OptionsParse, HelpWinsOnlyWhenReachedBeforeAMistake) {
  // No door in these lists: help is answered at once, before the check for what is required.
  EXPECT_EQ(ParseArguments({"--help"}).outcome, Outcome::kHelp);
  EXPECT_EQ(ParseArguments({"-h"}).outcome, Outcome::kHelp);
  // Without a door, or before a bad value, it is still help.
  EXPECT_EQ(ParseArguments({"--port", "1", "--help", "--port", "x"}).outcome, Outcome::kHelp);
  // A mistake met first is reported.
  EXPECT_EQ(ParseArguments({"--port", "x", "--help"}).outcome, Outcome::kBad);
  // An option's value is never taken for --help.
  ParsedArguments door = ParseArguments({"--door", "--help"});
  // Whatever follows --door is its value, even when it looks like an option, so this is a run with
  // a door of that name.
  ASSERT_EQ(door.outcome, Outcome::kRun) << door.problem;
  EXPECT_EQ(door.options.door, "--help");
}

TEST(OptionsUsage, NamesEveryOptionTheParserTakes) {
  const std::string usage = bbs::UsageText();
  // A search backwards from position 0 can match only there, so this asks whether the text starts
  // with the words.
  EXPECT_EQ(usage.rfind("usage: slangor-bbs --door PATH", 0), 0u) << usage;
  EXPECT_EQ(usage.back(), '\n');
  // The part up to the first blank line, where the options stand in short form.
  const std::string synopsis = usage.substr(0, usage.find("\n\n"));
  const struct {
    const char* option;
    // nullptr marks a flag, which takes no value.
    const char* value;
  } options[] = {
      {"--door", "d"},
      {"--port", "1"},
      {"--bind", "::"},
      {"--node-dir", "n"},
      {"--minutes", "1"},
      {"--name", "n"},
      {"--alias", "a"},
      {"--emulation", "1"},
      {"--nodes", "2"},
      {"--farewell", "f"},
      {"--log", "l"},
      {"--once", nullptr},
      {"--no-negotiation", nullptr},
      {"--charset", "utf8"},
      {"--web", "0"},
      {"--web-bind", "::1"},
      {"--web-host", "h"},
      {"--no-telnet", nullptr},
  };
  for (const auto& o : options) {
    // In the explanations an option has two blanks in front and one behind. The one behind keeps
    // --web from being found in --web-bind.
    EXPECT_NE(usage.find(std::string("  ") + o.option + " "), std::string::npos) << o.option;
    // In the synopsis an option with a value is followed by a blank, and a flag by the bracket
    // that closes it.
    EXPECT_NE(synopsis.find(std::string(o.option) + (o.value ? " " : "]")), std::string::npos)
        << o.option;
    // The web door's companions come with the web door.
    Arguments arguments = WithDoor({"--web", "0", o.option});
    // Added last, so that it lands right behind its option.
    if (o.value != nullptr) arguments.push_back(o.value);
    EXPECT_EQ(ParseArguments(arguments).outcome, Outcome::kRun) << o.option;
  }
  // No line of the usage is wider than a terminal.
  size_t start = 0;
  // The text ends in a newline, as checked above, so each search finds a line end and start moves
  // on past it.
  while (start < usage.size()) {
    size_t end = usage.find('\n', start);
    EXPECT_LE(end - start, 80u) << usage.substr(start, end - start);
    start = end + 1;
  }
}

// The other way round: whatever the usage explains, the parser takes, with
// a value where the usage shows one.
TEST(OptionsUsage, EveryOptionItExplainsIsTaken) {
  const std::string usage = bbs::UsageText();
  // Starts at the blank line before the first explained option. The newlines are kept, because the
  // search below needs one in front of the first option as well.
  const std::string explained = usage.substr(usage.find("\n\n  --"));
  // Values that each option's rule accepts, by the name the usage gives it.
  const struct {
    const char* argument;
    const char* value;
  } values[] = {{"PATH", "/bin/door"}, {"N", "1"},    {"ADDRESS", "::1"},
                {"DIR", "n"},          {"TEXT", "t"}, {"FILE", "l"},
                {"SET", "utf8"},       {"PORT", "0"}, {"NAME", "h"}};
  // Shows that the loop found something: if the layout changed and no line matched, it would check
  // nothing and still pass.
  std::vector<std::string> seen;
  // Only a line with exactly two blanks before its dash starts an option; help text that is
  // indented further is passed over.
  for (size_t at = explained.find("\n  -"); at != std::string::npos;
       at = explained.find("\n  -", at + 1)) {
    // The 3 skips the newline and the two blanks. With the match at 1 and the next newline at 40,
    // the line is the 36 characters from 4 to 39.
    const std::string line = explained.substr(at + 3, explained.find('\n', at + 1) - at - 3);
    std::vector<std::string> words;
    // Keeps at most two words, the option and what follows it, and skips runs of blanks. The line
    // begins with a dash, so there is at least one word.
    for (size_t w = 0; w < line.size() && words.size() < 2;) {
      size_t end = line.find(' ', w);
      if (end == std::string::npos) end = line.size();
      words.push_back(line.substr(w, end - w));
      w = line.find_first_not_of(' ', end);
      if (w == std::string::npos) break;
    }
    std::string option = words[0];
    if (option.back() == ',') option.pop_back();  // "--help, -h"
    Arguments arguments = WithDoor({"--web", "0", option});
    const char* value = nullptr;
    for (const auto& v : values)
      if (words.size() > 1 && words[1] == v.argument) value = v.value;
    // For a flag the second word is help text or missing, so it matches no entry and no value is
    // added. An option whose value name is not in the table goes without one too, and the parser's
    // refusal then fails the test.
    if (value != nullptr) arguments.push_back(value);
    const ParsedArguments parsed = ParseArguments(arguments);
    // Not a mistake, rather than a run, because --help is among the options and has an outcome of
    // its own.
    EXPECT_NE(parsed.outcome, Outcome::kBad) << line << ": " << parsed.problem;
    seen.push_back(option);
  }
  // The first, one whose help starts on a line of its own, and the last.
  for (const char* option : {"--door", "--web-bind", "--help"})
    EXPECT_NE(std::find(seen.begin(), seen.end(), option), seen.end()) << option << explained;
}

}  // namespace
