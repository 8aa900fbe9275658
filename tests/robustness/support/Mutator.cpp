/*
 * Produces reproducible mutants of a base input: the seed and case number fix a random generator,
 * so replaying the same pair gives the same bytes. mutate() applies one to three rounds, each
 * working on the last round's output. Raw bytes and CSV get only their own edits; JSON input is
 * parsed and edited as a tree about 55% of the time when it parses as an object or array,
 * otherwise edited token by token or byte by byte. Tree edits find a node by collecting every
 * path, then rebuild copies down that path through editAt().
 */
#include "Mutator.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QVariant>

#include <functional>

namespace {
using Rng = std::mt19937_64;

quint64 splitMix(quint64 x)
{
    x += 0x9E3779B97F4A7C15ULL;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
    return x ^ (x >> 31);
}

// A count of one or less returns 0 without drawing, so it does not advance the generator.
int pick(Rng& rng, int count)
{
    return count <= 1 ? 0 : static_cast<int>(rng() % static_cast<quint64>(count));
}

bool chance(Rng& rng, int percent)
{
    return pick(rng, 100) < percent;
}

// Raw JSON texts that readers have got wrong before: each replaces one token of the document.
QByteArray interestingToken(Rng& rng)
{
    // Draws from 0 to 33; the last value takes the default branch, so every case is reachable.
    switch (pick(rng, 34)) {
    case 0:
        return "null";
    case 1:
        return "true";
    case 2:
        return "false";
    case 3:
        return "0";
    case 4:
        return "-1";
    case 5:
        return "1.5";
    case 6:
        return "1e999";
    case 7:
        return "-0";
    case 8:
        return "9223372036854775808";
    case 9:
        return "18446744073709551616";
    case 10:
        return QByteArray(5000, '7');
    case 11:
        return "NaN";
    case 12:
        return "Infinity";
    case 13:
        return "\"\"";
    case 14:
        return "\"   \"";
    case 15:
        return "\"\\ud800\"";
    case 16:
        return "\"abc\\udfff\"";
    case 17:
        return "\"\\u0000\"";
    case 18:
        return "\"0x1F\"";
    case 19:
        return "\"0X1f\"";
    case 20:
        return "\"-5\"";
    case 21:
        return "[]";
    case 22:
        return "{}";
    case 23:
        return QByteArray(3000, '[') + QByteArray(3000, ']');
    case 24:
        return QByteArray(100000, '[') + QByteArray(100000, ']');
    case 25: {
        // Two thousand nested objects, each one member "a", with a 1 at the bottom.
        QByteArray deep;
        for (int i = 0; i < 2000; ++i)
            deep += "{\"a\":";
        deep += "1";
        deep += QByteArray(2000, '}');
        return deep;
    }
    case 26:
        return "\"" + QByteArray(70000, 'x') + "\"";
    case 27:
        return "\"<b>bold</b> <img src=x>\"";
    case 28:
        return "\"Traceback (most recent call last):\"";
    case 29:
        return "\"\xff\xfe\"";
    case 30:
        return "\"\xc3\x28\"";
    case 31:
        return "\"slvn1qqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqq\"";
    case 32:
        return "\"\\\"\"";
    default:
        return "1" + QByteArray(400, '0');
    }
}

QJsonValue interestingValue(Rng& rng, const QJsonValue& old)
{
    // Draws from 0 to 21, the default covering 21 and giving ids 4097 to 4099.
    switch (pick(rng, 22)) {
    case 0:
        return QJsonValue(QJsonValue::Null);
    case 1:
        return QJsonValue(chance(rng, 50));
    case 2:
        return QJsonValue(0);
    case 3:
        return QJsonValue(-1);
    case 4:
        return QJsonValue(1.5);
    case 5:
        return QJsonValue(1e300);
    case 6:
        return QJsonValue(QString());
    case 7:
        return QJsonValue(QStringLiteral("  ") + old.toString() + QStringLiteral("  "));
    case 8:
        return QJsonValue(old.toString().toUpper());
    case 9:
        // Keeps a random prefix: for "abc" the length is anything from 0 to 3.
        return QJsonValue(old.toString().left(pick(rng, old.toString().size() + 1)));
    case 10:
        return QJsonValue(old.toString() + QStringLiteral("zz"));
    case 11: {
        QString text = old.toString();
        if (!text.isEmpty())
            text[pick(rng, text.size())] = QChar(u"g0 \"\\/\n\u00e9\u4e2d"[pick(rng, 10)]);
        return QJsonValue(text);
    }
    case 12:
        return QJsonValue(QJsonArray { old });
    case 13:
        return QJsonValue(QJsonObject { { QStringLiteral("value"), old } });
    case 14:
        return QJsonValue(QJsonArray());
    case 15:
        return QJsonValue(QJsonObject());
    case 16:
        return QJsonValue(QString(pick(rng, 3000) + 1, QLatin1Char('a')));
    case 17:
        return QJsonValue(QString::number(old.toDouble() + 1));
    case 18:
        return QJsonValue(QStringLiteral("0x") + QString::number(pick(rng, 100000), 16));
    case 19:
        return QJsonValue(old.toDouble() * -1);
    case 20:
        return QJsonValue(QStringLiteral("1;DROP TABLE wallet_tx;--"));
    default:
        return QJsonValue(4097 + pick(rng, 3));
    }
}

struct Step {
    bool isIndex = false;
    int index = 0;
    QString key;
};
using Path = QList<Step>;

void collectPaths(const QJsonValue& value, const Path& here, QList<Path>* out, int depth)
{
    // Paths are recorded before descending, so the list always starts with the empty path for the
    // root.
    out->append(here);
    // The depth and count caps keep huge or deeply nested documents cheap; the count check follows
    // the append, so the list can slightly pass 4000.
    if (depth > 12 || out->size() > 4000)
        return;
    if (value.isArray()) {
        const QJsonArray array = value.toArray();
        for (int i = 0; i < array.size(); ++i) {
            Path next = here;
            next.append(Step { true, i, QString() });
            collectPaths(array.at(i), next, out, depth + 1);
        }
    } else if (value.isObject()) {
        const QJsonObject object = value.toObject();
        for (auto it = object.begin(); it != object.end(); ++it) {
            Path next = here;
            next.append(Step { false, 0, it.key() });
            collectPaths(it.value(), next, out, depth + 1);
        }
    }
}

// Rebuilds `root` with the node at `path` handed to `edit`, which may change it or, by returning false,
// remove it from its parent.
QJsonValue editAt(const QJsonValue& root, const Path& path, int at, const std::function<bool(QJsonValue&)>& edit)
{
    // Only reached here for an empty path, so the root is edited in place and edit's false result
    // is ignored: the root cannot be removed.
    if (at == path.size()) {
        QJsonValue copy = root;
        edit(copy);
        return copy;
    }
    const Step& step = path.at(at);
    if (step.isIndex) {
        QJsonArray array = root.toArray();
        // An index past the end leaves the tree unchanged.
        if (step.index >= array.size())
            return root;
        if (at + 1 == path.size()) {
            QJsonValue child = array.at(step.index);
            if (edit(child))
                array[step.index] = child;
            else
                array.removeAt(step.index);
        } else {
            array[step.index] = editAt(array.at(step.index), path, at + 1, edit);
        }
        return array;
    }
    QJsonObject object = root.toObject();
    if (at + 1 == path.size()) {
        QJsonValue child = object.value(step.key);
        if (edit(child))
            object.insert(step.key, child);
        else
            object.remove(step.key);
    } else {
        object.insert(step.key, editAt(object.value(step.key), path, at + 1, edit));
    }
    return object;
}

QJsonValue mutateTree(const QJsonValue& root, Rng& rng)
{
    QList<Path> paths;
    collectPaths(root, Path(), &paths, 0);
    const Path path = paths.at(pick(rng, paths.size()));
    const int operation = pick(rng, 8);
    // Operations 0 and 1 on the root wrap it instead: an array inside a one-element array,
    // anything else under "wallets".
    if (path.isEmpty() && operation < 2)
        return root.isArray() ? QJsonValue(QJsonArray { root }) : QJsonValue(QJsonObject { { "wallets", root } });
    return editAt(root, path, 0, [&rng, operation](QJsonValue& node) {
        switch (operation) {
        case 0:
            // Removed from its parent; at the root the wrapping above catches it.
            return false; // removed from its parent
        case 1:
        case 2:
        case 3:
            node = interestingValue(rng, node);
            return true;
        case 4:
            if (node.isArray()) {
                QJsonArray array = node.toArray();
                if (!array.isEmpty()) {
                    const int from = pick(rng, array.size());
                    // Duplicates a random element at a random position; an empty array gets an
                    // empty object appended instead.
                    array.insert(pick(rng, array.size() + 1), array.at(from));
                } else {
                    array.append(QJsonObject());
                }
                node = array;
                return true;
            }
            node = interestingValue(rng, node);
            return true;
        case 5:
            if (node.isObject()) {
                QJsonObject object = node.toObject();
                static const char* const names[] = { "wallets", "contacts", "entries", "address", "label", "note",
                    "version", "default", "secret_key_hex", "public_key_hex", "algorithm_id", "result", "ok", "error",
                    "status", "height", "hash", "__proto__", "" };
                // Picks one of the 19 names, the empty key included; the value starts from null,
                // so string-based cases begin from empty text.
                object.insert(QString::fromLatin1(names[pick(rng, 19)]), interestingValue(rng, QJsonValue()));
                node = object;
                return true;
            }
            node = interestingValue(rng, node);
            return true;
        case 6:
            if (node.isArray() && node.toArray().size() > 1) {
                QJsonArray array = node.toArray();
                // a and b may be equal, leaving the array as it was.
                const int a = pick(rng, array.size());
                const int b = pick(rng, array.size());
                const QJsonValue held = array.at(a);
                array[a] = array.at(b);
                array[b] = held;
                node = array;
                return true;
            }
            node = QJsonValue(QJsonArray { node, node });
            return true;
        default:
            if (node.isString()) {
                node = interestingValue(rng, node);
                return true;
            }
            // Non-strings are removed from their parent; at the root this leaves the document
            // unchanged.
            return false;
        }
    });
}

// Offsets where a JSON token starts: a quote, a digit or minus, or a literal's first letter.
QList<int> tokenStarts(const QByteArray& text)
{
    QList<int> starts;
    bool inString = false;
    for (int i = 0; i < text.size(); ++i) {
        const char c = text.at(i);
        if (inString) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
            continue;
        }
        if (c == '"') {
            inString = true;
            starts.append(i);
        } else if ((c >= '0' && c <= '9') || c == '-' || c == 't' || c == 'f' || c == 'n' || c == '[' || c == '{') {
            // A digit directly after a digit or a point continues a number, so "12.5" yields only
            // the offset of "1".
            if (i == 0 || !((text.at(i - 1) >= '0' && text.at(i - 1) <= '9') || text.at(i - 1) == '.'))
                starts.append(i);
        }
    }
    return starts;
}

