#pragma once

// Finds the one kind of request text that Qt 5.15's JSON parser mishandles:
// an object with a key that appears more than once where one of the values
// is an object or an array. The parser keeps the last value, but never frees
// the container of a value it drops (fixed in later Qt versions), so every
// such key of every parse costs memory for the life of the process — a page
// could grow the service without bound. Such a text is refused before Qt
// parses it. Repeated keys with plain values (last one wins) stay accepted.
//
// A scan, not a parser: it follows strings, objects and arrays only as far
// as it needs to tell keys from values; what it cannot follow it leaves to
// Qt's parser, which rejects it at the same place. Stateless; thread-safe.

#include <QByteArray>

class JsonDuplicateKeys
{
public:
    // True when some object repeats a key and one of that key's values is an
    // object or an array — or when a key holds an escape that JSON does not
    // have (Qt's parser reads "\x" as "x" and stranger bytes as it can, which
    // this scan does not follow; no page spells a key so).
    static bool repeatsContainerKey(const QByteArray& utf8);
};
