/*
 * Answers modal windows by polling QApplication::activeModalWidget() every 10 ms, in two modes. A
 * static expectation builds a Watch and a chain of single-shot timers that share it; the chain
 * ends on the first new modal, at its deadline, or once cancelPending() has moved the global
 * generation on. An instance keeps a queue of named steps in a shared State and polls for as long
 * as it lives, taking one step for each new modal and noting every window in a transcript. Both
 * modes use the same press and file-choosing steps, and both must be set up before the action that
 * opens the windows.
 */
#include "ModalDriver.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDeadlineTimer>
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

// The table serves both ways: answer() looks words up in it, and buttonName() uses it to name
// steps for pending(). A button missing from it is named "button N".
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

// The window a step acts on: a visible modal that is not the one already handled.
QWidget* newModal(const QWidget* handled)
{
    QWidget* modal = QApplication::activeModalWidget();
    // Because the handled window is held by a QPointer, it reads as null once that window is
    // deleted, so a later window is never mistaken for it; the visibility test skips a window that
    // is closing.
    return modal && modal != handled && modal->isVisible() ? modal : nullptr;
}

// The answers both ways of driving share.
ModalDriver::Step pressStep(QMessageBox::StandardButton button)
{
    // A non-box window, or a box without that button, is closed rather than left open, so the
    // action under test can still return.
    return [button](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        QAbstractButton* target = box ? box->button(button) : nullptr;
        if (target)
            target->click();
        else
            modal->close();
    };
}

ModalDriver::Step chooseFileStep(const QString& path)
{
    return [path](QWidget* modal) {
        auto* dialog = qobject_cast<QFileDialog*>(modal);
        if (!dialog) {
            modal->close();
            return;
        }
        // An empty path is the "reject" answer.
        if (path.isEmpty()) {
            dialog->reject();
            return;
        }
        // The dialog fills its name field only while the field lacks focus, which it gets once the window
        // is active: on a busy machine that comes before this step.
        if (QWidget* focused = dialog->focusWidget())
            focused->clearFocus();
        dialog->selectFile(path);
        // accept is called through the meta-object, at once on this thread, after selectFile() has
        // filled in the name.
        QMetaObject::invokeMethod(dialog, "accept", Qt::DirectConnection);
    };
}

// Each Watch copies this value when it is created; cancelPending() increments it, so every older
// watch stops at its next look without running its handler.
int g_generation = 0;

// The state of one expectation, held through a shared_ptr that each timer lambda captures, so it
// lives exactly as long as its polling chain.
struct Watch {
    ModalDriver::Handler handler;
    QDeadlineTimer deadline;
    QPointer<QWidget> previous;
    int generation = 0;
};

void pollOnce(std::shared_ptr<Watch> watch)
{
    if (watch->generation != g_generation)
        return;
    // The handler runs once and the chain ends: one expectation answers one window.
    if (QWidget* modal = newModal(watch->previous)) {
        watch->handler(modal);
        return;
    }
    // At the deadline the chain simply stops and the handler never runs.
    if (watch->deadline.hasExpired())
        return;
    QTimer::singleShot(kPollMs, [watch] { pollOnce(watch); });
}
} // namespace

void ModalDriver::onNextModal(Handler handler, int timeoutMs)
{
    auto watch = std::make_shared<Watch>();
    watch->handler = std::move(handler);
    watch->deadline = QDeadlineTimer(timeoutMs);
    // The modal already up when the expectation is made is remembered, so only a window that
    // appears later is answered.
    watch->previous = QApplication::activeModalWidget();
    watch->generation = g_generation;
    // The first look is put off to the event loop, which runs once the test's action opens its
    // window.
    QTimer::singleShot(0, [watch] { pollOnce(watch); });
}

void ModalDriver::cancelPending()
{
    ++g_generation;
}

