/*
 * Answers modal dialogues from a script whose progress lives in a shared State, which each armed
 * ModalDriver callback holds a copy of. That keeps a late callback valid after the script object
 * is gone; the destructor only clears the active flag. start arms the first step, and each step
 * logs the dialogue, takes the next answer, re-arms, then answers. Once the answers run out,
 * armStray keeps noting and dismissing extra dialogues.
 */
#include "ModalScript.h"

#include "ModalDriver.h"

#include <QAbstractButton>
#include <QDialog>
#include <QFileDialog>
#include <QKeyEvent>
#include <QMetaObject>
#include <QTest>

// answers is the script, seen the log, next the index of the next answer, and active turns false
// when the ModalScript is destroyed.
struct ModalScript::State {
    QStringList answers;
    QStringList seen;
    int next = 0;
    bool active = true;
};

namespace {
const int kStepTimeoutMs = 30000;
const int kStrayTimeoutMs = 3000;

// An unknown word gives NoButton, for which the box has no button, so answer falls through to
// closing the dialogue.
QMessageBox::StandardButton standardButton(const QString& answer)
{
    if (answer == QLatin1String("yes"))
        return QMessageBox::Yes;
    if (answer == QLatin1String("no"))
        return QMessageBox::No;
    if (answer == QLatin1String("ok"))
        return QMessageBox::Ok;
    if (answer == QLatin1String("open"))
        return QMessageBox::Open;
    if (answer == QLatin1String("cancel"))
        return QMessageBox::Cancel;
    return QMessageBox::NoButton;
}

void answer(QWidget* modal, const QString& answer)
{
    auto* box = qobject_cast<QMessageBox*>(modal);
    auto* fileDialog = qobject_cast<QFileDialog*>(modal);
    // Checks run in order: a "file:" or "reject" answer to a message box, or a "button:" answer to
    // a file dialogue, ends in the final close.
    if (answer == QLatin1String("escape")) {
        QTest::keyClick(modal, Qt::Key_Escape);
    } else if (answer == QLatin1String("close")) {
        modal->close();
    } else if (answer.startsWith(QLatin1String("file:")) && fileDialog) {
        // Drops the five-character prefix: "file:/tmp/a.csv" selects "/tmp/a.csv".
        fileDialog->selectFile(answer.mid(5));
        QMetaObject::invokeMethod(fileDialog, "accept", Qt::DirectConnection);
    } else if (answer == QLatin1String("reject") && fileDialog) {
        fileDialog->reject();
    } else if (answer.startsWith(QLatin1String("button:")) && box) {
        for (QAbstractButton* button : box->buttons()) {
            if (button->text() == answer.mid(7)) {
                button->click();
                return;
            }
        }
        // No button had the text after "button:", so the box is closed instead of left waiting.
        box->close();
    } else if (box && box->button(standardButton(answer))) {
        box->button(standardButton(answer))->click();
    } else {
        modal->close();
    }
}

void arm(const std::shared_ptr<ModalScript::State>& state);

// Extra dialogues get a shorter timeout than scripted steps.
void armStray(const std::shared_ptr<ModalScript::State>& state)
{
    ModalDriver::onNextModal(
        [state](QWidget* modal) {
            if (!state->active)
                return;
            state->seen << QStringLiteral("unexpected: ") + ModalScript::describe(modal);
            // Re-armed before dismissing, so a dialogue that the dismissal itself opens is also
            // caught.
            armStray(state);
            if (auto* dialog = qobject_cast<QDialog*>(modal))
                dialog->reject();
            else
                modal->close();
        },
        kStrayTimeoutMs);
}

void arm(const std::shared_ptr<ModalScript::State>& state)
{
    if (state->next >= state->answers.size()) {
        armStray(state);
        return;
    }
    ModalDriver::onNextModal(
        [state](QWidget* modal) {
            if (!state->active)
                return;
            state->seen << ModalScript::describe(modal);
            const QString reply = state->answers.at(state->next++);
            // Arms the next step before answering, because the answer may open the next dialogue
            // before this callback returns.
            arm(state);
            answer(modal, reply);
        },
        kStepTimeoutMs);
}
} // namespace

ModalScript::ModalScript(const QStringList& answers)
    : m_state(std::make_shared<State>())
{
    m_state->answers = answers;
}

ModalScript::~ModalScript()
{
    m_state->active = false;
}

void ModalScript::start()
{
    arm(m_state);
}

QStringList ModalScript::seen() const
{
    return m_state->seen;
}

QStringList ModalScript::pending() const
{
    // With three answers and next at 1, this gives the last two.
    return m_state->answers.mid(m_state->next);
}

QString ModalScript::describe(QWidget* modal)
{
    if (auto* box = qobject_cast<QMessageBox*>(modal)) {
        QString text = box->windowTitle() + QStringLiteral(": ") + box->text();
        if (box->textFormat() != Qt::PlainText)
            text.prepend(QStringLiteral("(rich) "));
        if (!box->informativeText().isEmpty())
            text += QStringLiteral(" / ") + box->informativeText();
        return text;
    }
    if (auto* dialog = qobject_cast<QFileDialog*>(modal)) {
        const QStringList selected = dialog->selectedFiles();
        QString text = QStringLiteral("[dialog] ") + dialog->windowTitle() + QStringLiteral(" | ")
            + (selected.isEmpty() ? dialog->directory().absolutePath() : selected.first());
        if (dialog->fileMode() != QFileDialog::Directory)
            text += QStringLiteral(" | ") + dialog->nameFilters().join(QStringLiteral(";;"));
        return text;
    }
    return QStringLiteral("[modal] ") + modal->windowTitle();
}
