// Runs the real tarv-updater-cli binary as a child process, with its stdout and stderr kept
// apart, or with all three standard streams on a pseudo-terminal as an operator would have it.
// Each process has a data folder of its own, so its default run database is its alone.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

#include "support/temp_dir.h"

namespace tarv::testing {

struct CliResult {
    int status = -1;  // the exit status; -1 when the process did not exit normally
    std::string out;  // stdout; on a terminal, everything the terminal showed
    std::string err;  // stderr; empty on a terminal
};

class CliProcess {
  public:
    // Starts `program` (the CLI by default) with `arguments`. Off a terminal its stdin is
    // /dev/null, so nobody is there to answer a question.
    // `dataHome`, when given, is its XDG_DATA_HOME in place of a folder of its own.
    explicit CliProcess(const std::vector<std::string>& arguments, bool onTerminal = false,
                        const std::string& program = TARV_CLI_PATH,
                        const std::string& dataHome = {});
    ~CliProcess();
    CliProcess(const CliProcess&) = delete;
    CliProcess& operator=(const CliProcess&) = delete;

    // Reads the output until it holds `text` (true), or the process has closed it or `timeout`
    // has passed (false).
    bool WaitForOutput(std::string_view text,
                       std::chrono::milliseconds timeout = std::chrono::minutes(2));
    // Types `text` on the terminal.
    void Type(std::string_view text);
    void Signal(int signal);
    pid_t Pid() const { return m_nPid; }
    // Reads everything that is left and waits for the exit.
    CliResult Finish();

  private:
    // Reads what is there, waiting up to `timeoutMs` (-1: for ever) for something; false once
    // every stream is closed, or when nothing came in that time.
    bool ReadSome(int timeoutMs = -1);

    TempDir m_data;  // its XDG_DATA_HOME: the default run database's folder
    pid_t m_nPid = -1;
    int m_nOutFd = -1;
    int m_nErrFd = -1;  // -1 on a terminal
    CliResult m_result;
};

// Runs the CLI to its end (with `dataHome` as its XDG_DATA_HOME when given).
CliResult RunCli(const std::vector<std::string>& arguments, const std::string& dataHome = {});

}  // namespace tarv::testing
