// The descriptors the door makes for itself (its pipes, the copies of the
// caller's line, the files it reads). A BBS may start the door with a
// standard stream closed; the next descriptor made would then take 0, 1 or
// 2, and the door would write the caller's output into its own pipe, or read
// its keys from the drop file, and never see the stream was missing.
#pragma once

namespace slangor::platform {

// The lowest number a descriptor of the door's own may have.
constexpr int FirstOwnDescriptor = 3;

// fd, just made by the door, with a number of at least FirstOwnDescriptor:
// unchanged when it has one already, else a close-on-exec copy numbered so
// (the original closed). -1 when fd is -1, or when no such number is free
// (the original closed too: a descriptor left on a standard stream's number
// is worse than none).
int AboveStandardStreams(int fd);

}  // namespace slangor::platform
