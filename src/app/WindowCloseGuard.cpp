#include "app/WindowCloseGuard.h"

#include "ui/transactions/SendWidget.h"

#include <QCloseEvent>
#include <QMainWindow>

WindowCloseGuard::WindowCloseGuard(QMainWindow* window, SendWidget* sendWidget)
    : QObject(window)
    , m_window(window)
    , m_sendWidget(sendWidget)
{
    window->installEventFilter(this);
    if (sendWidget) {
        // Queued: the close runs once the send screen has finished handling its result.
        connect(sendWidget, &SendWidget::transferSettled, this, &WindowCloseGuard::handleTransferSettled,
            Qt::QueuedConnection);
    }
}

bool WindowCloseGuard::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_window && event->type() == QEvent::Close && m_sendWidget && m_sendWidget->isTransferInProgress()) {
        event->ignore();
        if (!m_closeWaiting) {
            m_closeWaiting = true;
            m_sendWidget->holdCloseForTransfer();
        }
        return true;
    }
    return QObject::eventFilter(watched, event);
}

void WindowCloseGuard::handleTransferSettled()
{
    if (!m_closeWaiting)
        return;
    m_closeWaiting = false;
    m_window->close();
}
