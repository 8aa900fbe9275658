#pragma once

#include <QAbstractNativeEventFilter>
#include <QObject>

class QWidget;

// Tells when the window manager asks to close a window that a modal window blocks. Qt drops such a request
// without a word (no close event reaches the window), so a close asked for while a box is open would
// otherwise be lost. Only the X11 platform's requests are seen; elsewhere the watch stays silent.
class BlockedCloseWatch : public QObject, public QAbstractNativeEventFilter
{
    Q_OBJECT

public:
    explicit BlockedCloseWatch(QWidget* window);
    ~BlockedCloseWatch() override;

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

Q_SIGNALS:
    // A turn of the event loop after the request, once Qt has dropped it.
    void closeRequested();

private:
    QWidget* m_window = nullptr;
    quint32 m_protocolsAtom = 0;
    quint32 m_deleteWindowAtom = 0;
};
