#include "door/profile.h"

#include "door/caller.h"

namespace slangor {

CallerInfo Caller;

namespace {
const Profile* active = nullptr;
}

const Profile& ActiveProfile() { return *active; }
void SetActiveProfile(const Profile& profile) { active = &profile; }

}  // namespace slangor
