#include "ui/AddressBookWidget.h"

#include <QLabel>
#include <QVBoxLayout>

namespace {
void addNotice(QWidget* screen)
{
    auto* layout = new QVBoxLayout(screen);
    auto* notice = new QLabel(QObject::tr("The address book screen is not available yet."), screen);
    notice->setObjectName(QStringLiteral("notAvailableLabel"));
    notice->setAlignment(Qt::AlignCenter);
    layout->addWidget(notice);
}
} // namespace

AddressBookWidget::AddressBookWidget(WalletEngine* engine, QWidget* parent)
    : QWidget(parent)
{
    Q_UNUSED(engine);
    addNotice(this);
}

void AddressBookWidget::refreshContacts() { }
