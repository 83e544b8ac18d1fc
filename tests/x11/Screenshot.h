#pragma once

// A picture of the whole screen and the questions the X11 tests ask of it:
// where a colour is, how much of an area has it. Colours match within a small
// tolerance per channel (browsers may round them when they compose a page).

#include <QColor>
#include <QImage>
#include <QRect>
#include <QString>

class Screenshot
{
public:
    static constexpr int Tolerance = 12;

    Screenshot() = default;
    explicit Screenshot(const QImage& image)
        : m_image(image)
    {
    }

    bool isNull() const { return m_image.isNull(); }
    const QImage& image() const { return m_image; }

    bool matches(const QPoint& point, const QColor& color) const;
    // The smallest rectangle holding every pixel of that colour (empty when none).
    QRect boxOf(const QColor& color) const;
    // How many pixels of the area have that colour.
    int count(const QColor& color, const QRect& area) const;
    // Every pixel of the area has that colour.
    bool filled(const QRect& area, const QColor& color) const;

    // Saves it as PNG under the folder (made if need be); answers the path.
    QString save(const QString& folder, const QString& name) const;

private:
    QImage m_image;
};
