// The node folders and the files the BBS leaves in them for a door.

#ifndef SLANGOR_TOOLS_BBS_NODE_FILES_H
#define SLANGOR_TOOLS_BBS_NODE_FILES_H

#include <string>

namespace bbs {

// The door may change directory, so the drop file path it gets is absolute.
std::string Absolute(const std::string& path);

// Makes path and every folder above it; false with error set otherwise,
// ENOTDIR among them when path is there but no folder.
bool MakeDirectories(const std::string& path, int& error);

// Written beside its final name and renamed, so a door never reads half a file.
bool WriteFileAtomically(const std::string& path, const std::string& contents, int& error);

}  // namespace bbs

#endif
