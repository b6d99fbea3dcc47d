// Parses a command line as a program named tarv-updater would, for the command-line tests.
#pragma once

#include <CLI/CLI.hpp>
#include <string>
#include <vector>

namespace tarv::testing {

// Parses `arguments` (without the program's name) with `command`. Empty when they were taken;
// otherwise CLI11's message, as the program prints it.
inline std::string ParseArguments(CLI::App& command, std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), "tarv-updater");
    std::vector<char*> argv;
    for (std::string& a : arguments) {
        argv.push_back(a.data());
    }
    try {
        command.parse(static_cast<int>(argv.size()), argv.data());
        return {};
    } catch (const CLI::ParseError& e) {
        return e.what();
    }
}

}  // namespace tarv::testing
