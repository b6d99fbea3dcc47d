#include "rig/wizard_command_line.h"

#include "rig/sim_command_line.h"

namespace tarv {

void AddWizardOptions(CLI::App& cli, WizardOptions& options) {
    cli.add_option("PACKAGE", options.packagePath,
                   "The package (default: TarvUpdate.Bin beside the program, else in the current "
                   "folder, else one chosen in a file dialog)");
    cli.add_option("--log", options.logPath, "Append one JSON line per run to this file")
        ->check([](const std::string& path) {
            return path.empty() ? std::string("--log needs a file name") : std::string();
        });
    CLI::Option* gangFlag =
        cli.add_flag("--gang", options.gang,
                     "Update every device that arrives at once, each at its own USB port");
    CLI::Option* simulateFlag = AddSimulatorOptions(cli, options.simulate, options.sim);
    cli.get_option("--sim-ports")->needs(gangFlag);
    cli.add_option("--sim-plug-in", options.plugInMs,
                   "Milliseconds until the simulated device is plugged in")
        ->check(CLI::Range(0, 600000))
        ->needs(simulateFlag);
    // For tests of the real program: the simulated operator goes through the first two pages.
    // Hidden from the help: nothing for a user.
    cli.add_flag("--sim-start", options.simStart, "The simulated operator presses Next and Start")
        ->needs(simulateFlag)
        ->excludes(gangFlag)
        ->group("");
}

}  // namespace tarv
