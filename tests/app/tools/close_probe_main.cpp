// Stands in for the wallet's window on a real X server in the blocked-close test: shows a main window, with
// "modal" opens an application-modal box over it, sends the window the window manager's close request
// (WM_DELETE_WINDOW, through the X server) and prints what reached the wallet: "close event" when Qt
// delivered the request, "blocked close" when the watch saw the request that Qt dropped. Exit code 2: neither
// came in time.
#include "app/BlockedCloseWatch.h"

#include <QApplication>
#include <QCloseEvent>
#include <QMainWindow>
#include <QMessageBox>
#include <QTimer>
#include <QWindow>

#include <cstdio>

namespace {
const int kGiveUpMs = 20000;
const int kPollMs = 20;

bool sendDeleteRequest(QWidget* window); // at the end of the file, after the X11 headers

void report(const char* line)
{
    std::printf("%s\n", line);
    std::fflush(stdout);
    QTimer::singleShot(0, qApp, [] { QCoreApplication::exit(0); });
}

class CloseNotes : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* /*watched*/, QEvent* event) override
    {
        if (event->type() != QEvent::Close)
            return false;
        event->ignore();
        report("close event");
        return true;
    }
};
} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const bool modal = argc > 1 && QByteArray(argv[1]) == "modal";
    QMainWindow window;
    window.resize(320, 240);
    window.show();
    window.installEventFilter(new CloseNotes(&window));
    auto* watch = new BlockedCloseWatch(&window);
    QObject::connect(watch, &BlockedCloseWatch::closeRequested, &app, [] { report("blocked close"); });
    QTimer::singleShot(kGiveUpMs, &app, [] { QCoreApplication::exit(2); });

    QTimer ready;
    QObject::connect(&ready, &QTimer::timeout, &app, [&] {
        QWidget* top = modal ? QApplication::activeModalWidget() : &window;
        if (!top || !top->windowHandle() || !top->windowHandle()->isExposed() || !window.windowHandle()->isExposed())
            return;
        ready.stop();
        if (!sendDeleteRequest(&window))
            QCoreApplication::exit(3);
    });
    ready.start(kPollMs);
    if (modal) {
        QTimer::singleShot(0, &window, [&window] {
            QMessageBox box(QMessageBox::Question, QStringLiteral("Confirm"), QStringLiteral("Go?"),
                QMessageBox::Yes | QMessageBox::No, &window);
            box.exec();
        });
    }
    return app.exec();
}

// The X11 headers come last and nothing follows them: their macros would collide with Qt's names.
#include <QtGui/qguiapplication_platform.h>
#include <X11/Xlib.h>

namespace {
bool sendDeleteRequest(QWidget* window)
{
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    Display* display = x11 ? x11->display() : nullptr;
    if (!display)
        return false;
    XEvent event {};
    event.xclient.type = ClientMessage;
    event.xclient.window = Window(window->winId());
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = long(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    const bool sent = XSendEvent(display, Window(window->winId()), False, NoEventMask, &event) != 0;
    XFlush(display);
    return sent;
}
} // namespace
