#pragma once

// Each kestrel-cli subcommand: argv[0] is the subcommand's name. Returns the exit status.
int RunDiscover(int argc, char** argv);
int RunReport(int argc, char** argv);
int RunQr(int argc, char** argv);
int RunLabel(int argc, char** argv);
int RunHistory(int argc, char** argv);