void ModalDriver::answerNextMessageBox(QMessageBox::StandardButton button, QString* title, QString* text, int timeoutMs)
{
    onNextModal(
        [press = pressStep(button), title, text](QWidget* modal) {
            if (auto* box = qobject_cast<QMessageBox*>(modal)) {
                if (title)
                    *title = box->windowTitle();
                if (text)
                    *text = box->text();
            }
            press(modal);
        },
        timeoutMs);
}

void ModalDriver::answerNextFileDialog(const QString& path, int timeoutMs)
{
    onNextModal(chooseFileStep(path), timeoutMs);
}

ModalDriver::ModalDriver()
    : m_state(std::make_shared<State>())
    , m_context(std::make_unique<QObject>())
{
    // The timers use m_context as their context, so when the driver is destroyed its pending
    // single-shots go with it and poll() never runs on a destroyed object.
    QTimer::singleShot(0, m_context.get(), [this] { poll(); });
}

ModalDriver::ModalDriver(const QStringList& answers)
    : ModalDriver()
{
    for (const QString& word : answers)
        answer(word);
}

ModalDriver::~ModalDriver() = default;

ModalDriver& ModalDriver::then(Step step, const QString& name)
{
    m_state->steps.append(NamedStep { name, std::move(step) });
    return *this;
}

ModalDriver& ModalDriver::answer(const QString& word)
{
    // The exact words are checked first, then the prefixes: "button:Merge" misses the table and
    // becomes pressText("Merge").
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
    qFatal("ModalDriver: unknown answer \"%s\"", qPrintable(word));
    return *this;
}

ModalDriver& ModalDriver::press(QMessageBox::StandardButton button)
{
    return then(pressStep(button), buttonName(button));
}

ModalDriver& ModalDriver::pressText(const QString& text)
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

ModalDriver& ModalDriver::chooseFile(const QString& path)
{
    // Step names match the words that produce them, for example "file:/tmp/a" or "reject", so
    // pending() lists answers that answer() would take.
    return then(chooseFileStep(path), path.isEmpty() ? QStringLiteral("reject") : QLatin1String(kFilePrefix) + path);
}

QStringList ModalDriver::pending() const
{
    QStringList names;
    for (const NamedStep& step : m_state->steps)
        names << step.name;
    return names;
}

QString ModalDriver::describe(QWidget* modal)
{
    if (auto* box = qobject_cast<QMessageBox*>(modal)) {
        QString text = box->windowTitle() + QStringLiteral(": ") + box->text();
        // Any format other than PlainText, including the default automatic detection, is marked
        // "(rich) ".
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
        // A directory chooser shows no name filters, so they are left out for it.
        if (dialog->fileMode() != QFileDialog::Directory)
            text += QStringLiteral(" | ") + dialog->nameFilters().join(QStringLiteral(";;"));
        return text;
    }
    return QStringLiteral("[modal] ") + modal->windowTitle();
}

void ModalDriver::poll()
{
    // A fresh single shot each time, so polling goes on inside the nested loop that a step may open.
    QTimer::singleShot(kPollMs, m_context.get(), [this] { poll(); });
    QWidget* modal = newModal(m_state->handled);
    if (!modal)
        return;
    // The step may open a nested loop in which this driver is destroyed: keep the state alive meanwhile.
    std::shared_ptr<State> state = m_state;
    // The window is marked as handled before its step runs, so a poll inside a nested loop that
    // the step opens does not answer it a second time.
    state->handled = modal;
    if (state->steps.isEmpty()) {
        state->transcript << QStringLiteral("unexpected: ") + describe(modal);
        // A dialog is rejected rather than closed.
        if (auto* dialog = qobject_cast<QDialog*>(modal))
            dialog->reject();
        else
            modal->close();
        return;
    }
    state->transcript << describe(modal);
    // The step is taken off the queue before it runs, so a window opened inside that step gets the
    // following step, and pending() no longer lists this one.
    const NamedStep next = state->steps.takeFirst();
    next.step(modal);
}
