#pragma once

#include <QMessageBox>
#include <QString>

class QWidget;

// Modal message boxes whose text is never read as rich text: the texts shown here carry labels, addresses,
// paths and bridge errors that come from outside. The boxes live on the heap and are deleted through a guard,
// so a screen destroyed inside a box's nested loop (taking the box along as its child) does not crash.
class PlainMessageBox
{
public:
    static void warning(QWidget* parent, const QString& title, const QString& text);
    static void information(QWidget* parent, const QString& title, const QString& text);
    static void critical(QWidget* parent, const QString& title, const QString& text);
    static QMessageBox::StandardButton ask(QWidget* parent, QMessageBox::Icon icon, const QString& title,
        const QString& text, QMessageBox::StandardButton defaultButton = QMessageBox::NoButton);

    // Shows a box the caller built (and gave away) as plain text and deletes it; returns the box's answer.
    static int exec(QMessageBox* box);
};
