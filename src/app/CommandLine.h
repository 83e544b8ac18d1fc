#pragma once

// What the command line asks of the process: serve (with every porthole
// debug category on, for --verbose), or only print the help or the version,
// or report a mistake, and end. Qt's own options (-platform, -display,
// -style …) pass through to QApplication. Read with a plain
// QCoreApplication, so that help, version and mistakes need no display.

#include <QStringList>

class CommandLine
{
public:
    // The exit code of a command line that cannot be read.
    static constexpr int kExitUsage = 2;

    // Reads the arguments (the program first); needs a QCoreApplication (the
    // help text names the program by it). Help and version go to stdout, a
    // mistake with a hint to stderr; those end the process: finished().
    static CommandLine read(const QStringList& arguments);

    // Nothing is left to do but to exit with exitCode().
    bool finished() const { return m_bFinished; }
    int exitCode() const { return m_nExitCode; }
    bool verbose() const { return m_bVerbose; }

    // With --verbose every porthole category logs everything. QT_LOGGING_RULES
    // is applied after these rules, so it still decides where it says.
    void applyLogRules() const;

private:
    bool m_bFinished = false;
    int m_nExitCode = 0;
    bool m_bVerbose = false;
};
