#include "door/door_state.h"

namespace slangor {

DoorState Door;

}  // namespace slangor
