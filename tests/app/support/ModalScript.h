#pragma once

#include <QMessageBox>
#include <QString>
#include <QStringList>

#include <memory>

class QWidget;

// Answers the modal dialogues of one action in order and notes what each one showed: "Title: text" for a
// message box (with " / " and the informative text when there is one, and "(rich) " in front when the box
// may read its text as rich text), "[dialog] caption | start | filters" for a file dialog. Answers: "yes",
// "no", "ok", "open", "cancel" (standard buttons), "button:<text>" (the button of that text), "escape",
// "close" (the window's close), "file:<path>" (accept a file dialog with the path) and "reject" (cancel a
// file dialog). A modal dialogue beyond the script is closed and noted as "unexpected: ...", so that a
// wrong flow fails instead of hanging.
class ModalScript
{
public:
    explicit ModalScript(const QStringList& answers);
    // Stops answering: a watch still waiting leaves later dialogues to the next script.
    ~ModalScript();

    ModalScript(const ModalScript&) = delete;
    ModalScript& operator=(const ModalScript&) = delete;

    // Arms the first answer; call it just before triggering the action.
    void start();
    QStringList seen() const;
    // The answers not used yet.
    QStringList pending() const;

    static QString describe(QWidget* modal);

    struct State;

private:
    std::shared_ptr<State> m_state;
};
