#include "LogText.h"

namespace {

bool needsEscape(char16_t c)
{
    return c < 0x20 || (c >= 0x7f && c <= 0x9f) || c == 0x2028 || c == 0x2029 || (c >= 0x202a && c <= 0x202e)
        || (c >= 0x2066 && c <= 0x2069) || c == 0xfeff;
}

// The first `maxChars` characters of `text`, escaped; `cut` is said when any
// were left out, or when `text` is itself only the beginning.
QString escaped(const QString& text, int maxChars, const QString& cut, bool bPartial = false)
{
    const int kept = qMin(text.size(), qMax(0, maxChars));
    QString out;
    out.reserve(kept + 16);
    for (int i = 0; i < kept; ++i) {
        const char16_t c = text.at(i).unicode();
        if (c == u'\\')
            out += QLatin1String("\\\\");
        else if (c <= 0xff && needsEscape(c))
            out += QStringLiteral("\\x%1").arg(int(c), 2, 16, QLatin1Char('0'));
        else if (needsEscape(c))
            out += QStringLiteral("\\u{%1}").arg(int(c), 4, 16, QLatin1Char('0'));
        else
            out += QChar(c);
    }
    if (kept < text.size() || bPartial)
        out += cut;
    return out;
}

} // namespace

namespace LogText {

QString safe(const QString& text, int maxChars)
{
    return escaped(text, maxChars, QStringLiteral("...(%1 characters in all)").arg(text.size()));
}

QString safe(const QByteArray& text, int maxChars)
{
    // Only as much is decoded as can be shown (a character is at most four bytes of UTF-8).
    const int bytes = qMax(0, maxChars) * 4 + 4;
    return escaped(QString::fromUtf8(text.left(bytes)), maxChars, QStringLiteral("...(%1 bytes in all)").arg(text.size()),
                   text.size() > bytes);
}

} // namespace LogText
