/*
 * Holds a process-wide trace switch and an optional sink behind one mutex. TraceLine checks the
 * switch, then formats and writes the line while holding the lock: to the sink if one is set,
 * otherwise to stdout. TraceTo sets the switch from whether the sink is empty, so clearing the
 * sink also turns the trace off. Calling StartTrace afterwards sends lines to stdout again.
 */
#include "wizard/trace.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace tarv {
namespace {

// Lines come from the user-interface thread, and on Windows from a page's sent messages too.
std::mutex g_mutex;
bool g_bTracing = false;
std::function<void(std::string_view)> g_sink;

}  // namespace

bool TraceAskedByEnvironment() {
    const char* asked = std::getenv("TARV_TRACE_WINDOWS");
    return asked != nullptr && std::strcmp(asked, "1") == 0;
}

void StartTrace() {
    const std::lock_guard guard(g_mutex);
    g_bTracing = true;
}

void StopTrace() {
    const std::lock_guard guard(g_mutex);
    g_bTracing = false;
}

bool Tracing() {
    const std::lock_guard guard(g_mutex);
    return g_bTracing;
}

void TraceTo(std::function<void(std::string_view line)> sink) {
    const std::lock_guard guard(g_mutex);
    g_bTracing = static_cast<bool>(sink);
    g_sink = std::move(sink);
}

// Example: what "x" and text "a\r\nb\n\rc" give "x: a / b /  / c". A "\r\n" is one line end
// because i skips the '\n', but "\n\r" counts as two.
std::string TraceText(std::string_view what, std::string_view text) {
    std::string line(what);
    line += ": ";
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' || text[i] == '\n') {
            line += " / ";
            if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
                ++i;
            }
        } else {
            line += text[i];
        }
    }
    return line;
}

// The sink runs while g_mutex is held, so a sink must not call any of these trace functions.
void TraceLine(std::string_view what, std::string_view text) {
    const std::lock_guard guard(g_mutex);
    if (!g_bTracing) {
        return;
    }
    const std::string line = TraceText(what, text);
    if (g_sink) {
        g_sink(line);
        return;
    }
    // Flushed at once: a test reads the lines while the program runs.
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

void TraceWindow(std::string_view kind, std::string_view title) {
    std::string text(kind);
    text += ' ';
    text += title;
    TraceLine("window", text);
}

void TraceMessageBox(std::string_view title, std::string_view text) {
    std::string line = "MessageBox ";
    line += title;
    line += ": ";
    line += text;
    TraceLine("window", line);
}

}  // namespace tarv
