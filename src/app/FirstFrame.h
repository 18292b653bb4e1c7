#pragma once
// The start-up measuring hook. With KESTREL_EXIT_AT_FIRST_FRAME=1 in the environment, a program
// ends as soon as its window has first been painted, after printing one line on standard output:
//
//   first-frame monotonic_ns=N cpu_ns=N maxrss_kb=N objects=N
//
// the monotonic clock's reading, the process's CPU time, its peak resident set and the number
// of shared objects loaded, all taken at that moment. Nothing is torn down: the process ends
// with _exit(0). Without the variable nothing is watched. The start-up benchmark reads the line
// from kestrel and from a minimal Qt Widgets window built with this same file.

class QWidget;

// Watches `window` (a top-level widget) when the environment asks for it.
void ExitAtFirstFrame(QWidget& window);
