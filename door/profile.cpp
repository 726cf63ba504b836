#include "door/profile.h"

namespace slangor {

namespace {
const Profile* active = nullptr;
}

const Profile& ActiveProfile() { return *active; }
void SetActiveProfile(const Profile& profile) { active = &profile; }

}  // namespace slangor
