// The profile of each deliverable, each in a source of its own
// (profiles/<name>_profile.cpp) that names the channel kinds and the
// backend its program links.
#pragma once

#include "door/profile.h"

namespace slangor {

const Profile& LinuxProfile();
const Profile& Win32Profile();
const Profile& Os2Profile();
const Profile& DosProfile();

}  // namespace slangor
