// The standard streams of the wizard, a program of the GUI subsystem.
#pragma once

namespace tarv {

// A program of the GUI subsystem has standard streams only where its starter gave it some: a
// redirection to a file or a pipe works as it is. Started from a console without one, it
// writes to that console instead (--version, --help, a wrong option), in UTF-8. False when
// standard output or error reaches nobody even so, as when the desktop's shell started the
// program: what it would say there must go in a box.
bool UseParentConsoleForMissingStreams();

}  // namespace tarv
