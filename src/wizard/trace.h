// The window trace, for tests of the real program: with TARV_TRACE_WINDOWS=1 in its environment
// the wizard says on stdout each window it shows ("window: tarv::CWelcomeDlg Updata tools V1.2";
// one of its message boxes with its text: "window: MessageBox tarv-updater: No device, ..."),
// and what its pages and the station window show as they change ("status: ...",
// "gang: sim-port-2 started", "counters: ..."). Nothing for a user. Each toolkit only hooks its
// windows and says what it sees through these.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace tarv {

// True when the environment asks for the trace.
bool TraceAskedByEnvironment();
// Turns the trace on (lines go to stdout, each flushed) or off, for the program's life.
void StartTrace();
void StopTrace();
bool Tracing();
// For tests: while set, the trace is on and its lines (without their line end) go to `sink`
// instead of stdout; an empty function turns it off again.
void TraceTo(std::function<void(std::string_view line)> sink);

// "what: text", each line end in `text` (\r\n, \r or \n) as " / ", so that a line is a line.
std::string TraceText(std::string_view what, std::string_view text);
// Says `what: text` when the trace is on.
void TraceLine(std::string_view what, std::string_view text);
// A window shown: "window: <kind> <title>", its kind its class ("tarv::CStartDlg").
void TraceWindow(std::string_view kind, std::string_view title);
// One of the program's message boxes: "window: MessageBox <title>: <text>".
void TraceMessageBox(std::string_view title, std::string_view text);

}  // namespace tarv
