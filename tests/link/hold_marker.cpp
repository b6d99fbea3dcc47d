// tarv-hold-marker NAME: tries to create the in-use marker NAME and prints "created", "exists" or
// "failed". A created marker is held until standard input closes (or the process is killed).
#include <cstdio>
#include <memory>

#include "platform/in_use_marker.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: tarv-hold-marker NAME\n");
        return 2;
    }
    const auto marker = tarv::platform::MakeMachineMarker(argv[1]);
    std::unique_ptr<tarv::InUseMarker::Hold> hold;
    const auto result = marker->Create(hold);
    std::puts(result == tarv::InUseMarker::Result::Created         ? "created"
              : result == tarv::InUseMarker::Result::AlreadyExists ? "exists"
                                                                   : "failed");
    std::fflush(stdout);
    while (hold && std::fgetc(stdin) != EOF) {
    }
    return 0;
}
