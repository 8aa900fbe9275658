#include "UserText.h"

#include <QRegularExpression>

QString UserText::problem(const QString& text)
{
    static const QRegularExpression traceback(
        QStringLiteral(R"(Traceback \(most recent call last\)|File "[^"]*", line \d+|^\s+at .+\(.+:\d+\)$)"),
        QRegularExpression::MultilineOption);
    static const QRegularExpression exceptionName(
        QStringLiteral(R"(\b(?:Key|Type|Value|Attribute|Index|Recursion|UnicodeDecode|UnicodeEncode|JSONDecode|)"
                       R"(Overflow|ZeroDivision|Assertion|Runtime|Name|Lookup|Memory|Import|NotImplemented)Error\b|)"
                       R"(\bStopIteration\b|\bException:|std::\w+|what\(\):|\bQJson\w+\(|\bQVariant\(|)"
                       R"(\bobject at 0x[0-9a-f]+|<built-in|\bbad_alloc\b|\bsegmentation fault\b)"),
        QRegularExpression::CaseInsensitiveOption);
    QRegularExpressionMatch match = traceback.match(text);
    if (match.hasMatch())
        return QStringLiteral("a traceback (\"%1\")").arg(match.captured());
    match = exceptionName.match(text);
    if (match.hasMatch())
        return QStringLiteral("program insides (\"%1\")").arg(match.captured());
    return QString();
}
