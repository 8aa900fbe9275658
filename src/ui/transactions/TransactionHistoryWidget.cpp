#include "ui/transactions/TransactionHistoryWidget.h"

#include <QLabel>
#include <QVBoxLayout>

namespace {
void addNotice(QWidget* screen)
{
    auto* layout = new QVBoxLayout(screen);
    auto* notice = new QLabel(QObject::tr("The history screen is not available yet."), screen);
    notice->setObjectName(QStringLiteral("notAvailableLabel"));
    notice->setAlignment(Qt::AlignCenter);
    layout->addWidget(notice);
}
} // namespace

TransactionHistoryWidget::TransactionHistoryWidget(WalletEngine* engine, QWidget* parent)
    : QWidget(parent)
{
    Q_UNUSED(engine);
    addNotice(this);
}

void TransactionHistoryWidget::refresh() { }
