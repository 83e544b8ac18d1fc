#pragma once

// The video module's commands, in the order their names are compared.

#include "VideoCommand.h"

#include <QString>

class VideoCommandTable
{
public:
    // All commands, in table order.
    static const VideoCommand* begin();
    static const VideoCommand* end();
    static int size();
    // The row of that exact (case-sensitive) name, or nullptr.
    static const VideoCommand* find(const QString& strName);
};