int tokenEnd(const QByteArray& text, int start)
{
    const char first = text.at(start);
    if (first == '"') {
        // Escapes skip the next byte, so an escaped quote does not end the string; an unclosed
        // string runs to the end.
        for (int i = start + 1; i < text.size(); ++i) {
            if (text.at(i) == '\\')
                ++i;
            else if (text.at(i) == '"')
                return i + 1;
        }
        return text.size();
    }
    if (first == '[' || first == '{') {
        const char close = first == '[' ? ']' : '}';
        // Depth counts only the opening bracket type, skipping strings: from 0 in "[1,[2]]" it
        // goes 1, 2, 1, 0 and returns 7.
        int depth = 0;
        bool inString = false;
        for (int i = start; i < text.size(); ++i) {
            const char c = text.at(i);
            if (inString) {
                if (c == '\\')
                    ++i;
                else if (c == '"')
                    inString = false;
            } else if (c == '"') {
                inString = true;
            } else if (c == first) {
                ++depth;
            } else if (c == close && --depth == 0) {
                return i + 1;
            }
        }
        return text.size();
    }
    // Numbers and literals run while the bytes belong to this set, so "true," ends before the
    // comma.
    int i = start + 1;
    while (i < text.size() && QByteArray("0123456789.eE+-abcdefghijklmnopqrstuvwxyz").contains(text.at(i)))
        ++i;
    return i;
}

