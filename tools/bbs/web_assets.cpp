/*
 * Reads the page's files into memory, then answers lookups from those copies. The constructor
 * copies the table with empty bodies, so Load has to succeed before what Find returns can be
 * served. WebFolders turns a program directory, such as ProgramDir gives, into the candidates that
 * Load tries in order.
 */
#include "bbs/web_assets.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <vector>

#include "bbs/event_log.h"

namespace bbs {
namespace {

// The page's own files and the terminal's: nothing else is ever served.
const WebAsset kTable[] = {
    {"/", "index.html", "text/html; charset=utf-8", {}},
    {"/assets/door.js", "door.js", "text/javascript; charset=utf-8", {}},
    {"/assets/xterm.js", "xterm.js", "text/javascript; charset=utf-8", {}},
    {"/assets/xterm.css", "xterm.css", "text/css; charset=utf-8", {}},
    {"/assets/favicon.svg", "favicon.svg", "image/svg+xml", {}},
};

// The biggest file read: xterm.js is some 300 KB.
const size_t kLargestFile = 4 * 1024 * 1024;

bool ReadWhole(const std::string& path, std::string& out, int& error) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    error = errno;
    return false;
  }
  out.clear();
  char block[65536];
  while (true) {
    ssize_t n = read(fd, block, sizeof block);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved before close, which may change errno.
      error = errno;
      close(fd);
      return false;
    }
    if (n == 0) break;
    out.append(block, static_cast<size_t>(n));
    // Checked after each append, so out can pass the limit by up to one block before the read
    // fails; a file of exactly 4 MiB is accepted.
    if (out.size() > kLargestFile) {
      error = EFBIG;
      close(fd);
      return false;
    }
  }
  close(fd);
  return true;
}

}  // namespace

WebAssets::WebAssets() : assets_(std::begin(kTable), std::end(kTable)) {}

bool WebAssets::Load(const std::vector<std::string>& folders, std::string& problem) {
  std::string looked;
  for (const std::string& folder : folders) {
    // index.html alone selects the folder: if another file there cannot be read, Load fails
    // without trying the next folder, so the files of two trees never mix.
    if (access((folder + "/index.html").c_str(), F_OK) != 0) {
      looked += (looked.empty() ? "" : " or ") + folder;
      continue;
    }
    for (WebAsset& asset : assets_) {
      int error = 0;
      std::string path = folder + "/" + asset.file;
      if (!ReadWhole(path, asset.body, error)) {
        problem = "cannot read the web page's file " + path + ": " + ErrorText(error);
        return false;
      }
    }
    folder_ = folder;
    return true;
  }
  problem = "the web page's files are not there: no index.html in " +
            (looked.empty() ? std::string("any folder") : looked);
  return false;
}

// The match is exact, so "/" finds the page but "/index.html" does not. The pointer refers into
// assets_.
const WebAsset* WebAssets::Find(const std::string& path) const {
  for (const WebAsset& asset : assets_)
    if (path == asset.path) return &asset;
  return nullptr;
}

std::vector<std::string> WebFolders(const std::string& programDir) {
  if (programDir.empty()) return {};
  return {programDir + "/web", programDir + "/../share/slangor/web"};
}

std::string ProgramDir() {
  std::vector<char> buffer(PATH_MAX + 1);
  ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
  if (n <= 0) return std::string();
  // readlink writes no terminating NUL, so the length comes from n.
  std::string path(buffer.data(), static_cast<size_t>(n));
  std::string::size_type slash = path.rfind('/');
  // "/usr/bin/bbs" gives "/usr/bin"; "/bbs" keeps its slash, as an empty result means unknown.
  return slash == std::string::npos ? std::string() : path.substr(0, slash == 0 ? 1 : slash);
}

}  // namespace bbs
