/*
 * Checks what answer bbs::Route gives a parsed web request, and how WebAssets finds its files and
 * loads them from disk. The routing tests need no socket: Get() or Upgrade() builds the request, a
 * table of cases varies it, and the answer's kind and status are compared. They use a WebAssets
 * that was never loaded, since routing needs only its table of paths. The loading tests write real
 * files into scratch folders, which are removed when each test ends.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "bbs/web_assets.h"
#include "bbs/web_routes.h"

namespace {

using bbs::Route;
using bbs::WebAnswer;
using bbs::WebAssets;
using bbs::WebRequest;
using Kind = WebAnswer::Kind;

// A browser's upgrade request on /door, from the BBS's own page.
WebRequest Upgrade() {
  WebRequest r;
  r.method = "GET";
  r.target = "/door";
  // The host must match the address and port in the origin below: the cases that change only the
  // origin to port 8024 or to localhost get 403.
  r.host = "127.0.0.1:8023";
  r.hasOrigin = true;
  r.origin = "http://127.0.0.1:8023";
  r.connection = "Upgrade";
  r.upgrade = "websocket";
  r.hasKey = true;
  // The key has 24 base64 characters ending in two pads, so it carries 16 bytes, as a WebSocket
  // key must. The 17-byte case also has 24 characters but one pad, so a check of the text's length
  // alone would let it through.
  r.key = "dGhlIHNhbXBsZSBub25jZQ==";
  r.webSocketVersion = "13";
  return r;
}

// The origin, upgrade and key fields keep WebRequest's defaults, so this asks for a page even when
// the target is /door.
WebRequest Get(const std::string& target) {
  WebRequest r;
  r.method = "GET";
  r.target = target;
  r.host = "localhost:8023";
  return r;
}

// A query is left out of the match, so "/?from=bookmark" finds index.html. The rest of the path
// must match exactly: another letter case, a doubled slash or escaped dots give 404, and so does a
// bare file name such as /index.html.
TEST(WebRoutes, ThePageAndItsAssetsAreTheOnlyFiles) {
  WebAssets assets;  // the table alone: nothing read
  const struct {
    const char* target;
    const char* file;  // nullptr: 404
  } cases[] = {
      {"/", "index.html"},
      {"/?from=bookmark", "index.html"},
      {"/assets/door.js", "door.js"},
      {"/assets/xterm.js", "xterm.js"},
      {"/assets/xterm.css", "xterm.css"},
      {"/assets/favicon.svg", "favicon.svg"},
      {"/favicon.ico", nullptr},
      {"/favicon.svg", nullptr},
      {"/index.html", nullptr},
      {"/assets/", nullptr},
      {"/assets", nullptr},
      {"/assets/xterm.js.map", nullptr},
      {"/assets/../CMakeLists.txt", nullptr},
      {"/assets/%2e%2e/CMakeLists.txt", nullptr},
      {"/assets//xterm.js", nullptr},
      {"/assets/XTERM.JS", nullptr},
      {"//etc/passwd", nullptr},
      {"http://127.0.0.1/", nullptr},
      {"*", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    WebAnswer answer = Route(Get(c.target), assets);
    if (c.file == nullptr) {
      EXPECT_EQ(answer.kind, Kind::kRefuse) << c.target;
      EXPECT_EQ(answer.status, 404) << c.target;
    } else {
      // An assertion, because the next line follows answer.asset, which only an asset answer is
      // sure to have.
      ASSERT_EQ(answer.kind, Kind::kAsset) << c.target;
      EXPECT_STREQ(answer.asset->file, c.file) << c.target;
    }
  }
  EXPECT_STREQ(assets.Find("/")->contentType, "text/html; charset=utf-8");
  EXPECT_STREQ(assets.Find("/assets/xterm.js")->contentType, "text/javascript; charset=utf-8");
  EXPECT_STREQ(assets.Find("/assets/xterm.css")->contentType, "text/css; charset=utf-8");
  EXPECT_STREQ(assets.Find("/assets/favicon.svg")->contentType, "image/svg+xml");
}

TEST(WebRoutes, OnlyGetIsAnswered) {
  WebAssets assets;
  for (const char* method : {"POST", "HEAD", "PUT", "DELETE", "OPTIONS", "get"}) {
    WebRequest r = Get("/");
    r.method = method;
    EXPECT_EQ(Route(r, assets).status, 405) << method;
    // Unchanged, this request would get 101, so a 405 here shows that the method is checked for
    // the door as well as for pages.
    WebRequest upgrade = Upgrade();
    upgrade.method = method;
    EXPECT_EQ(Route(upgrade, assets).status, 405) << method;
  }
}

TEST(WebRoutes, TheDoorsUpgradeAndWhatSpoilsIt) {
  WebAssets assets;
  const struct {
    const char* what;
    // A plain function pointer, so the lambdas in the table can capture nothing and each case
    // depends only on the request it is given.
    void (*change)(WebRequest&);
    int status;
  } cases[] = {
      {"a browser's own", [](WebRequest&) {}, 101},
      {"no Origin: no browser",
       [](WebRequest& r) {
         // Absence is told by the flag, not by the empty text: with no Origin the answer is 101,
         // but an Origin that is present and empty gets 403.
         r.hasOrigin = false;
         r.origin = "";
       },
       101},
      {"an Origin in other case", [](WebRequest& r) { r.origin = "HTTP://127.0.0.1:8023"; }, 101},
      {"https", [](WebRequest& r) { r.origin = "https://127.0.0.1:8023"; }, 101},
      {"token lists",
       [](WebRequest& r) {
         r.connection = "keep-alive, Upgrade";
         r.upgrade = "WebSocket";
       },
       101},
      {"a query", [](WebRequest& r) { r.target = "/door?node=1"; }, 101},
      {"another site's page", [](WebRequest& r) { r.origin = "http://evil.example"; }, 403},
      {"another port", [](WebRequest& r) { r.origin = "http://127.0.0.1:8024"; }, 403},
      {"another name for the host", [](WebRequest& r) { r.origin = "http://localhost:8023"; }, 403},
      {"a file's page", [](WebRequest& r) { r.origin = "null"; }, 403},
      {"an empty Origin", [](WebRequest& r) { r.origin = ""; }, 403},
      {"an Origin with a path", [](WebRequest& r) { r.origin = "http://127.0.0.1:8023/x"; }, 403},
      {"no Upgrade", [](WebRequest& r) { r.upgrade = ""; }, 400},
      {"another protocol", [](WebRequest& r) { r.upgrade = "h2c"; }, 400},
      {"no Connection: upgrade", [](WebRequest& r) { r.connection = "keep-alive"; }, 400},
      {"HTTP/1.0", [](WebRequest& r) { r.version = 10; }, 400},
      {"no Host", [](WebRequest& r) { r.host = ""; }, 400},
      {"no key",
       [](WebRequest& r) {
         r.hasKey = false;
         r.key = "";
       },
       400},
      {"a key too short", [](WebRequest& r) { r.key = "c2hvcnQ="; }, 400},
      {"a key not base64", [](WebRequest& r) { r.key = "dGhlIHNhbXBsZSBub25j*Q=="; }, 400},
      {"a key of 17 bytes", [](WebRequest& r) { r.key = "dGhlIHNhbXBsZSBub25jZTE="; }, 400},
      {"version 8", [](WebRequest& r) { r.webSocketVersion = "8"; }, 426},
      {"no version", [](WebRequest& r) { r.webSocketVersion = ""; }, 426},
      {"two versions", [](WebRequest& r) { r.webSocketVersion = "13, 8"; }, 426},
      {"frames before the answer", [](WebRequest& r) { r.bytesAfter = true; }, 400},
      {"another path", [](WebRequest& r) { r.target = "/chat"; }, 404},
      {"the door's path below", [](WebRequest& r) { r.target = "/door/1"; }, 404},
  };
  for (const auto& c : cases) {
    // Built anew for each case, so that one case's change can't spoil the next.
    WebRequest r = Upgrade();
    c.change(r);
    WebAnswer answer = Route(r, assets);
    EXPECT_EQ(answer.status, c.status) << c.what;
    // Comparing the two truths checks both directions: 101 comes only with kUpgrade, and kUpgrade
    // only with 101.
    EXPECT_EQ(answer.kind == Kind::kUpgrade, c.status == 101) << c.what;
    if (c.status != 101) {
      EXPECT_NE(std::string(answer.why), "") << c.what;
    }
  }
}

TEST(WebRoutes, TheDoorPathWithoutAnUpgradeIsNoPage) {
  // The temporary WebAssets is gone after this statement, so the checks below read nothing that
  // might point into it.
  WebAnswer answer = Route(Get("/door"), WebAssets());
  EXPECT_EQ(answer.kind, Kind::kRefuse);
  EXPECT_EQ(answer.status, 400);
}

// A token must be a whole item of the comma-separated list, with spaces and tabs around it dropped
// and case ignored; "upgraded" therefore doesn't count as "upgrade".
TEST(WebRoutes, HeaderTokens) {
  EXPECT_TRUE(bbs::HasToken("Upgrade", "upgrade"));
  EXPECT_TRUE(bbs::HasToken("keep-alive,upgrade", "upgrade"));
  EXPECT_TRUE(bbs::HasToken(" keep-alive ,\tUPGRADE ", "upgrade"));
  EXPECT_FALSE(bbs::HasToken("upgraded", "upgrade"));
  EXPECT_FALSE(bbs::HasToken("", "upgrade"));
  EXPECT_FALSE(bbs::HasToken("keep-alive", "upgrade"));
}

// A scratch folder that goes with the test.
class ScratchFolder {
 public:
  ScratchFolder() {
    // A writable array, since mkdtemp puts the folder's real name over the X's in place.
    char name[] = "/tmp/slangor-bbs-web-XXXXXX";
    path_ = mkdtemp(name);
  }
  // Each object owns its folder, so don't copy one: the copy's destructor would remove the same
  // folder.
  ~ScratchFolder() { std::system(("rm -rf '" + path_ + "'").c_str()); }
  const std::string& path() const { return path_; }
  void Write(const std::string& name, const std::string& text) const {
    // The temporary stream is flushed and closed at the end of this statement, so the file is
    // complete before a Load reads it.
    std::ofstream(path_ + "/" + name, std::ios::binary) << text;
  }

 private:
  std::string path_;
};

TEST(WebAssets, LoadedFromTheFirstFolderWithThePage) {
  // The empty folder is searched first, so Load must pass over it to succeed.
  ScratchFolder empty, full;
  for (const char* name : {"index.html", "door.js", "xterm.js", "xterm.css", "favicon.svg"})
    full.Write(name, std::string("contents of ") + name);
  WebAssets assets;
  std::string problem;
  ASSERT_TRUE(assets.Load({empty.path(), full.path()}, problem)) << problem;
  EXPECT_EQ(assets.folder(), full.path());
  EXPECT_EQ(assets.Find("/")->body, "contents of index.html");
  EXPECT_EQ(assets.Find("/assets/xterm.js")->body, "contents of xterm.js");
}

TEST(WebAssets, WhatIsMissingIsSaid) {
  ScratchFolder first, second;
  WebAssets none;
  std::string problem;
  EXPECT_FALSE(none.Load({first.path(), second.path()}, problem));
  EXPECT_NE(problem.find("no index.html in " + first.path() + " or " + second.path()),
            std::string::npos)
      << problem;

  // The page alone settles the folder: the second is now chosen, and the missing xterm.js is
  // reported by its path there.
  second.Write("index.html", "page");
  second.Write("door.js", "script");
  WebAssets partial;
  EXPECT_FALSE(partial.Load({first.path(), second.path()}, problem));
  EXPECT_NE(problem.find(second.path() + "/xterm.js"), std::string::npos) << problem;
}

TEST(WebAssets, TheFoldersBesideTheProgram) {
  EXPECT_EQ(bbs::WebFolders("/usr/bin"),
            (std::vector<std::string>{"/usr/bin/web", "/usr/bin/../share/slangor/web"}));
  // An unknown program folder gives no candidates, rather than "/web" at the root.
  EXPECT_TRUE(bbs::WebFolders("").empty());
  // The folder of the running program's own file, as the BBS finds its own.
  EXPECT_EQ(access((bbs::ProgramDir() + "/bbs_unit_tests").c_str(), X_OK), 0) << bbs::ProgramDir();
}

}  // namespace
