/*
 * Every public call builds a heap message box and runs it through exec, which forces plain text,
 * shows the box modally and deletes it through a guard pointer.
 */
#include "ui/common/PlainMessageBox.h"

#include <QPointer>

namespace {
QMessageBox::StandardButton run(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text,
    QMessageBox::StandardButtons buttons, QMessageBox::StandardButton defaultButton)
{
    auto* box = new QMessageBox(icon, title, text, buttons, parent);
    // NoButton leaves the choice of default button to QMessageBox itself.
    if (defaultButton != QMessageBox::NoButton)
        box->setDefaultButton(defaultButton);
    // QMessageBox::exec returns the standard button that was clicked, so the cast hands the caller
    // Ok, Yes or No.
    return static_cast<QMessageBox::StandardButton>(PlainMessageBox::exec(box));
}
} // namespace

void PlainMessageBox::warning(QWidget* parent, const QString& title, const QString& text)
{
    run(parent, QMessageBox::Warning, title, text, QMessageBox::Ok, QMessageBox::Ok);
}

void PlainMessageBox::information(QWidget* parent, const QString& title, const QString& text)
{
    run(parent, QMessageBox::Information, title, text, QMessageBox::Ok, QMessageBox::Ok);
}

void PlainMessageBox::critical(QWidget* parent, const QString& title, const QString& text)
{
    run(parent, QMessageBox::Critical, title, text, QMessageBox::Ok, QMessageBox::Ok);
}

QMessageBox::StandardButton PlainMessageBox::ask(QWidget* parent, QMessageBox::Icon icon, const QString& title,
    const QString& text, QMessageBox::StandardButton defaultButton)
{
    return run(parent, icon, title, text, QMessageBox::Yes | QMessageBox::No, defaultButton);
}

int PlainMessageBox::exec(QMessageBox* box)
{
    // Set here rather than in run so that boxes built by callers are plain text too.
    box->setTextFormat(Qt::PlainText);
    QPointer<QMessageBox> guard(box);
    const int answer = box->exec();
    // If the box died with its parent during exec, the guard is null and the delete does nothing.
    delete guard.data();
    return answer;
}
