#pragma once

#include "wallet/AddressVerifier.h"

#include <QSize>
#include <QString>

#include <functional>

class QDoubleSpinBox;
class QLabel;
class SendWidget;
class QLineEdit;
class QWidget;

// The send screen's layout, the pieces it is built from, and the label changes its checks make on every key.
class SendFormWidgets
{
public:
    static constexpr char kInvalidStyle[] = "color: #b91c1c; font-weight: bold;";
    static constexpr char kValidStyle[] = "color: #15803d; font-weight: bold;";
    static constexpr char kAddressMessageStyle[] = "color: #b91c1c; font-size: 11px;";
    static constexpr int kAddressMessagePixelSize = 11; // the font size of kAddressMessageStyle

    // Lays the whole screen out, filling its form members; `longestAddressMessage` is the longest text shown
    // beside the recipient.
    static void build(SendWidget* screen, const QString& longestAddressMessage);
    // Calls `edited` on every change of a field of the form, whoever makes it.
    static void onAnyEdit(SendWidget* screen, const std::function<void()>& edited);
    // Asks "Confirm Transaction" with `text`; QMessageBox::Yes or QMessageBox::No.
    static int confirm(QWidget* screen, const QString& text);
    // Shows the screen in the tab widget that holds it, if any.
    static void bringForward(QWidget* screen);

    static QLabel* plainLabel(const QString& text, const QString& objectName, QWidget* parent);
    // An amount in SVQ to the base unit, from one base unit up.
    static QDoubleSpinBox* svqSpin(const QString& objectName, int minimumWidth, QWidget* parent);
    static QLineEdit* lineEdit(const QString& objectName, const QString& placeholder, QWidget* parent);
    // QLabel::clear() asks for a new layout and a repaint even when the label is empty already, and the
    // checks that run on every key clear their labels.
    static void clearLabel(QLabel* label);
    // A style sheet set again re-polishes the label even when nothing changed.
    static void showStyled(QLabel* label, const QString& text, const char* style);
    // "Valid" or "Invalid" beside the recipient, or nothing while the bridge has not answered.
    static void showVerdict(QLabel* label, AddressVerifier::Verdict verdict);
    // Wide and tall enough for every text the recipient's status shows, each in the font its style gives it.
    static QSize recipientStatusSize(const QLabel* label, const QString& longestMessage);
};
