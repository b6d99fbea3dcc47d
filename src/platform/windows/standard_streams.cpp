#include "platform/program.h"

namespace tarv::platform {

void OpenMissingStandardDescriptors() {
    // The C runtime keeps descriptors 0 to 2 for the standard streams, whether or not the
    // process was given them, so no file the program opens takes their place.
}

}  // namespace tarv::platform
