// The door's own handlers for the moments of a call that the checks of the
// call and the sysop's keys report through the hook slots (DoorHooks): the
// line gone, the inactivity limit, the five-minute warning, the time up and
// the kick. The door kit installs them.
#pragma once

namespace slangor {

void ConnectionLost();
void InactivityTimeout();
void FiveMinuteWarning();
void TimeUp();
void KickCaller();

}  // namespace slangor
