#pragma once

#include <QString>

// What a message shown to the user must never hold: a traceback, the name of an exception, the insides of
// a program (addresses, C++ or Qt debug forms). Texts a reader quotes from its input on purpose (a node's
// error message, the bridge's own sentence) are the caller's to judge.
class UserText
{
public:
    // Empty when the text is fit to show; otherwise what is wrong with it. With the input the text was made
    // from, what the input itself holds is taken as quoted from it.
    static QString problem(const QString& text, const QString& input = QString());
};
