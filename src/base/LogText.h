#pragma once

// Text a page sent, made fit for one log line: whatever a page writes into a
// path, a header or a command must not start a line of its own in the
// service's log (a forged "porthole.server: ..." line), end one early (a NUL)
// nor fill the log. Control characters (C0, DEL, C1), the Unicode line and
// paragraph separators and the bidirectional overrides become \xNN or
// \u{NNNN}, a backslash becomes \\ (so an escape in the log is always ours),
// and the text is cut at `maxChars` characters with a note of how much was
// left out. Print the result with noquote(): it needs no quoting.

#include <QByteArray>
#include <QString>

namespace LogText {

constexpr int kDefaultMaxChars = 200;

QString safe(const QString& text, int maxChars = kDefaultMaxChars);
// Bytes a page sent, read as UTF-8 (what is not UTF-8 shows as U+FFFD).
QString safe(const QByteArray& text, int maxChars = kDefaultMaxChars);

} // namespace LogText
