#include "core/JsonTextScan.h"

#include <QList>
#include <QSet>

#include <cstring>

namespace {
const char kByteOrderMark[] = "\xEF\xBB\xBF";

struct Frame {
    bool object = false;
    QString path;
    QSet<QString> names;
    bool counted = true;
    // Objects: the member whose value comes next, and whether the next string is a member's name.
    QString member;
    bool nameNext = true;
    // Arrays: the index of the element that comes next.
    int index = 0;
};

QString childPath(const Frame& parent)
{
    if (!parent.object)
        return parent.path + QStringLiteral("[%1]").arg(parent.index);
    return parent.path.isEmpty() ? parent.member : parent.path + QLatin1Char('.') + parent.member;
}

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// From the opening quote at `pos` to just after the closing one, decoded: "\u0061" names the same member
// as "a".
QString readString(const QByteArray& json, qsizetype& pos)
{
    QString text;
    qsizetype chunk = ++pos;
    while (pos < json.size() && json.at(pos) != '"') {
        if (json.at(pos) != '\\' || pos + 1 >= json.size()) {
            ++pos;
            continue;
        }
        text += QString::fromUtf8(json.constData() + chunk, pos - chunk);
        const char escaped = json.at(pos + 1);
        pos += 2;
        switch (escaped) {
        case 'b':
            text += QLatin1Char('\b');
            break;
        case 'f':
            text += QLatin1Char('\f');
            break;
        case 'n':
            text += QLatin1Char('\n');
            break;
        case 'r':
            text += QLatin1Char('\r');
            break;
        case 't':
            text += QLatin1Char('\t');
            break;
        case 'u':
            text += QChar(json.mid(pos, 4).toUShort(nullptr, 16));
            pos += 4;
            break;
        default:
            text += QLatin1Char(escaped);
        }
        chunk = pos;
    }
    text += QString::fromUtf8(json.constData() + chunk, qMin(pos, json.size()) - chunk);
    ++pos;
    return text;
}

// A string that is a value: never decoded, since values hold the keys.
void skipString(const QByteArray& json, qsizetype& pos)
{
    ++pos;
    while (pos < json.size() && json.at(pos) != '"')
        pos += json.at(pos) == '\\' ? 2 : 1;
    ++pos;
}
} // namespace

JsonTextScan::JsonTextScan(const QByteArray& json)
{
    scan(json);
}

int JsonTextScan::repeatedNameCount(const QByteArray& json, int deepestObject)
{
    JsonTextScan counter;
    counter.scan(json, qMax(0, deepestObject));
    return counter.m_repeatedCount;
}

void JsonTextScan::scan(const QByteArray& json, int deepestObject)
{
    const bool countAll = deepestObject >= 0;
    QList<Frame> stack;
    // Qt's reader passes over a UTF-8 byte-order mark at the very start; read as a value, its bytes would
    // swallow the opening brace and with it every member name of the document.
    qsizetype pos = json.startsWith(kByteOrderMark) ? qsizetype(sizeof(kByteOrderMark) - 1) : 0;
    const qsizetype size = json.size();
    while (pos < size && (countAll || !m_hasDuplicate)) {
        const char c = json.at(pos);
        const bool atTopLevel = stack.size() == 1 && stack.last().object;
        if (c == '{' || c == '[') {
            Frame frame;
            frame.object = c == '{';
            frame.counted = !countAll || stack.size() <= deepestObject;
            if (!stack.isEmpty())
                frame.path = childPath(stack.last());
            stack.append(frame);
            ++pos;
        } else if (c == '}' || c == ']') {
            if (!stack.isEmpty())
                stack.removeLast();
            ++pos;
        } else if (c == ',') {
            if (!stack.isEmpty() && stack.last().object)
                stack.last().nameNext = true;
            else if (!stack.isEmpty())
                ++stack.last().index;
            ++pos;
        } else if (c == ':' || isSpace(c)) {
            ++pos;
        } else if (c == '"') {
            const qsizetype start = pos;
            if (!stack.isEmpty() && stack.last().object && stack.last().nameNext) {
                Frame& frame = stack.last();
                const QString name = readString(json, pos);
                frame.nameNext = false;
                if (frame.names.contains(name) && frame.counted) {
                    ++m_repeatedCount;
                    if (!m_hasDuplicate) {
                        m_hasDuplicate = true;
                        m_duplicateName = name;
                        m_duplicatePath = frame.path;
                    }
                }
                frame.names.insert(name);
                frame.member = name;
            } else {
                skipString(json, pos);
                if (atTopLevel)
                    m_topLevel.insert(stack.last().member, json.mid(start, pos - start));
            }
        } else {
            // A number, true, false or null.
            const qsizetype start = pos;
            while (pos < size && !std::strchr(",}] \t\r\n", json.at(pos)))
                ++pos;
            if (atTopLevel)
                m_topLevel.insert(stack.last().member, json.mid(start, pos - start));
        }
    }
}
