#pragma once

#include <QWidget>

#include <memory>

class ReceiveQrService;
class WalletEngine;

// The "Receive" tab. Not built yet: it shows a notice in its place.
class ReceiveWidget : public QWidget
{
    Q_OBJECT

public:
    ReceiveWidget(WalletEngine* engine, QWidget* parent = nullptr, std::shared_ptr<ReceiveQrService> service = nullptr);

public Q_SLOTS:
    void refresh();
};
