#include <windows.h>
// (windows.h first: mmsystem.h and the resource ids build on its types.)
#include <mmsystem.h>

#include "winapp/resource.h"
#include "winapp/success_sound.h"
#include "winapp/window_trace.h"

namespace tarv {

void PlaySuccessSoundResource() {
    const BOOL started = PlaySoundW(MAKEINTRESOURCEW(IDW_SUCCESS), GetModuleHandleW(nullptr),
                                    SND_RESOURCE | SND_ASYNC | SND_NODEFAULT);
    TraceLine("sound", started ? "success" : "success, not heard: no audio output");
}

}  // namespace tarv
