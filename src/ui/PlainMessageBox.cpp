/*
 * Shows modal Qt message boxes whose text is always set as plain text, so it is never read as rich
 * text. warning, information and critical offer only Ok, while ask offers Yes and No and returns
 * the button pressed.
 */
#include "ui/PlainMessageBox.h"

namespace {
QMessageBox::StandardButton run(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text,
    QMessageBox::StandardButtons buttons, QMessageBox::StandardButton defaultButton)
{
    QMessageBox box(icon, title, text, buttons, parent);
    box.setTextFormat(Qt::PlainText);
    // NoButton leaves the choice of default button to QMessageBox itself.
    if (defaultButton != QMessageBox::NoButton)
        box.setDefaultButton(defaultButton);
    // exec blocks in a nested event loop until the box closes. With standard buttons its result is
    // the pressed StandardButton value, hence the cast.
    return static_cast<QMessageBox::StandardButton>(box.exec());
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
