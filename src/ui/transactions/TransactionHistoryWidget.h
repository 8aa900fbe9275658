#pragma once

#include <QWidget>

class WalletEngine;

// The "History" tab. Not built yet: it shows a notice in its place.
class TransactionHistoryWidget : public QWidget
{
    Q_OBJECT

public:
    TransactionHistoryWidget(WalletEngine* engine, QWidget* parent = nullptr);

public Q_SLOTS:
    void refresh();
};
