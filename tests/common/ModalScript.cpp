/*
 * Plays a queue of named answers against the modal windows that open while the object lives,
 * polling QApplication::activeModalWidget() every 10 ms through a single shot that re-arms itself.
 * Steps are added in order by then(), or through answer() from words; each new visible modal is
 * noted in the transcript and given the first step left. A modal that arrives when no step is left
 * is noted as "unexpected" and dismissed. The steps and the transcript live in a shared State, so
 * they survive a step that destroys the script.
 */
#include "ModalScript.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QFileDialog>
#include <QObject>
#include <QTest>
#include <QTimer>

namespace {
const int kPollMs = 10;

struct ButtonWord {
    const char* word;
    QMessageBox::StandardButton button;
};

// answer() and the step names shown by pending() use the same words; a button missing from the
// table is named "button N".
const ButtonWord kButtonWords[] = { { "yes", QMessageBox::Yes }, { "no", QMessageBox::No }, { "ok", QMessageBox::Ok },
    { "open", QMessageBox::Open }, { "cancel", QMessageBox::Cancel } };

const char kButtonPrefix[] = "button:";
const char kFilePrefix[] = "file:";

QString buttonName(QMessageBox::StandardButton button)
{
    for (const ButtonWord& entry : kButtonWords) {
        if (entry.button == button)
            return QString::fromLatin1(entry.word);
    }
    return QStringLiteral("button %1").arg(int(button));
}
} // namespace

ModalScript::ModalScript()
    : m_state(std::make_shared<State>())
    , m_context(std::make_unique<QObject>())
{
    // The first poll waits for the event loop; because m_context owns the timer, destroying the
    // script cancels the polling.
    QTimer::singleShot(0, m_context.get(), [this] { poll(); });
}

ModalScript::ModalScript(const QStringList& answers)
    : ModalScript()
{
    for (const QString& word : answers)
        answer(word);
}

ModalScript::~ModalScript() = default;

ModalScript& ModalScript::then(Step step, const QString& name)
{
    m_state->steps.append(NamedStep { name, std::move(step) });
    return *this;
}

ModalScript& ModalScript::answer(const QString& word)
{
    // Exact words are matched first, then the prefixes, so "button:Merge" becomes
    // pressText("Merge") and "file:/tmp/a" becomes chooseFile("/tmp/a").
    for (const ButtonWord& entry : kButtonWords) {
        if (word == QLatin1String(entry.word))
            return press(entry.button);
    }
    if (word.startsWith(QLatin1String(kButtonPrefix)))
        return pressText(word.mid(int(qstrlen(kButtonPrefix))));
    if (word.startsWith(QLatin1String(kFilePrefix)))
        return chooseFile(word.mid(int(qstrlen(kFilePrefix))));
    if (word == QLatin1String("reject"))
        return chooseFile(QString());
    if (word == QLatin1String("escape"))
        return then([](QWidget* modal) { QTest::keyClick(modal, Qt::Key_Escape); }, word);
    if (word == QLatin1String("close"))
        return then([](QWidget* modal) { modal->close(); }, word);
    qFatal("ModalScript: unknown answer \"%s\"", qPrintable(word));
    return *this;
}

ModalScript& ModalScript::press(QMessageBox::StandardButton button)
{
    return then(
        [button](QWidget* modal) {
            auto* box = qobject_cast<QMessageBox*>(modal);
            // Any window other than a box that has this button is closed, so the flow under test
            // can still return.
            QAbstractButton* target = box ? box->button(button) : nullptr;
            if (target)
                target->click();
            else
                modal->close();
        },
        buttonName(button));
}

ModalScript& ModalScript::pressText(const QString& text)
{
    return then(
        [text](QWidget* modal) {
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
        },
        QLatin1String(kButtonPrefix) + text);
}

ModalScript& ModalScript::chooseFile(const QString& path)
{
    return then(
        [path](QWidget* modal) {
            auto* dialog = qobject_cast<QFileDialog*>(modal);
            if (!dialog) {
                modal->close();
                return;
            }
            // An empty path is what "reject" produces.
            if (path.isEmpty()) {
                dialog->reject();
                return;
            }
            dialog->selectFile(path);
            // accept is called through the meta-object, at once on this thread, after the path has
            // been put into the dialog.
            QMetaObject::invokeMethod(dialog, "accept", Qt::DirectConnection);
        },
        path.isEmpty() ? QStringLiteral("reject") : QLatin1String(kFilePrefix) + path);
}

QStringList ModalScript::pending() const
{
    QStringList names;
    for (const NamedStep& step : m_state->steps)
        names << step.name;
    return names;
}

QString ModalScript::describe(QWidget* modal)
{
    if (auto* box = qobject_cast<QMessageBox*>(modal)) {
        QString text = box->windowTitle() + QStringLiteral(": ") + box->text();
        // Any format other than PlainText, including the default automatic detection, gets "(rich)
        // " in front.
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
        // A directory chooser leaves out the name filters.
        if (dialog->fileMode() != QFileDialog::Directory)
            text += QStringLiteral(" | ") + dialog->nameFilters().join(QStringLiteral(";;"));
        return text;
    }
    return QStringLiteral("[modal] ") + modal->windowTitle();
}

void ModalScript::poll()
{
    // A fresh single shot each time, so polling goes on inside the nested loop that a step may open.
    QTimer::singleShot(kPollMs, m_context.get(), [this] { poll(); });
    QWidget* modal = QApplication::activeModalWidget();
    // Comparing with the handled QPointer keeps one window from taking two steps; a deleted window
    // reads as null, so a new one is never confused with it.
    if (!modal || !modal->isVisible() || modal == m_state->handled)
        return;
    // The step may open a nested loop in which this script is destroyed: keep the state alive meanwhile.
    std::shared_ptr<State> state = m_state;
    // The window is marked before its step runs, so a poll inside a nested loop opened by the step
    // passes over it.
    state->handled = modal;
    if (state->steps.isEmpty()) {
        state->transcript << QStringLiteral("unexpected: ") + describe(modal);
        // A leftover dialog is rejected and any other window closed, so no action waits on a
        // window that nobody will answer.
        if (auto* dialog = qobject_cast<QDialog*>(modal))
            dialog->reject();
        else
            modal->close();
        return;
    }
    state->transcript << describe(modal);
    // The step leaves the queue before it runs, so a window it opens gets the next step.
    const NamedStep next = state->steps.takeFirst();
    next.step(modal);
}
