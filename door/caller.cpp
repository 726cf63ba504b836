#include "door/caller.h"

namespace slangor {

CallerInfo Caller;

}  // namespace slangor
