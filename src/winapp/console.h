// The standard streams of the wizard, a program of the GUI subsystem.
#pragma once

namespace tarv {

// A program of the GUI subsystem has standard streams only where its starter gave it some: a
// redirection to a file or a pipe works as it is. Started from a console without one, it
// writes to that console instead (--version, --help, a wrong option), in UTF-8.
void UseParentConsoleForMissingStreams();

}  // namespace tarv
