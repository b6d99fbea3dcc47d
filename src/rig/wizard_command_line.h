#pragma once
// The wizard's command line, the same for the Qt wizard and the Windows one.
#include <CLI/CLI.hpp>
#include <string>

#include "rig/record_command_line.h"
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
    RecordOptions records{};
    bool askUnit = false;  // --ask-unit: the start page asks for the unit's id
};

// Adds [PACKAGE], --log, --notes-encoding, --gang, the run database's options (--db, --no-db,
// --station), --ask-unit, the simulator's options, --sim-plug-in and the hidden --sim-start to
// `cli`, filling `options`.
void AddWizardOptions(CLI::App& cli, WizardOptions& options);

}  // namespace tarv
