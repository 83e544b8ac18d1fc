#pragma once

// The work of "getSlfPointList": reads a point-list file through the
// point-list library and builds the reply. Runs on a pool thread; touches no
// shared state.

#include <QJsonObject>
#include <QString>

class PointListTask
{
public:
    // The reply text (indented JSON) for the request's "filePath" and "key".
    static QString run(const QJsonObject& request);
};
