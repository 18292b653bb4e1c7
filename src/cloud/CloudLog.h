#pragma once

#include <string_view>

// The cloud client's diagnostics: the only place it writes to the terminal. Nothing reads
// these lines; they are for the person watching.
enum class LogStream { Out, Err };

// Writes text as it is, apart from control characters (escaped with EscapeControls, so a
// text from the network cannot steer the terminal), and flushes the stream.
void CloudLog(LogStream stream, std::string_view text);

// From now on every line goes to standard error: for a command-line program, whose standard
// output carries its results for a script. Call before any request is made.
void CloudLogOnlyToStandardError();
