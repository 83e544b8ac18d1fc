#include "CommandLine.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QLoggingCategory>

#include <cstdio>

namespace {

// Qt's own options that the application object takes from the command line;
// listed so that they are not mistaken for unknown ones. Hidden from the help.
struct QtOption {
    const char* name;
    bool bValue;
};
const QtOption kQtOptions[] = {
    {"platform", true}, {"platformpluginpath", true}, {"platformtheme", true}, {"plugin", true},
    {"display", true},  {"geometry", true},           {"session", true},       {"style", true},
    {"stylesheet", true}, {"qwindowgeometry", true},  {"qwindowtitle", true},  {"qwindowicon", true},
    {"qmljsdebugger", true}, {"reverse", false},      {"widgetcount", false},  {"sync", false},
    {"nograb", false},  {"dograb", false},
};

void print(std::FILE* stream, const QString& text)
{
    std::fputs(text.toLocal8Bit().constData(), stream);
    std::fflush(stream);
}

} // namespace

CommandLine CommandLine::read(const QStringList& arguments)
{
    QCommandLineParser parser;
    // Qt's options have one dash and long names ("-platform offscreen").
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.setApplicationDescription(QStringLiteral(
        "Porthole serves the web pages of this machine that show camera video: they drive it on\n"
        "127.0.0.1 by WebSocket or HTTP, and it lays native plugin windows over them and plays\n"
        "the cameras in those windows (X11), or delivers the video into the pages (WebRTC or\n"
        "MSE) where no window can be laid over the browser (Wayland, no display). It reads\n"
        "LocalServiceConfig.json beside its executable.\n"
        "Logging prints warnings and errors; QT_LOGGING_RULES (e.g. \"porthole.window.debug=true\")\n"
        "chooses more or less."));
    // Not addHelpOption(): it also brings --help-all, the help with Qt's own
    // options, which a plain QCoreApplication cannot print in full.
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")}, QStringLiteral("Displays this help."));
    parser.addOption(help);
    const QCommandLineOption version = parser.addVersionOption();
    const QCommandLineOption verbose(QStringLiteral("verbose"),
                                     QStringLiteral("Log everything Porthole can say (every porthole.* category)."));
    parser.addOption(verbose);
    for (const QtOption& option : kQtOptions) {
        QCommandLineOption qtOption(QString::fromLatin1(option.name));
        if (option.bValue)
            qtOption.setValueName(QStringLiteral("value"));
        qtOption.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(qtOption);
    }

    CommandLine out;
    const QString program = QCoreApplication::applicationName();
    QString mistake;
    if (!parser.parse(arguments))
        mistake = parser.errorText();
    else if (!parser.positionalArguments().isEmpty())
        mistake = QStringLiteral("Unexpected argument '%1'.").arg(parser.positionalArguments().constFirst());
    if (!mistake.isEmpty()) {
        print(stderr, QStringLiteral("%1: %2\nTry '%1 --help' for the options.\n").arg(program, mistake));
        out.m_bFinished = true;
        out.m_nExitCode = kExitUsage;
    } else if (parser.isSet(help)) {
        print(stdout, parser.helpText());
        out.m_bFinished = true;
    } else if (parser.isSet(version)) {
        print(stdout, program + QLatin1Char(' ') + QCoreApplication::applicationVersion() + QLatin1Char('\n'));
        out.m_bFinished = true;
    }
    out.m_bVerbose = parser.isSet(verbose);
    return out;
}

void CommandLine::applyLogRules() const
{
    if (m_bVerbose)
        QLoggingCategory::setFilterRules(QStringLiteral("porthole.*=true"));
}
