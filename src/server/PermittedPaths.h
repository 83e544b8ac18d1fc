#pragma once

// The local paths one page may name in commands that make the service read
// or write files for it: the folders of the video library's local
// configuration and the paths the user picked in the library's dialogs.
//
// A path is compared after resolving "..", "." and symbolic links: the part
// of it that exists is resolved by the file system, the rest lexically. An
// entry is resolved when it is added and a request's path when it is checked,
// so a name that leads elsewhere (through "..", or a link made or changed
// since) does not match. A path through a dangling link matches nothing.
// GUI thread.

#include <QString>
#include <QStringList>

class PermittedPaths
{
public:
    // Adds the folders of the library's local configuration.
    void seedFromLibrary();
    // Adds a path, unless it is empty, already there, or contains "/../",
    // "..\", "/..\" or "../".
    void insert(const QString& strPath);
    bool contains(const QString& strPath) const;
    // Entries as they were added.
    QStringList paths() const { return m_lstPaths; }

    // The absolute path with ".", ".." and links resolved; empty when it
    // cannot be resolved.
    static QString resolve(const QString& strPath);

private:
    QStringList m_lstPaths;
    QStringList m_lstResolved;
};
