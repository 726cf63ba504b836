// The profile of each deliverable.
#pragma once

#include "door/profile.h"

namespace slangor {

const Profile& LinuxProfile();
const Profile& Win32Profile();
const Profile& Os2Profile();
const Profile& DosProfile();

}  // namespace slangor
