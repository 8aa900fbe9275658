#include "ui/transactions/ReceiveWidget.h"

#include <QLabel>
#include <QVBoxLayout>

namespace {
void addNotice(QWidget* screen)
{
    auto* layout = new QVBoxLayout(screen);
    auto* notice = new QLabel(QObject::tr("The receive screen is not available yet."), screen);
    notice->setObjectName(QStringLiteral("notAvailableLabel"));
    notice->setAlignment(Qt::AlignCenter);
    layout->addWidget(notice);
}
} // namespace

ReceiveWidget::ReceiveWidget(WalletEngine* engine, QWidget* parent, std::shared_ptr<ReceiveQrService> service)
    : QWidget(parent)
{
    Q_UNUSED(engine);
    Q_UNUSED(service);
    addNotice(this);
}

void ReceiveWidget::refresh() { }
