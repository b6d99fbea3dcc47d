// The machine-wide marker that says "a process has the device open".
//
// It exists while some process holds it and vanishes with its holder, also when the holder
// crashes. Only its existence counts: nobody waits on it. The link creates it when it opens the
// device and releases it when it closes the device.
#pragma once

#include <memory>
#include <string>

namespace tarv {

inline constexpr char IN_USE_MARKER_NAME[] = "TARV_UPDATER";

class InUseMarker {
  public:
    // A held marker; destroying it releases the marker.
    class Hold {
      public:
        virtual ~Hold() = default;
    };

    enum class Result {
        Created,        // this process holds it now
        AlreadyExists,  // another process holds it: the device is in use
        Failed,         // could not be created; the device may be used without it
    };

    virtual ~InUseMarker() = default;
    virtual Result Create(std::unique_ptr<Hold>& hold) = 0;
};

namespace platform {

// The machine-wide marker called `name`, as this system keeps such a thing: it vanishes with its
// holder, also when the holder crashes, and nobody can plant or replace it.
std::unique_ptr<InUseMarker> MakeMachineMarker(std::string name = IN_USE_MARKER_NAME);

}  // namespace platform

}  // namespace tarv
