#pragma once

// The file a snapshot or a recording (of a stream or of the microphone) is written to. The page names a folder
// ("filepath", else the local configuration's folder) and may name the file
// ("fileName", a plain name that leads nowhere outside the folder). Without a
// name the file is named after the time and the sub-window captured or
// recorded ("20261213-154500-123_2.jpg"), and it is created here, empty, so
// that a second capture within the same millisecond takes the next free name
// ("20261213-154500-123-1_2.jpg") instead of overwriting the first.
// GUI thread.

#include <QJsonObject>
#include <QString>

class QDateTime;
class QDir;

class OutputFile
{
public:
    OutputFile() = default;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Chooses (and for a name of its own making, creates) the file; false
    // with the failure when the folder or the name cannot be used.
    // `stem` names a file of its own making (see stem()).
    bool open(const QJsonObject& args, const QString& configuredFolder, const QString& stem, const QString& suffix,
              QJsonObject* failure);
    QString path() const { return m_strPath; }
    // The work failed: a file created here goes again (a page's own name is left as it was).
    void discard();

    // A file "<stem><suffix>" in the folder that did not exist before, created
    // empty: the stem itself, else the stem with "-1", "-2", ... before its
    // last "_"; empty when none can be created.
    static QString createFree(const QDir& folder, const QString& stem, const QString& suffix);
    // The time, and "_<sub-window>" for a sub-window's picture or stream (none for -1).
    static QString stem(const QDateTime& time, int wndIndex = -1);

private:
    QString m_strPath;
    bool m_bCreated = false;
};
