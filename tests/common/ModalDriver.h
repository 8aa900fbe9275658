#pragma once

#include <QList>
#include <QMessageBox>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class QObject;
class QWidget;

// Answers the modal windows that a test's action opens, in one of two ways.
//
// One window at a time (the static calls): each expectation waits for the next modal widget to appear, then
// runs its handler. Start it just before the action.
//
// A script (an instance): answers, in order, every modal window that opens while the driver lives, and keeps
// a transcript of what each one showed:
// - a message box: "Title: text", with " / " and the informative text when there is one, and "(rich) " in
//   front when the box may read its text as rich text;
// - a file dialog: "[dialog] caption | selected path (or the directory) | name filters" (no filters for a
//   directory chooser);
// - any other modal: "[modal] title".
// A modal with no step left is noted as "unexpected: ..." and closed, so that a wrong flow fails instead of
// hanging, and nothing outlives the script to answer another test's windows. A modal that shows again
// once a box it opened has closed (a file dialog after its overwrite question) counts as a new one.
class ModalDriver
{
public:
    using Step = std::function<void(QWidget* modal)>;
    using Handler = Step;

    // Runs the handler on the next modal widget that appears (within timeoutMs).
    static void onNextModal(Handler handler, int timeoutMs = 15000);
    // Drops every expectation still waiting, so that one no modal answered cannot take (and outlive the
    // captures of) the next test's box.
    static void cancelPending();

    // Clicks the button of the given role on the next message box and stores its title and text.
    static void answerNextMessageBox(
        QMessageBox::StandardButton button, QString* title = nullptr, QString* text = nullptr, int timeoutMs = 15000);

    // Answers the next file dialog with the given path (accept), or rejects it when the path is empty.
    static void answerNextFileDialog(const QString& path, int timeoutMs = 15000);

    ModalDriver();
    // Steps from answer words, as a table of cases gives them: "yes", "no", "ok", "open", "cancel" (the
    // standard button), "button:<text>" (the button of that text), "escape", "close" (the window's close),
    // "file:<path>" (accept a file dialog with the path) and "reject" (cancel a file dialog).
    explicit ModalDriver(const QStringList& answers);
    ~ModalDriver();

    ModalDriver(const ModalDriver&) = delete;
    ModalDriver& operator=(const ModalDriver&) = delete;

    // `name` is what pending() shows while the step has not run.
    ModalDriver& then(Step step, const QString& name = QStringLiteral("step"));
    // One answer word, as above; an unknown word stops the test run, since it could only close the window.
    ModalDriver& answer(const QString& word);
    // Clicks the standard button of a message box; a window without it is closed.
    ModalDriver& press(QMessageBox::StandardButton button);
    // Clicks the message-box button with this text ("Merge"); an empty text closes the box without one.
    ModalDriver& pressText(const QString& text);
    // Accepts a file dialog with the path, or rejects it when the path is empty.
    ModalDriver& chooseFile(const QString& path);

    QStringList transcript() const { return m_state->transcript; }
    // The names of the steps that have not run: "yes", "file:<path>", "button:<text>", "reject"...
    QStringList pending() const;
    // Every step has run. The actions under test return only once their modal windows have closed, so
    // there is nothing to wait for: a step left over means a window that never came.
    bool finished() const { return m_state->steps.isEmpty(); }

    static QString describe(QWidget* modal);

private:
    struct NamedStep {
        QString name;
        Step step;
    };
    struct State {
        QList<NamedStep> steps;
        QStringList transcript;
        QPointer<QWidget> handled;
    };
    void poll();

    std::shared_ptr<State> m_state;
    std::unique_ptr<QObject> m_context;
};
