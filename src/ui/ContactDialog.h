#pragma once

#include "ui/ContactForm.h"

#include <QDialog>
#include <QString>

class QFormLayout;
class QLabel;
class QLineEdit;
class QPlainTextEdit;

// The add/edit contact dialog. OK keeps the dialog open while a field is refused by a rule that needs no
// wallet bridge, the reason beside that field; the screen opens it again, with what was typed, when the
// bridge refuses the address after the dialog has closed. Tab in the note moves on to the next control.
class ContactDialog : public QDialog
{
    Q_OBJECT

public:
    ContactDialog(bool editing, QWidget* parent = nullptr);

    void setEntries(const QString& label, const QString& address, const QString& note);
    // Shows why the address was refused; an empty text hides the line.
    void showAddressProblem(const QString& problem);
    // The entries as typed, trimmed.
    ContactForm form() const;

public Q_SLOTS:
    void accept() override;

private:
    void showLabelProblem(const QString& problem);

    QFormLayout* m_form = nullptr;
    QLineEdit* m_labelEdit = nullptr;
    QLineEdit* m_addressEdit = nullptr;
    QPlainTextEdit* m_noteEdit = nullptr;
    QLabel* m_labelProblem = nullptr;
    QLabel* m_addressProblem = nullptr;
};
