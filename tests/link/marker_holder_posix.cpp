/*
 * Runs the marker-holding helper as a child process through posix_spawn, with a pipe into its
 * standard input and one out of its standard output. Said reads one line of the child's output,
 * Release closes the input pipe so the child exits on its own, and Kill sends SIGKILL; both then
 * wait for the child, and the destructor releases it and closes the output stream.
 */
#include <csignal>
#include <cstdio>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "marker_holder.h"

extern char** environ;

namespace tarv {

struct MarkerHolder::Child {
    pid_t pid = -1;
    int in = -1;
    std::FILE* out = nullptr;

    // Blocks until the child exits; pid is set to -1 so a second call does nothing.
    void Reap() {
        if (pid > 0) {
            int status = 0;
            waitpid(pid, &status, 0);
            pid = -1;
        }
    }
};

MarkerHolder::MarkerHolder(const std::string& name) : m_child(std::make_unique<Child>()) {
    int in[2];
    int out[2];
    // On failure the child is never started: pid stays -1, so Release and Kill wait on nothing and
    // Said answers "(nothing)".
    if (pipe(in) != 0 || pipe(out) != 0) {
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    // The child must not keep the parent's ends, or closing `in` here would never bring it end of
    // file.
    posix_spawn_file_actions_addclose(&actions, in[1]);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    const char* argv[] = {TARV_HOLD_MARKER_PATH, name.c_str(), nullptr};
    if (posix_spawn(&m_child->pid, TARV_HOLD_MARKER_PATH, &actions, nullptr,
                    const_cast<char* const*>(argv), environ) != 0) {
        // Reset so that Reap does not wait on a process that was never started.
        m_child->pid = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    // With the child's ends closed here, the output pipe reaches end of file once the child exits.
    close(in[0]);
    close(out[1]);
    m_child->in = in[1];
    m_child->out = fdopen(out[0], "r");
}

MarkerHolder::~MarkerHolder() {
    Release();
    if (m_child->out != nullptr) {
        std::fclose(m_child->out);
    }
}

std::string MarkerHolder::Said() {
    char line[32] = {};
    if (m_child->out == nullptr || std::fgets(line, sizeof line, m_child->out) == nullptr) {
        return "(nothing)";
    }
    std::string said(line);
    // Strips the line ending: "created\n" becomes "created".
    while (!said.empty() && (said.back() == '\n' || said.back() == '\r')) {
        said.pop_back();
    }
    return said;
}

void MarkerHolder::Release() {
    if (m_child->in >= 0) {
        close(m_child->in);
        m_child->in = -1;
    }
    m_child->Reap();
}

void MarkerHolder::Kill() {
    if (m_child->pid > 0) {
        kill(m_child->pid, SIGKILL);
    }
    m_child->Reap();
}

}  // namespace tarv
