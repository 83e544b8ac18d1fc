#pragma once

// The user's local configuration kept by the product's video library: the
// eleven folders where captures, recordings and downloads go. Stored as a JSON
// file in the user's configuration directory
// (<config>/porthole/localconfig.json); defaults are folders under
// ~/Porthole. Thread-safe.

#include <QJsonObject>
#include <QMutex>
#include <QString>
#include <QStringList>

class LocalConfigStore
{
public:
    LocalConfigStore();

    // The current configuration: every key, stored values over the defaults.
    QJsonObject config() const;

    // Takes the string values of known keys from `changes` (other keys and
    // non-string or empty values are ignored) and writes the file. Returns
    // false, leaving the stored file untouched, when it cannot be written.
    bool update(const QJsonObject& changes, QString* error);

    QString filePath() const;

private:
    QJsonObject defaults() const;
    QJsonObject load() const;
    QString fileState() const;

    mutable QMutex m_mutex;
    // The last configuration read, and the file state it was read from: most
    // calls find the file unchanged and need no reading and parsing.
    mutable QJsonObject m_cache;
    mutable QString m_strCacheKey;
};
