#include "ui/transactions/ContractInteractionWidget.h"

#include <QLabel>
#include <QVBoxLayout>

namespace {
void addNotice(QWidget* screen)
{
    auto* layout = new QVBoxLayout(screen);
    auto* notice = new QLabel(QObject::tr("The contracts screen is not available yet."), screen);
    notice->setObjectName(QStringLiteral("notAvailableLabel"));
    notice->setAlignment(Qt::AlignCenter);
    layout->addWidget(notice);
}
} // namespace

ContractInteractionWidget::ContractInteractionWidget(WalletEngine* engine, QWidget* parent)
    : QWidget(parent)
{
    Q_UNUSED(engine);
    addNotice(this);
}
