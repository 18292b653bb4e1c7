#pragma once
// One way for kestrel and every kestrel-cli command to read their command lines:
// --help prints the usage on standard output and ends with status 0, --version prints the
// version, and a usage error names what is wrong on standard error and ends with status 2.
//
// Arguments are carried byte for byte (as Latin-1 inside the parser), so a value that is
// not valid UTF-8 reaches the command unchanged; Bytes() gives it back.

#include <QCommandLineParser>
#include <QStringList>

#include <string>

namespace cmdline {

// Returned by Parse when the command should run.
constexpr int kRun = -1;
constexpr int kUsageError = 2;

// argv as the parser's arguments, every byte kept.
QStringList Arguments(int argc, char** argv);
// A parsed value (or an argument of Arguments) back as the bytes given.
std::string Bytes(const QString& argument);
// The value of an option as the bytes given; empty when the option was not given.
std::string Value(const QCommandLineParser& parser, const QCommandLineOption& option);

// Adds --help and --version to parser, then parses args (args[0], the program or command
// name, is skipped). name is how the usage calls the command ("kestrel-cli qr"). Returns 0
// after printing the usage or the version on standard output (either wins over any other
// argument), kUsageError after naming an unknown option, a missing value or more than
// maxPositional arguments on standard error, or kRun. "--" ends the options: what follows is an argument even when it starts with '-'.
int Parse(QCommandLineParser& parser, const QString& name, const QStringList& args, int maxPositional);

// Only the first step of Parse: answers --help or --version (returning 0) and says nothing
// about anything else (returning kRun). For a program that must look before its other
// arguments can be read, such as one whose toolkit takes options of its own.
int HelpOrVersion(QCommandLineParser& parser, const QString& name, const QStringList& args);

// Names a usage error the command found itself (a required option missing, a bad value)
// on standard error, with a pointer to --help. Returns kUsageError.
int UsageError(const QString& name, const std::string& what);

// The usage text Parse prints for --help.
QString HelpText(const QCommandLineParser& parser, const QString& name);

// "2023.01.09": the program's version.
const char* Version();

}  // namespace cmdline
