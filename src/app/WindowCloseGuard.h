#pragma once

#include <QObject>
#include <QPointer>

class BlockedCloseWatch;
class QMainWindow;
class SendWidget;

// Holds a close of the main window while the send screen has a send in progress: while it asks for the
// transfer password or the confirmation, the close follows the answer (nothing is sent when the answer is
// no); while a transfer is not yet recorded, ending the event loop would leave the job to finish behind a
// vanished window, and a kill at that moment would leave a transfer that went out with no row, no
// reservation and no one following it. The window stays shown on the send screen, which says why, tells a
// send that went out only on its status line, and the window closes itself once the send has ended. A close
// the window manager asks for while a box is open counts too, though Qt drops it.
class WindowCloseGuard : public QObject
{
    Q_OBJECT

public:
    WindowCloseGuard(QMainWindow* window, SendWidget* sendWidget);

public Q_SLOTS:
    // A stop signal (a logout, the terminal closed, Ctrl+C): with a send in progress the close is held as
    // the close button's is, and asked again it simply goes on waiting; with none, the application ends
    // as File > Exit ends it, each open box answered as its Escape key answers it.
    void requestClose();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // False when nothing holds the close.
    bool holdClose();
    void handleTransferStarted();
    void handleSendEnded();

    QMainWindow* m_window = nullptr;
    QPointer<SendWidget> m_sendWidget;
    BlockedCloseWatch* m_blockedCloses = nullptr;
    bool m_closeWaiting = false;
};
