#pragma once

// The test camera's solid colours, and decoded pixels compared with them. A
// decoded colour differs a little from the camera's (YUV, compression, a
// transcode's second encoding, filtering): each test says by how much it may.
//
//     const ColourMatch near{40};
//     QVERIFY(near(image.pixelColor(160, 120), kGreen));

#include <QColor>
#include <QtGlobal>

const QColor kRed(0xFF, 0x00, 0x00);
const QColor kGreen(0x00, 0xFF, 0x00);
const QColor kBlue(0x00, 0x00, 0xFF);
const QColor kYellow(0xFF, 0xFF, 0x00);
const QColor kWhite(0xFF, 0xFF, 0xFF);
const QColor kBlack(0x00, 0x00, 0x00);

// Whether two colours are the same within `tolerance` on each channel.
struct ColourMatch {
    int tolerance;

    bool operator()(const QColor& a, const QColor& b) const
    {
        return qAbs(a.red() - b.red()) <= tolerance && qAbs(a.green() - b.green()) <= tolerance
            && qAbs(a.blue() - b.blue()) <= tolerance;
    }
};
