#include "ui/SettingsWidget.h"

#include <QLabel>
#include <QVBoxLayout>

namespace {
void addNotice(QWidget* screen)
{
    auto* layout = new QVBoxLayout(screen);
    auto* notice = new QLabel(QObject::tr("The settings screen is not available yet."), screen);
    notice->setObjectName(QStringLiteral("notAvailableLabel"));
    notice->setAlignment(Qt::AlignCenter);
    layout->addWidget(notice);
}
} // namespace

SettingsWidget::SettingsWidget(const QString& walletFile, const QString& dataDir, QWidget* parent)
    : QWidget(parent)
{
    Q_UNUSED(walletFile);
    Q_UNUSED(dataDir);
    addNotice(this);
}
