#pragma once

#include <QObject>
#include <QPointer>

class QMainWindow;
class SendWidget;

// Holds a close of the main window while a send has a transfer that is not yet recorded: ending the event
// loop then would leave the job to finish behind a vanished window, and a kill at that moment would leave a
// transfer that went out with no row, no reservation and no one following it. The window stays shown, the
// send screen says why, and the window closes itself once the transfer is recorded or its job has ended.
class WindowCloseGuard : public QObject
{
    Q_OBJECT

public:
    WindowCloseGuard(QMainWindow* window, SendWidget* sendWidget);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void handleTransferSettled();

    QMainWindow* m_window = nullptr;
    QPointer<SendWidget> m_sendWidget;
    bool m_closeWaiting = false;
};
