#include "app/WindowCloseGuard.h"

#include "app/BlockedCloseWatch.h"
#include "ui/transactions/SendWidget.h"

#include <QCloseEvent>
#include <QMainWindow>

WindowCloseGuard::WindowCloseGuard(QMainWindow* window, SendWidget* sendWidget)
    : QObject(window)
    , m_window(window)
    , m_sendWidget(sendWidget)
    , m_blockedCloses(new BlockedCloseWatch(window))
{
    window->installEventFilter(this);
    connect(m_blockedCloses, &BlockedCloseWatch::closeRequested, this, &WindowCloseGuard::holdClose);
    if (sendWidget) {
        // Queued: the close runs once the send screen has finished with its send.
        connect(
            sendWidget, &SendWidget::transferSettled, this, &WindowCloseGuard::handleSendEnded, Qt::QueuedConnection);
        connect(sendWidget, &SendWidget::sendDeclined, this, &WindowCloseGuard::handleSendEnded, Qt::QueuedConnection);
    }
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
    if (!m_closeWaiting) {
        m_closeWaiting = true;
        m_sendWidget->holdCloseForTransfer();
    }
    return true;
}

void WindowCloseGuard::handleSendEnded()
{
    if (!m_closeWaiting)
        return;
    m_closeWaiting = false;
    m_window->close();
}
