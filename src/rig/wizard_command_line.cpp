#include "rig/wizard_command_line.h"

#include "platform/text_encoding.h"
#include "rig/sim_command_line.h"

namespace tarv {

void AddWizardOptions(CLI::App& cli, WizardOptions& options) {
    cli.add_option("PACKAGE", options.packagePath,
                   "The package (default: TarvUpdate.Bin beside the program, else in the current "
                   "folder, else one chosen in a file dialog)");
    cli.add_option("--log", options.logPath, "Append one JSON line per run to this file")
        ->check([](const std::string& path) {
            // CLI11 puts the option's name before this text.
            return path.empty() ? std::string("needs a file name") : std::string();
        });
    // Release notes from older desktops are in their code page; the welcome page decodes notes
    // that are not UTF-8 from this one. A name the system cannot decode is refused here, not
    // shown as wrong letters later.
    cli.add_option("--notes-encoding", options.notesCodePage,
                   std::string("The code page of release notes that are not UTF-8 (default: ") +
                       platform::DefaultCodePageName() + ")")
        ->type_name("NAME")
        ->check([](const std::string& name) {
            return platform::IsKnownCodePage(name)
                       ? std::string()
                       : "unknown code page " + name + " (one such as " +
                             platform::KnownCodePageExamples() + ")";
        });
    AddRecordOptions(cli, options.records, /*withUnit=*/false);
    CLI::Option* askUnitFlag = cli.add_flag(
        "--ask-unit", options.askUnit,
        "Ask on the start page for the unit's id (a scanned label), recorded when the device has "
        "no serial number");
    CLI::Option* gangFlag =
        cli.add_flag("--gang", options.gang,
                     "Update every device that arrives at once, each at its own USB port");
    // The station window has no start page to ask on.
    askUnitFlag->excludes(gangFlag);
    CLI::Option* simulateFlag = AddSimulatorOptions(cli, options.simulate, options.sim);
    cli.get_option("--sim-ports")->needs(gangFlag);
    cli.add_option("--sim-plug-in", options.plugInMs,
                   "Milliseconds until the simulated device is plugged in")
        ->check(CLI::Range(0, 600000))
        ->needs(simulateFlag);
    // For tests of the real program: the simulated operator goes through the first two pages.
    // Hidden from the help: nothing for a user. Not with --gang, which has no pages; that is
    // checked after the parse, since CLI11 would print "Excludes:" with the hidden name left
    // out beside --gang in the help.
    CLI::Option* simStartFlag = cli.add_flag("--sim-start", options.simStart,
                                             "The simulated operator presses Next and Start")
                                    ->needs(simulateFlag)
                                    ->group("");
    cli.final_callback([gangFlag, simStartFlag] {
        if (*gangFlag && *simStartFlag) {
            throw CLI::ValidationError("--sim-start",
                                       "there are no pages to go through with --gang");
        }
    });
}

}  // namespace tarv
