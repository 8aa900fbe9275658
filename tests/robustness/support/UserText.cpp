/*
 * Finds the first piece of a text that shows a traceback or program insides, skipping pieces the
 * input holds, and names it. The traceback check runs first, so a text with both is reported as a
 * traceback.
 */
#include "UserText.h"

#include <QRegularExpression>

QString UserText::problem(const QString& text, const QString& input)
{
    // The multiline option lets ^ and $ match at each line, so a stack frame line such as "  at
    // f(x.js:3)" is caught anywhere in the text.
    static const QRegularExpression traceback(
        QStringLiteral(R"(Traceback \(most recent call last\)|File "[^"]*", line \d+|^\s+at .+\(.+:\d+\)$)"),
        QRegularExpression::MultilineOption);
    static const QRegularExpression exceptionName(
        QStringLiteral(R"(\b(?:Key|Type|Value|Attribute|Index|Recursion|UnicodeDecode|UnicodeEncode|JSONDecode|)"
                       R"(Overflow|ZeroDivision|Assertion|Runtime|Name|Lookup|Memory|Import|NotImplemented)Error\b|)"
                       R"(\bStopIteration\b|\bException:|std::\w+|what\(\):|\bQJson\w+\(|\bQVariant\(|)"
                       R"(\bobject at 0x[0-9a-f]+|<built-in|\bbad_alloc\b|\bsegmentation fault\b)"),
        QRegularExpression::CaseInsensitiveOption);
    // A match that the input itself holds is the file's own text quoted back, not the reader's insides.
    const auto firstNotQuoted = [&text, &input](const QRegularExpression& pattern) {
        for (QRegularExpressionMatchIterator it = pattern.globalMatch(text); it.hasNext();) {
            const QString found = it.next().captured();
            // With no input every match counts. Otherwise a match counts only when it is not a
            // substring of the input, wherever in the input that substring sits.
            if (input.isEmpty() || !input.contains(found))
                return found;
        }
        return QString();
    };
    QString found = firstNotQuoted(traceback);
    if (!found.isEmpty())
        return QStringLiteral("a traceback (\"%1\")").arg(found);
    found = firstNotQuoted(exceptionName);
    if (!found.isEmpty())
        return QStringLiteral("program insides (\"%1\")").arg(found);
    return QString();
}
