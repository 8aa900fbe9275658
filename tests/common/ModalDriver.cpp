#include "ModalDriver.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDeadlineTimer>
#include <QFileDialog>
#include <QLineEdit>
#include <QPointer>
#include <QTimer>

#include <memory>

namespace {
const int kPollMs = 10;

int g_generation = 0;

struct Watch {
    ModalDriver::Handler handler;
    QDeadlineTimer deadline;
    QPointer<QWidget> previous;
    int generation = 0;
};

void poll(std::shared_ptr<Watch> watch)
{
    if (watch->generation != g_generation)
        return;
    QWidget* modal = QApplication::activeModalWidget();
    if (modal && modal != watch->previous && modal->isVisible()) {
        watch->handler(modal);
        return;
    }
    if (watch->deadline.hasExpired())
        return;
    QTimer::singleShot(kPollMs, [watch] { poll(watch); });
}
} // namespace

void ModalDriver::onNextModal(Handler handler, int timeoutMs)
{
    auto watch = std::make_shared<Watch>();
    watch->handler = std::move(handler);
    watch->deadline = QDeadlineTimer(timeoutMs);
    watch->previous = QApplication::activeModalWidget();
    watch->generation = g_generation;
    QTimer::singleShot(0, [watch] { poll(watch); });
}

void ModalDriver::cancelPending()
{
    ++g_generation;
}

void ModalDriver::answerNextMessageBox(QMessageBox::StandardButton button, QString* title, QString* text, int timeoutMs)
{
    onNextModal(
        [button, title, text](QWidget* modal) {
            auto* box = qobject_cast<QMessageBox*>(modal);
            if (!box) {
                modal->close();
                return;
            }
            if (title)
                *title = box->windowTitle();
            if (text)
                *text = box->text();
            if (QAbstractButton* b = box->button(button))
                b->click();
            else
                box->close();
        },
        timeoutMs);
}

void ModalDriver::answerNextFileDialog(const QString& path, int timeoutMs)
{
    onNextModal(
        [path](QWidget* modal) {
            auto* dialog = qobject_cast<QFileDialog*>(modal);
            if (!dialog) {
                modal->close();
                return;
            }
            if (path.isEmpty()) {
                dialog->reject();
                return;
            }
            dialog->selectFile(path);
            QMetaObject::invokeMethod(dialog, "accept", Qt::DirectConnection);
        },
        timeoutMs);
}
