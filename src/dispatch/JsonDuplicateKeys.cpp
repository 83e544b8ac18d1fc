#include "JsonDuplicateKeys.h"

#include <QHash>
#include <QString>
#include <QVector>

#include <algorithm>

namespace {

struct Frame {
    bool isObject = false;
    bool expectingKey = false; // in an object, before a key
    QString key;               // in an object, the key of the value that comes next
    QHash<QString, bool> seen; // key -> one of its values was a container
};

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

enum class StringRead {
    Read,   // *at is after the closing quote
    Broken, // Qt's parser rejects the text here (no end, a bad \u escape)
    Odd,    // an escape JSON does not have, which Qt's parser reads leniently
};

// Reads the string that starts at text[*at] (the opening quote) into *out,
// escapes resolved, or only passes over it when out is null.
StringRead readString(const QByteArray& text, int* at, QString* out)
{
    const char* const data = text.constData();
    const int size = text.size();
    int i = *at + 1;
    int runStart = i;
    if (out)
        out->clear();
    while (i < size) {
        const char c = data[i];
        if (c == '"') {
            if (out)
                out->append(QString::fromUtf8(data + runStart, i - runStart));
            *at = i + 1;
            return StringRead::Read;
        }
        if (c != '\\') {
            ++i;
            continue;
        }
        if (out)
            out->append(QString::fromUtf8(data + runStart, i - runStart));
        if (i + 1 >= size)
            return StringRead::Broken;
        const char e = data[i + 1];
        i += 2;
        if (!out)
            continue; // escapes of a value are Qt's parser's to check
        switch (e) {
        case '"': out->append(QLatin1Char('"')); break;
        case '\\': out->append(QLatin1Char('\\')); break;
        case '/': out->append(QLatin1Char('/')); break;
        case 'b': out->append(QLatin1Char('\b')); break;
        case 'f': out->append(QLatin1Char('\f')); break;
        case 'n': out->append(QLatin1Char('\n')); break;
        case 'r': out->append(QLatin1Char('\r')); break;
        case 't': out->append(QLatin1Char('\t')); break;
        case 'u': {
            if (i + 4 > size)
                return StringRead::Broken;
            int unit = 0;
            for (int k = 0; k < 4; ++k) {
                const int h = hexValue(text.at(i + k));
                if (h < 0)
                    return StringRead::Broken;
                unit = unit * 16 + h;
            }
            out->append(QChar(ushort(unit)));
            i += 4;
            break;
        }
        default:
            return StringRead::Odd;
        }
        runStart = i;
    }
    return StringRead::Broken;
}

// A value of the current key of the innermost object: true when that key
// now has two values and one of them is a container.
bool valueRepeatsContainerKey(QVector<Frame>& stack, bool container)
{
    if (stack.isEmpty() || !stack.last().isObject)
        return false;
    Frame& frame = stack.last();
    auto it = frame.seen.find(frame.key);
    if (it == frame.seen.end()) {
        frame.seen.insert(frame.key, container);
        return false;
    }
    if (container || it.value())
        return true;
    return false;
}

} // namespace

bool JsonDuplicateKeys::repeatsContainerKey(const QByteArray& utf8)
{
    const char* const data = utf8.constData();
    const int size = utf8.size();
    // A repeated container key needs an object holding a container: most
    // requests have no container inside their object and are passed at once.
    if (std::count(data, data + size, '{') + std::count(data, data + size, '[') < 2)
        return false;
    QVector<Frame> stack;
    QString string;
    int i = 0;
    while (i < size) {
        const char c = data[i];
        if (isSpace(c) || c == ':') {
            ++i;
        } else if (c == ',') {
            if (!stack.isEmpty() && stack.last().isObject)
                stack.last().expectingKey = true;
            ++i;
        } else if (c == '{' || c == '[') {
            if (!stack.isEmpty() && stack.last().isObject && valueRepeatsContainerKey(stack, true))
                return true;
            Frame frame;
            frame.isObject = c == '{';
            frame.expectingKey = frame.isObject;
            stack.append(frame);
            ++i;
        } else if (c == '}' || c == ']') {
            if (stack.isEmpty())
                return false; // not JSON: Qt's parser stops here
            stack.removeLast();
            ++i;
        } else if (c == '"') {
            const bool bKey = !stack.isEmpty() && stack.last().isObject && stack.last().expectingKey;
            const StringRead read = readString(utf8, &i, bKey ? &string : nullptr);
            if (read == StringRead::Broken)
                return false; // Qt's parser stops here
            if (read == StringRead::Odd)
                return true; // a key this scan cannot compare as Qt reads it
            if (bKey) {
                stack.last().key = string;
                stack.last().expectingKey = false;
            } else if (valueRepeatsContainerKey(stack, false)) {
                return true;
            }
        } else {
            // A number or a literal: runs to the next separator.
            if (valueRepeatsContainerKey(stack, false))
                return true;
            while (i < size && !isSpace(data[i]) && data[i] != ',' && data[i] != '}' && data[i] != ']')
                ++i;
        }
    }
    return false;
}