QByteArray mutateTokens(QByteArray text, Rng& rng)
{
    const QList<int> starts = tokenStarts(text);
    // Text with no token gets one appended rather than staying unchanged.
    if (starts.isEmpty())
        return text + interestingToken(rng);
    const int start = starts.at(pick(rng, starts.size()));
    const int end = tokenEnd(text, start);
    switch (pick(rng, 5)) {
    case 0: {
        // A second member of the same name right after this one, which readers resolve differently.
        const int colon = text.lastIndexOf(':', start);
        // Looks back from the colon for the key's closing quote and then its opening quote; for
        // {"a": 1} with start 6 the key is "a": and the text becomes {"a": 1, "a": <token>}.
        const int keyStart = colon > 0 ? text.lastIndexOf('"', text.lastIndexOf('"', colon) - 1) : -1;
        if (keyStart >= 0 && keyStart < start) {
            const QByteArray key = text.mid(keyStart, colon - keyStart + 1);
            text.insert(end, ", " + key + " " + interestingToken(rng));
            return text;
        }
        // When no key precedes the token, this case falls back to replacing it.
        return text.replace(start, end - start, interestingToken(rng));
    }
    default:
        return text.replace(start, end - start, interestingToken(rng));
    }
}

QByteArray mutateBytes(QByteArray bytes, Rng& rng)
{
    // Empty input still changes: it becomes one random byte.
    if (bytes.isEmpty())
        return QByteArray(1, static_cast<char>(rng()));
    const int at = pick(rng, bytes.size());
    switch (pick(rng, 9)) {
    case 0:
        bytes[at] = static_cast<char>(bytes.at(at) ^ (1 << pick(rng, 8)));
        return bytes;
    case 1: {
        static const char specials[]
            = { '\0', '\xff', '"', '{', '}', '[', ']', ',', ':', '\\', '\x80', '\xc0', '\n', '\r', ',', ' ' };
        // The comma appears twice in the table, so it is picked more often.
        bytes[at] = specials[pick(rng, sizeof specials)];
        return bytes;
    }
    case 2:
        return bytes.left(at);
    case 3:
        // A removal running past the end only drops what is there.
        return bytes.remove(at, pick(rng, 64) + 1);
    case 4: {
        QByteArray noise;
        const int count = pick(rng, 16) + 1;
        for (int i = 0; i < count; ++i)
            noise.append(static_cast<char>(rng()));
        return bytes.insert(at, noise);
    }
    case 5: {
        // At least one byte remains from at, so the length is 1 up to that remainder or 512: size
        // 10 and at 7 give 1 to 3.
        const int length = pick(rng, qMin(512, bytes.size() - at)) + 1;
        return bytes.insert(pick(rng, bytes.size()), bytes.mid(at, length));
    }
    case 6:
        return bytes.insert(at, "\xed\xa0\x80"); // a surrogate written as UTF-8, which is not UTF-8
    case 7:
        return QByteArray("\xef\xbb\xbf") + bytes;
    default:
        bytes[at] = static_cast<char>(rng());
        return bytes;
    }
}

