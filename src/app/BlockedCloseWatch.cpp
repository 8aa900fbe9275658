#include "app/BlockedCloseWatch.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QWidget>
#include <QWindow>

namespace {
// Defined at the end of the file, after the X11 headers.
bool lookUpAtoms(quint32* protocols, quint32* deleteWindow);
bool isDeleteRequest(const void* event, quint32 window, quint32 protocols, quint32 deleteWindow);
} // namespace

BlockedCloseWatch::BlockedCloseWatch(QWidget* window)
    : QObject(window)
    , m_window(window)
{
    if (lookUpAtoms(&m_protocolsAtom, &m_deleteWindowAtom))
        QCoreApplication::instance()->installNativeEventFilter(this);
}

BlockedCloseWatch::~BlockedCloseWatch()
{
    if (QCoreApplication::instance())
        QCoreApplication::instance()->removeNativeEventFilter(this);
}

bool BlockedCloseWatch::nativeEventFilter(const QByteArray& eventType, void* message, qintptr* /*result*/)
{
    if (eventType != QByteArrayLiteral("xcb_generic_event_t") || !m_window->internalWinId())
        return false;
    if (!isDeleteRequest(message, quint32(m_window->internalWinId()), m_protocolsAtom, m_deleteWindowAtom))
        return false;
    // Without a modal window Qt delivers the request as a close event of its own.
    QWindow* modal = QGuiApplication::modalWindow();
    if (modal && modal != m_window->windowHandle())
        QMetaObject::invokeMethod(this, &BlockedCloseWatch::closeRequested, Qt::QueuedConnection);
    return false;
}

// The X11 headers come last and nothing follows them: their macros (KeyPress, FocusIn, Bool...) would collide
// with Qt's names.
#include <QtGui/qguiapplication_platform.h>
#if QT_CONFIG(xcb)
#include <X11/Xlib.h>
#include <xcb/xcb.h>
#endif

namespace {
bool lookUpAtoms(quint32* protocols, quint32* deleteWindow)
{
#if QT_CONFIG(xcb)
    auto* application = qGuiApp;
    auto* x11 = application ? application->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    Display* display = x11 ? x11->display() : nullptr;
    if (!display)
        return false;
    *protocols = quint32(XInternAtom(display, "WM_PROTOCOLS", False));
    *deleteWindow = quint32(XInternAtom(display, "WM_DELETE_WINDOW", False));
    return *protocols != 0 && *deleteWindow != 0;
#else
    Q_UNUSED(protocols);
    Q_UNUSED(deleteWindow);
    return false;
#endif
}

bool isDeleteRequest(const void* event, quint32 window, quint32 protocols, quint32 deleteWindow)
{
#if QT_CONFIG(xcb)
    // The high bit marks an event that another client sent, as a window manager sends this one.
    constexpr uint8_t kEventKindBits = 0x7f;
    const auto* generic = static_cast<const xcb_generic_event_t*>(event);
    if ((generic->response_type & kEventKindBits) != XCB_CLIENT_MESSAGE)
        return false;
    const auto* message = static_cast<const xcb_client_message_event_t*>(event);
    return message->window == window && message->format == 32 && message->type == protocols
        && message->data.data32[0] == deleteWindow;
#else
    Q_UNUSED(event);
    Q_UNUSED(window);
    Q_UNUSED(protocols);
    Q_UNUSED(deleteWindow);
    return false;
#endif
}
} // namespace
