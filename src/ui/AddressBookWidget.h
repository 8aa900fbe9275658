#pragma once

#include <QWidget>

class WalletEngine;

// The "Address Book" tab. Not built yet: it shows a notice in its place.
class AddressBookWidget : public QWidget
{
    Q_OBJECT

public:
    AddressBookWidget(WalletEngine* engine, QWidget* parent = nullptr);

public Q_SLOTS:
    void refreshContacts();
};
