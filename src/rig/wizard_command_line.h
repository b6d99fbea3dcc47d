#pragma once
// The wizard's command line, the same for the Qt wizard and the Windows one.
#include <CLI/CLI.hpp>
#include <string>

#include "rig/sim_rig.h"

namespace tarv {

struct WizardOptions {
    std::string packagePath;  // empty: looked for (package/package_search.h)
    std::string logPath;
    std::string notesCodePage;  // --notes-encoding; empty: the system's legacy code page
    bool gang = false;
    bool simulate = false;
    SimOptions sim{};
    int plugInMs = 3000;    // the demo's device comes this long after the start
    bool simStart = false;  // the simulated operator presses Next and Start
};

// Adds [PACKAGE], --log, --notes-encoding, --gang, the simulator's options, --sim-plug-in and the
// hidden --sim-start to `cli`, filling `options`.
void AddWizardOptions(CLI::App& cli, WizardOptions& options);

}  // namespace tarv
