/*
 * Renumbers a low descriptor through fcntl, which picks the lowest free number from
 * FirstOwnDescriptor up.
 */
#include "platform/posix/descriptors.h"

#include <fcntl.h>
#include <unistd.h>

namespace slangor::platform {

int AboveStandardStreams(int fd) {
  if (fd < 0 || fd >= FirstOwnDescriptor) return fd;
  const int moved = fcntl(fd, F_DUPFD_CLOEXEC, FirstOwnDescriptor);
  close(fd);
  return moved;
}

}  // namespace slangor::platform
