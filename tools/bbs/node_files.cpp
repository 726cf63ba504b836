/*
 * Prepares paths, folders and files on disk, handing the errno of a failed step back through
 * error, except in Absolute, which returns the path unchanged when the working directory cannot be
 * read.
 */
#include "bbs/node_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <vector>

namespace bbs {

std::string Absolute(const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  std::vector<char> buffer(PATH_MAX + 1);
  if (getcwd(buffer.data(), buffer.size()) == nullptr) return path;
  return std::string(buffer.data()) + "/" + path;
}

bool MakeDirectories(const std::string& path, int& error) {
  std::string::size_type pos = 0;
  while (true) {
    // Searching from pos + 1 skips a leading slash: "/a/b" makes "/a", then "/a/b" once no slash
    // is left.
    pos = path.find('/', pos + 1);
    std::string part = path.substr(0, pos);
    if (!part.empty() && mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) {
      error = errno;
      return false;
    }
    if (pos == std::string::npos) break;
  }
  // EEXIST was accepted above even where a plain file holds the name, so the type is checked here.
  struct stat info;
  if (stat(path.c_str(), &info) != 0) {
    error = errno;
    return false;
  }
  if (!S_ISDIR(info.st_mode)) {
    error = ENOTDIR;
    return false;
  }
  return true;
}

bool WriteFileAtomically(const std::string& path, const std::string& contents, int& error) {
  std::string temporary = path + ".new";
  int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    error = errno;
    return false;
  }
  const char* p = contents.data();
  size_t left = contents.size();
  while (left > 0) {
    ssize_t n = write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      error = errno;
      close(fd);
      unlink(temporary.c_str());
      return false;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  // A delayed write error may surface only at close, so it is checked before the rename replaces
  // the old file. Until then path is untouched, and each failure removes the temporary file.
  if (close(fd) != 0) {
    error = errno;
    unlink(temporary.c_str());
    return false;
  }
  if (rename(temporary.c_str(), path.c_str()) != 0) {
    error = errno;
    unlink(temporary.c_str());
    return false;
  }
  return true;
}

}  // namespace bbs
