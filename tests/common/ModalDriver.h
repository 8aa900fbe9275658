#pragma once

#include <QMessageBox>
#include <QString>
#include <QStringList>

#include <functional>

class QWidget;

// Answers the modal dialogs a test's action opens: each expectation waits for the next modal widget to
// appear, records its title and text, then runs its handler. Start it just before the action.
class ModalDriver
{
public:
    using Handler = std::function<void(QWidget* modal)>;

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
};
