#pragma once

#include <QList>
#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class QWidget;

// Answers, in order, every modal window that an action opens while the script lives, and keeps a
// transcript of them: "Title | text" for a message box, "Title | file name" for a file dialog, the title
// for any other dialog. A modal with no step left is noted as "unexpected: ..." and closed, so a test never
// hangs on a box it did not plan for, and nothing outlives the script to answer another test's boxes.
class ModalScript
{
public:
    using Step = std::function<void(QWidget* modal)>;

    ModalScript();
    ~ModalScript();

    ModalScript& then(Step step);
    // Clicks the standard button of a message box.
    ModalScript& press(QMessageBox::StandardButton button);
    // Clicks the message-box button with this text ("Merge"); an empty text closes the box without one.
    ModalScript& pressText(const QString& text);
    // Accepts a file dialog with the path, or rejects it when the path is empty.
    ModalScript& chooseFile(const QString& path);

    QStringList transcript() const { return m_state->transcript; }
    // Every step has run. The actions under test return only once their modal windows have closed, so
    // there is nothing to wait for: a step left over means a window that never came.
    bool finished() const { return m_state->steps.isEmpty(); }

    static QString describe(QWidget* modal);

private:
    struct State {
        QList<Step> steps;
        QStringList transcript;
        QPointer<QWidget> handled;
    };
    void poll();

    std::shared_ptr<State> m_state;
    std::unique_ptr<QObject> m_context;
};
