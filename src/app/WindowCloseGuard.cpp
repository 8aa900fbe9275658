#include "app/WindowCloseGuard.h"

#include "app/BlockedCloseWatch.h"
#include "ui/transactions/SendFormWidgets.h"
#include "ui/transactions/SendWidget.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QMainWindow>

namespace {
const char kAskingText[] = "The window closes once this send is confirmed or declined.";
const char kWaitingText[] = "Waiting for the transfer in progress to be recorded before closing.";
} // namespace

WindowCloseGuard::WindowCloseGuard(QMainWindow* window, SendWidget* sendWidget)
    : QObject(window)
    , m_window(window)
    , m_sendWidget(sendWidget)
    , m_blockedCloses(new BlockedCloseWatch(window))
{
    window->installEventFilter(this);
    connect(m_blockedCloses, &BlockedCloseWatch::closeRequested, this, &WindowCloseGuard::holdClose);
    if (sendWidget) {
        // Direct: the line says why the window waits before it is painted with "Submitting transaction...".
        connect(sendWidget, &SendWidget::transferStarted, this, &WindowCloseGuard::handleTransferStarted);
        // Queued: the close runs once the send screen has finished with its send.
        connect(
            sendWidget, &SendWidget::transferSettled, this, &WindowCloseGuard::handleSendEnded, Qt::QueuedConnection);
        connect(sendWidget, &SendWidget::sendDeclined, this, &WindowCloseGuard::handleSendEnded, Qt::QueuedConnection);
    }
}

void WindowCloseGuard::requestClose()
{
    if (!holdClose())
        QCoreApplication::quit();
}

bool WindowCloseGuard::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_window && event->type() == QEvent::Close && holdClose()) {
        event->ignore();
        return true;
    }
    return QObject::eventFilter(watched, event);
}

bool WindowCloseGuard::holdClose()
{
    if (!m_sendWidget || !m_sendWidget->isSendInProgress())
        return false;
    if (m_closeWaiting)
        return true;
    m_closeWaiting = true;
    // The window waits only for the row; the History tab shows the transfer at the next start.
    m_sendWidget->setSuccessBoxesShown(false);
    // Asked while the prompt or the confirmation is open, the close follows the answer; once the result is in
    // hand, the close follows its handling at once.
    if (m_sendWidget->isAsking())
        m_sendWidget->showStatus(QString::fromLatin1(kAskingText));
    else if (m_sendWidget->isTransferInProgress())
        m_sendWidget->showStatus(QString::fromLatin1(kWaitingText));
    // Said where it is seen: the close may have come from any tab.
    SendFormWidgets::bringForward(m_sendWidget);
    return true;
}

void WindowCloseGuard::handleTransferStarted()
{
    if (m_closeWaiting)
        m_sendWidget->showStatus(QString::fromLatin1(kWaitingText));
}

void WindowCloseGuard::handleSendEnded()
{
    if (!m_closeWaiting)
        return;
    m_closeWaiting = false;
    if (m_sendWidget)
        m_sendWidget->setSuccessBoxesShown(true);
    m_window->close();
}
