// Writes a picture of the X server's whole screen (the root window, with
// every native window on it) to the files named on the command line; the
// format follows the name (.png, .ppm). For tests written in other languages
// that check pixels of plugin windows, which a browser's own screenshots do
// not contain. The display is $DISPLAY.

#include "ForeignClient.h"

#include <QImage>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FILE.png|FILE.ppm ...\n", argv[0]);
        return 2;
    }
    const char* display = std::getenv("DISPLAY");
    ForeignClient client(QString::fromLocal8Bit(display ? display : ""));
    if (!client.connected()) {
        std::fprintf(stderr, "no X server at DISPLAY=%s\n", display ? display : "");
        return 1;
    }
    const QImage screen = client.grab();
    if (screen.isNull()) {
        std::fprintf(stderr, "the screen could not be read\n");
        return 1;
    }
    for (int i = 1; i < argc; ++i) {
        if (!screen.save(QString::fromLocal8Bit(argv[i]))) {
            std::fprintf(stderr, "cannot write %s\n", argv[i]);
            return 1;
        }
    }
    return 0;
}
