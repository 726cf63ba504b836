// The web page and the files it is made of: a fixed table of names, read
// into memory once at start from the folder the build or the install put
// beside the BBS. A request only ever picks an entry of the table, so no
// part of a request's path reaches the file system.

#ifndef SLANGOR_TOOLS_BBS_WEB_ASSETS_H
#define SLANGOR_TOOLS_BBS_WEB_ASSETS_H

#include <string>
#include <vector>

namespace bbs {

struct WebAsset {
  const char* path;  // the request path it answers
  const char* file;  // its file in the web folder
  const char* contentType;
  std::string body;
};

class WebAssets {
 public:
  WebAssets();

  // Reads every file of the table from the first folder of folders that has
  // the page in it; false with problem set when none has, or a file is
  // missing or unreadable.
  bool Load(const std::vector<std::string>& folders, std::string& problem);

  // The asset a request path names, or nullptr.
  const WebAsset* Find(const std::string& path) const;

  const std::string& folder() const { return folder_; }

 private:
  std::vector<WebAsset> assets_;
  std::string folder_;
};

// Where the BBS looks for its web folder: web/ beside its program (the build
// tree), then ../share/slangor/web (an installed tree).
std::vector<std::string> WebFolders(const std::string& programDir);

// The folder of the running program's own file, "" when it cannot be known.
std::string ProgramDir();

}  // namespace bbs

#endif