// CSV records readers split wrongly: quotes left open, separators inside fields, stray line ends.
QByteArray mutateCsv(QByteArray text, Rng& rng)
{
    // The insert point includes the end, so text can be added after the last byte.
    const int at = pick(rng, text.size() + 1);
    switch (pick(rng, 10)) {
    case 0:
        return text.insert(at, "\"");
    case 1:
        return text.insert(at, ",");
    case 2:
        return text.insert(at, "\n");
    case 3:
        return text.insert(at, "\r\n\r\n");
    case 4:
        return text.insert(at, "\"\"");
    case 5:
        return text.insert(at, QByteArray(pick(rng, 5000) + 1, 'x'));
    case 6:
        return text.insert(at, "=cmd|' /C calc'!A0,");
    case 7:
        return text.insert(at, "\nlabel,address,note,created_at\n");
    case 8:
        return text.insert(at, "\",slvn1" + QByteArray(38, 'q') + ",\"");
    default:
        // One draw in ten falls back to byte mutation.
        return mutateBytes(text, rng);
    }
}
} // namespace

Mutator::Mutator(quint64 seed)
    : m_seed(seed)
{
}

std::mt19937_64 Mutator::generatorFor(quint64 caseNumber, quint64 stream) const
{
    // Case number and stream are mixed separately from the seed and combined, so both shape the
    // generator.
    return std::mt19937_64(splitMix(splitMix(m_seed) ^ splitMix(caseNumber * 0x100000001B3ULL + stream)));
}

QByteArray Mutator::mutate(const QByteArray& base, Kind kind, quint64 caseNumber) const
{
    Rng rng = generatorFor(caseNumber);
    QByteArray bytes = base;
    // One to three rounds, each mutating the previous round's output; a round that breaks the JSON
    // sends later rounds to token or byte edits.
    const int rounds = 1 + pick(rng, 3);
    for (int round = 0; round < rounds; ++round) {
        if (kind == Kind::Bytes) {
            bytes = mutateBytes(bytes, rng);
            continue;
        }
        if (kind == Kind::Csv) {
            bytes = mutateCsv(bytes, rng);
            continue;
        }
        // Below 55 a tree edit is tried, below 85 a token edit, above that a byte edit; text that
        // fails to parse also goes to token or byte editing.
        const int level = pick(rng, 100);
        if (level < 55) {
            QJsonParseError error;
            const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
            if (error.error == QJsonParseError::NoError && (document.isObject() || document.isArray())) {
                const QJsonValue root
                    = document.isObject() ? QJsonValue(document.object()) : QJsonValue(document.array());
                const QJsonValue mutated = mutateTree(root, rng);
                const auto format = chance(rng, 50) ? QJsonDocument::Indented : QJsonDocument::Compact;
                bytes = mutated.isObject() ? QJsonDocument(mutated.toObject()).toJson(format)
                    : mutated.isArray()    ? QJsonDocument(mutated.toArray()).toJson(format)
                                           : QByteArray("null");
                continue;
            }
        }
        bytes = level < 85 ? mutateTokens(bytes, rng) : mutateBytes(bytes, rng);
    }
    return bytes;
}
