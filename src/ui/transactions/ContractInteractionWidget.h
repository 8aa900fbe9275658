#pragma once

#include <QWidget>

class WalletEngine;

// The "Contracts" tab. Not built yet: it shows a notice in its place.
class ContractInteractionWidget : public QWidget
{
    Q_OBJECT

public:
    ContractInteractionWidget(WalletEngine* engine, QWidget* parent = nullptr);
};
