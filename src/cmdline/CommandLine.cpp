#include "cmdline/CommandLine.h"

#include <cstdio>

namespace cmdline {

namespace {

const QString kHelp = QStringLiteral("help");
const QString kVersion = QStringLiteral("version");

// Bytes for the terminal: control characters (C0, DEL, and C1 as UTF-8) become '?', so a
// typed or pasted escape sequence is shown, never obeyed.
std::string Printable(std::string text)
{
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        const bool c1 = c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                        static_cast<unsigned char>(text[i + 1]) <= 0x9F;
        if (c1)
            text.erase(i, 1);
        if (c < 0x20 || c == 0x7F || c1)
            text[i] = '?';
    }
    return text;
}

// A parser text as bytes: arguments carried as Latin-1 go back to the bytes given; a text
// beyond Latin-1 (a translated message, an argument the toolkit decoded) goes out as UTF-8.
std::string ParserText(const QString& text)
{
    for (const QChar c : text)
        if (c.unicode() > 0xFF)
            return text.toUtf8().toStdString();
    return Bytes(text);
}

}  // namespace

QStringList Arguments(int argc, char** argv)
{
    QStringList args;
    for (int i = 0; i < argc; ++i)
        args << QString::fromLatin1(argv[i]);
    return args;
}

std::string Bytes(const QString& argument)
{
    return argument.toLatin1().toStdString();
}

std::string Value(const QCommandLineParser& parser, const QCommandLineOption& option)
{
    return Bytes(parser.value(option));
}

QString HelpText(const QCommandLineParser& parser, const QString& name)
{
    // Qt names the executable on the first line; the usage names the command as typed.
    QString text = parser.helpText();
    const QString usage = QStringLiteral("Usage: ");
    const qsizetype options = text.indexOf(QStringLiteral(" [options]"));
    const qsizetype firstLineEnd = text.indexOf(QLatin1Char('\n'));
    if (text.startsWith(usage) && options > 0 && options < firstLineEnd)
        text.replace(usage.size(), options - usage.size(), name);
    return text;
}

namespace {

// Adds --help and --version, parses, and answers either when given. Returns 0 after
// answering, else kRun; parsed tells whether the arguments were well formed.
int ParseAndAnswer(QCommandLineParser& parser, const QString& name, const QStringList& args, bool& parsed)
{
    parser.addOption(QCommandLineOption({QStringLiteral("h"), kHelp}, QStringLiteral("Shows this help and ends.")));
    parser.addOption(QCommandLineOption(kVersion, QStringLiteral("Shows the version and ends.")));
    parsed = parser.parse(args);
    if (parser.isSet(kHelp)) {
        std::fputs(HelpText(parser, name).toUtf8().constData(), stdout);
        return 0;
    }
    if (parser.isSet(kVersion)) {
        std::printf("%s %s\n", name.toUtf8().constData(), Version());
        return 0;
    }
    return kRun;
}

}  // namespace

int HelpOrVersion(QCommandLineParser& parser, const QString& name, const QStringList& args)
{
    bool parsed = false;
    return ParseAndAnswer(parser, name, args, parsed);
}

int Parse(QCommandLineParser& parser, const QString& name, const QStringList& args, int maxPositional)
{
    bool parsed = false;
    if (const int answered = ParseAndAnswer(parser, name, args, parsed); answered != kRun)
        return answered;
    if (!parsed)
        return UsageError(name, ParserText(parser.errorText()));
    const QStringList positional = parser.positionalArguments();
    if (positional.size() > maxPositional)
        return UsageError(name, "unexpected argument '" + ParserText(positional[maxPositional]) + "'");
    return kRun;
}

int UsageError(const QString& name, const std::string& what)
{
    const QByteArray n = name.toUtf8();
    std::fprintf(stderr, "%s: %s\nRun '%s --help' for the usage.\n", n.constData(), Printable(what).c_str(),
                 n.constData());
    return kUsageError;
}

const char* Version()
{
    return KESTREL_VERSION;
}

}  // namespace cmdline
