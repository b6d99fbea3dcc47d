// The sound a page plays when a run has succeeded.
#pragma once

namespace tarv {

// Plays the success sound from the program's resources without waiting, and says so in the
// trace; no audio output is no failure. On the user-interface thread. (Not called
// PlaySuccessSound: inside a page, that name is the run's request, which posts a message.)
void PlaySuccessSoundResource();

}  // namespace tarv
