/*
 * Polls every 10 ms for the application's active modal widget, using timers bound to a QObject the
 * script owns, so polling ends when the script is destroyed. Each new visible modal is written to
 * the transcript through describe and handed the next queued step. A modal that arrives with no
 * step left is logged as unexpected and rejected or closed. press, pressText and chooseFile only
 * append steps through then.
 */
#include "ModalScript.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QFileDialog>
#include <QFileInfo>
#include <QTimer>

namespace {
const int kPollMs = 10;
}

ModalScript::ModalScript()
    : m_state(std::make_shared<State>())
    , m_context(std::make_unique<QObject>())
{
    // A zero-delay shot starts polling as soon as any event loop runs, including the one the
    // action under test opens for its modal.
    QTimer::singleShot(0, m_context.get(), [this] { poll(); });
}

ModalScript::~ModalScript() = default;

ModalScript& ModalScript::then(Step step)
{
    m_state->steps.append(std::move(step));
    return *this;
}

ModalScript& ModalScript::press(QMessageBox::StandardButton button)
{
    return then([button](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        // When the modal is not a message box, or lacks that button, it is closed so that the test
        // does not hang on it.
        QAbstractButton* target = box ? box->button(button) : nullptr;
        if (target)
            target->click();
        else
            modal->close();
    });
}

ModalScript& ModalScript::pressText(const QString& text)
{
    return then([text](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        if (box && !text.isEmpty()) {
            for (QAbstractButton* button : box->buttons()) {
                if (button->text() == text) {
                    button->click();
                    return;
                }
            }
        }
        modal->close();
    });
}

ModalScript& ModalScript::chooseFile(const QString& path)
{
    return then([path](QWidget* modal) {
        auto* dialog = qobject_cast<QFileDialog*>(modal);
        if (!dialog || path.isEmpty()) {
            modal->close();
            return;
        }
        dialog->selectFile(path);
        QMetaObject::invokeMethod(dialog, "accept", Qt::DirectConnection);
    });
}

QString ModalScript::describe(QWidget* modal)
{
    if (auto* box = qobject_cast<QMessageBox*>(modal))
        return box->windowTitle() + QStringLiteral(" | ") + box->text();
    if (auto* dialog = qobject_cast<QFileDialog*>(modal)) {
        const QStringList selected = dialog->selectedFiles();
        return dialog->windowTitle() + QStringLiteral(" | ")
            + (selected.isEmpty() ? QString() : QFileInfo(selected.first()).fileName());
    }
    return modal->windowTitle();
}

void ModalScript::poll()
{
    // A fresh single shot each time, so polling goes on inside the nested loop that a step may open.
    QTimer::singleShot(kPollMs, m_context.get(), [this] { poll(); });
    QWidget* modal = QApplication::activeModalWidget();
    // handled holds the modal last answered, so a window still open at the next poll gets no
    // second step; the QPointer clears if that window is destroyed.
    if (!modal || !modal->isVisible() || modal == m_state->handled)
        return;
    // The local copy keeps the state alive for the rest of this call, even if something run from
    // here destroys the script.
    std::shared_ptr<State> state = m_state;
    state->handled = modal;
    if (state->steps.isEmpty()) {
        state->transcript << QStringLiteral("unexpected: ") + describe(modal);
        if (auto* dialog = qobject_cast<QDialog*>(modal))
            dialog->reject();
        else
            modal->close();
        return;
    }
    state->transcript << describe(modal);
    // The step leaves the queue before it runs. A poll nested inside the step's own loop then sees
    // the next step, and finished() is true once the last step starts.
    const Step step = state->steps.takeFirst();
    step(modal);
}
