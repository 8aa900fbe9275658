/*
 * Builds the add/edit contact form and checks it when OK is pressed. accept reads the trimmed
 * entries through form and asks ContactForm::localProblem for the first reason. It shows that
 * reason beside either the label or the address, and closes only when there is none. Each reason
 * lives in a hidden form row that showLabelProblem and showAddressProblem reveal or hide. When
 * editing, the address field is read-only, so an address reason never takes the focus.
 */
#include "ui/ContactDialog.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QVBoxLayout>

namespace {
const int kDialogMinimumWidth = 400;
const int kNoteEditMaximumHeight = 80;
const char kProblemStyle[] = "color: #b91c1c;";

// Both reason labels are made here, so they look and wrap alike.
QLabel* problemLabel(const char* name, QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setObjectName(QString::fromLatin1(name));
    // The reason may quote the bridge, which quotes what was typed: never markup.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setStyleSheet(QString::fromLatin1(kProblemStyle));
    return label;
}
} // namespace

ContactDialog::ContactDialog(bool editing, QWidget* parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("contactDialog"));
    setWindowTitle(editing ? tr("Edit Contact") : tr("Add Contact"));
    setModal(true);
    setMinimumWidth(kDialogMinimumWidth);

    m_labelEdit = new QLineEdit(this);
    m_labelEdit->setObjectName(QStringLiteral("contactLabelEdit"));
    m_addressEdit = new QLineEdit(this);
    m_addressEdit->setObjectName(QStringLiteral("contactAddressEdit"));
    // An edited contact keeps its address, because the address is its key in the book.
    m_addressEdit->setReadOnly(editing);
    m_noteEdit = new QPlainTextEdit(this);
    m_noteEdit->setObjectName(QStringLiteral("contactNoteEdit"));
    m_noteEdit->setMaximumHeight(kNoteEditMaximumHeight);
    // A note is one line in the table and has no use for a tab character; Tab goes on to the buttons.
    m_noteEdit->setTabChangesFocus(true);
    m_labelProblem = problemLabel("contactLabelProblem", this);
    m_addressProblem = problemLabel("contactAddressProblem", this);

    m_form = new QFormLayout;
    m_form->addRow(tr("Label:"), m_labelEdit);
    m_form->addRow(QString(), m_labelProblem);
    m_form->addRow(tr("Address:"), m_addressEdit);
    m_form->addRow(QString(), m_addressProblem);
    m_form->addRow(tr("Note:"), m_noteEdit);
    // A reason's row takes no room until there is a reason to show.
    m_form->setRowVisible(m_labelProblem, false);
    m_form->setRowVisible(m_addressProblem, false);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->setObjectName(QStringLiteral("contactDialogButtons"));
    connect(buttons, &QDialogButtonBox::accepted, this, &ContactDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &ContactDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(m_form);
    layout->addWidget(buttons);
}

void ContactDialog::setEntries(const QString& label, const QString& address, const QString& note)
{
    m_labelEdit->setText(label);
    m_addressEdit->setText(address);
    m_noteEdit->setPlainText(note);
}

void ContactDialog::showAddressProblem(const QString& problem)
{
    m_addressProblem->setText(problem);
    m_form->setRowVisible(m_addressProblem, !problem.isEmpty());
    // A read-only field cannot be changed, so the focus moves to the address only when adding.
    if (!problem.isEmpty() && !m_addressEdit->isReadOnly())
        m_addressEdit->setFocus();
}

void ContactDialog::showLabelProblem(const QString& problem)
{
    m_labelProblem->setText(problem);
    m_form->setRowVisible(m_labelProblem, !problem.isEmpty());
    if (!problem.isEmpty())
        m_labelEdit->setFocus();
}

ContactForm ContactDialog::form() const
{
    return ContactForm(m_labelEdit->text(), m_addressEdit->text(), m_noteEdit->toPlainText());
}

void ContactDialog::accept()
{
    const ContactForm entry = form();
    const QString problem = entry.localProblem();
    // localProblem checks the label first, so a reason that comes with an empty label belongs to
    // the label and any other reason belongs to the address. Example: a label of "  " trims to
    // empty and gives "Label cannot be empty", which appears under the label while the address
    // reason is cleared.
    const bool labelRefused = !problem.isEmpty() && entry.label().isEmpty();
    // Both reason lines are set on every OK, so a reason from an earlier attempt is hidden once it
    // no longer holds.
    showLabelProblem(labelRefused ? problem : QString());
    showAddressProblem(labelRefused ? QString() : problem);
    // With any reason the dialog stays open and keeps what was typed.
    if (problem.isEmpty())
        QDialog::accept();
}
