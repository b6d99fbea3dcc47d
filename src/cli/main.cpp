// tarv-updater-cli: the console front end.
#include <CLI/CLI.hpp>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "base/version.h"
#include "cli/history.h"
#include "cli/inspect.h"
#include "cli/stop_signal.h"
#include "cli/update_command.h"
#include "package/sha256.h"
#include "platform/program.h"
#include "rig/record_command_line.h"
#include "rig/sim_command_line.h"

namespace {

void AddSha256Option(CLI::App& command, std::optional<tarv::Sha256Digest>& digest) {
    command
        .add_option_function<std::string>(
            "--sha256", [&digest](const std::string& hex) { digest = tarv::ParseSha256Hex(hex); },
            "The package's SHA-256 (64 hex digits); refuse a package with another")
        ->check([](const std::string& hex) {
            // CLI11 puts the option's name before this text.
            return tarv::ParseSha256Hex(hex) ? std::string()
                                             : std::string("wants 64 hex digits, not " + hex);
        });
}

// A long option the subcommand does not have is named as such. Left to CLI11, the value after
// it would be taken for the package and the package's path called "not expected".
void RefuseUnknownOptions(CLI::App& app, const std::vector<std::string>& arguments) {
    const std::vector<CLI::App*> named =
        app.get_subcommands([&arguments](CLI::App* sub) { return sub->check_name(arguments[1]); });
    if (named.empty()) {
        return;
    }
    CLI::App* command = named.front();
    bool valueNext = false;  // the argument before was an option that takes a value
    for (std::size_t i = 2; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (argument == "--") {
            return;  // what follows is positional
        }
        if (valueNext || !argument.starts_with("--")) {
            valueNext = false;
            continue;
        }
        const std::string name = argument.substr(0, argument.find('='));
        const CLI::Option* option = command->get_option_no_throw(name);
        if (option == nullptr && name != "--help") {
            throw CLI::ExtrasError("Unknown option: " + name + " (" + app.get_name() + " " +
                                       command->get_name() + " --help lists the options)",
                                   static_cast<int>(CLI::ExitCodes::ExtrasError));
        }
        valueNext = option != nullptr && name == argument && option->get_type_size() > 0;
    }
}

// inspect PACKAGE [--json] [--sha256 HEX]
CLI::App* AddInspectCommand(CLI::App& app, tarv::cli::InspectOptions& inspect) {
    CLI::App* command =
        app.add_subcommand("inspect", "Load an update package and print what it holds");
    command->add_flag("--json", inspect.json, "Print one JSON object");
    command->add_option("PACKAGE", inspect.packagePath, "The package file")->required();
    AddSha256Option(*command, inspect.sha256);
    // Hidden: for comparing what two builds print.
    command->add_option("--load-tick", inspect.loadTick)->group("");
    return command;
}

// update [PACKAGE] with its options and the simulator's.
CLI::App* AddUpdateCommand(CLI::App& app, tarv::cli::UpdateOptions& update) {
    CLI::App* command = app.add_subcommand("update", "Update the device with a package");
    command->add_option("PACKAGE", update.packagePath,
                        "The package file (default: TarvUpdate.Bin beside the program)");
    command->add_flag("--json", update.json, "One JSON object a line for every event");
    CLI::Option* yes = command->add_flag_callback(
        "--yes", [&update] { update.answer = true; },
        "Rewrite a device that already has the package's versions");
    CLI::Option* no = command->add_flag_callback(
        "--no", [&update] { update.answer = false; }, "Leave such a device as it is");
    yes->excludes(no);
    command->add_option("--log", update.logPath, "Append one JSON line per run to this file")
        ->check([](const std::string& path) {
            // CLI11 puts the option's name before this text.
            return path.empty() ? std::string("needs a file name") : std::string();
        });
    AddSha256Option(*command, update.sha256);
    CLI::Option* continuous = command->add_flag("--continuous", update.continuous,
                                                "Update one device after another until Ctrl-C");
    CLI::Option* gang = command->add_flag(
        "--gang", update.gang, "Update every device attached at once, each at its own USB port");
    tarv::AddRecordOptions(*command, update.records, /*withUnit=*/true);
    // An id the operator gives names one unit: a series or a gang has one unit per run.
    command->get_option("--unit")->excludes(continuous)->excludes(gang);
    tarv::AddSimulatorOptions(*command, update.simulate, update.sim);
    command->get_option("--sim-devices")->needs(continuous);
    command->get_option("--sim-ports")->needs(gang);
    return command;
}

// history [--db FILE] [filters] [--summary] [--json|--csv]
CLI::App* AddHistoryCommand(CLI::App& app, tarv::cli::HistoryOptions& history) {
    CLI::App* command = app.add_subcommand(
        "history", "List the runs in the run database, newest first, or per day with --summary");
    command->add_option("--db", history.dbPath,
                        "The run database (default: in the user's data folder)");
    tarv::RunFilter& filter = history.filter;
    command->add_option("--unit", filter.unit, "Only this unit's runs");
    command->add_option("--place", filter.place, "Only the runs at this place (USB port)");
    command->add_option("--station", filter.station, "Only this station's runs");
    const auto day = [](const std::string& text) {
        return tarv::cli::IsDay(text) ? std::string() : "wants a day as YYYY-MM-DD, not " + text;
    };
    command->add_option("--since", filter.sinceDay, "From this day on (YYYY-MM-DD, local)")
        ->check(day);
    command->add_option("--until", filter.untilDay, "Up to this day, included (YYYY-MM-DD)")
        ->check(day);
    command
        ->add_option("--outcome", filter.outcome,
                     "Only runs that ended so: success, failure, declined, stopped, "
                     "interrupted or running")
        ->check([](const std::string& text) {
            return tarv::cli::IsOutcomeName(text) ? std::string() : "is not an outcome: " + text;
        });
    command->add_option("--limit", filter.limit, "At most this many runs (days with --summary)")
        ->check(CLI::PositiveNumber);
    command->add_flag("--summary", history.summary,
                      "Per day: the runs, successes, failures, yield and the failure messages");
    CLI::Option* json = command->add_flag_callback(
        "--json", [&history] { history.format = tarv::cli::HistoryFormat::Json; },
        "One JSON object a line");
    CLI::Option* csv = command->add_flag_callback(
        "--csv", [&history] { history.format = tarv::cli::HistoryFormat::Csv; },
        "Comma-separated values with a header line");
    json->excludes(csv);
    return command;
}

// A mistyped subcommand or option before the subcommand is named, not taken for a missing
// subcommand; an option the subcommand does not have is named too.
void RefuseUnknownNames(CLI::App& app, const std::vector<std::string>& arguments) {
    if (arguments.size() <= 1) {
        return;
    }
    const std::string& first = arguments[1];
    if (first[0] != '-' &&
        app.get_subcommands([&first](CLI::App* sub) { return sub->check_name(first); }).empty()) {
        throw CLI::ExtrasError(
            "Unknown subcommand: " + first + " (one of: inspect, update, history)",
            static_cast<int>(CLI::ExitCodes::ExtrasError));
    }
    if (first[0] == '-' && first != "-h" && first != "--help" && first != "--version") {
        throw CLI::ExtrasError("Unknown option: " + first,
                               static_cast<int>(CLI::ExitCodes::ExtrasError));
    }
    RefuseUnknownOptions(app, arguments);
}

// Parses the command line (UTF-8 on every system, so that a package's path with any letters in
// it opens). Returns the exit status of a usage error or of --help and --version, or nothing
// when a command is to run.
std::optional<int> Parse(CLI::App& app, int argc, char** argv) {
    std::vector<std::string> arguments = tarv::platform::CommandLineArguments(argc, argv);
    std::vector<char*> pointers;
    for (std::string& argument : arguments) {
        pointers.push_back(argument.data());
    }
    try {
        RefuseUnknownNames(app, arguments);
        app.parse(static_cast<int>(pointers.size()), pointers.data());
    } catch (const CLI::ParseError& e) {
        // Usage errors exit with 2, so that a script tells them from a refused package (1).
        return app.exit(e) == 0 ? 0 : 2;
    }
    return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
    // Before anything is opened or read: the standard descriptors are there, and a signal or a
    // closed pipe from here on is handled, never the default action.
    const tarv::platform::MissingStandardStreams missing =
        tarv::platform::OpenMissingStandardDescriptors();
    tarv::platform::InstallStopSignals();

    CLI::App app{"Console front end of the Tarv firmware updater.", "tarv-updater-cli"};
    app.require_subcommand(1);
    // Options start with a dash on every system: a path like /tmp/x is an argument on Windows too.
    app.allow_windows_style_options(false);
    app.set_version_flag("--version", std::string("tarv-updater-cli ") + tarv::PROGRAM_VERSION);
    tarv::cli::InspectOptions inspect;
    const CLI::App* inspectCommand = AddInspectCommand(app, inspect);
    tarv::cli::UpdateOptions update;
    const CLI::App* updateCommand = AddUpdateCommand(app, update);
    tarv::cli::HistoryOptions history;
    const CLI::App* historyCommand = AddHistoryCommand(app, history);

    if (const std::optional<int> status = Parse(app, argc, argv)) {
        return *status;
    }
    if (*inspectCommand) {
        return tarv::cli::RunInspect(inspect, std::cout, std::cerr);
    }
    if (*historyCommand) {
        return tarv::cli::RunHistory(history, std::cout, std::cerr);
    }
    if (*updateCommand) {
        update.outputClosed = missing.out || missing.err;
        return tarv::cli::RunUpdateCommand(update);
    }
    return 2;
}
