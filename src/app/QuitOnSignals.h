#pragma once
// SIGINT and SIGTERM end the program through its normal shutdown, whatever it is showing:
// the signal is written to a pipe (all a handler may do) and read in the event loop, where
// every open message box and modal dialog is closed and every event loop is left. main()
// then returns as after the frame was closed, so the instance lock is released and the
// demo's simulators are stopped.

// Installs the handlers. Call once, after the application object exists.
void QuitOnSignals();

// The signal that ended the run, or 0.
int QuitSignal();
