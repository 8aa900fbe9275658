#include "ui/DroppedPaymentNotice.h"

#include "core/SvqAmount.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
const char kStyle[] = "QFrame#dropNotice { background-color: #fdecea; border-top: 1px solid #e57373; }"
                      "QLabel#dropNoticeTitle { font-weight: 600; color: #8e1b1b; }"
                      "QLabel#dropNoticeDetails { color: #5f1414; }"
                      "QPushButton#dropNoticeDismiss { padding: 4px 10px; }";
// Enough of the hash to find the payment in the History tab, short enough for one line.
const int kHashShown = 10;
// The newest payments are listed; older ones are counted, so a burst of drops cannot fill the window.
const int kLinesShown = 3;
} // namespace

DroppedPaymentNotice::DroppedPaymentNotice(QWidget* parent)
    : QFrame(parent)
{
    setObjectName(QStringLiteral("dropNotice"));
    setStyleSheet(QString::fromLatin1(kStyle));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(16, 8, 16, 8);
    layout->setSpacing(12);
    auto* text = new QVBoxLayout;
    text->setContentsMargins(0, 0, 0, 0);
    text->setSpacing(2);
    m_title = new QLabel(this);
    m_title->setObjectName(QStringLiteral("dropNoticeTitle"));
    m_title->setTextFormat(Qt::PlainText);
    m_details = new QLabel(this);
    m_details->setObjectName(QStringLiteral("dropNoticeDetails"));
    // Node texts (the drop reason) and addresses are shown as they are, never read as markup.
    m_details->setTextFormat(Qt::PlainText);
    m_details->setWordWrap(true);
    m_details->setTextInteractionFlags(Qt::TextSelectableByMouse);
    text->addWidget(m_title);
    text->addWidget(m_details);
    layout->addLayout(text, 1);
    auto* dismissButton = new QPushButton(tr("Dismiss"), this);
    dismissButton->setObjectName(QStringLiteral("dropNoticeDismiss"));
    connect(dismissButton, &QPushButton::clicked, this, &DroppedPaymentNotice::dismiss);
    layout->addWidget(dismissButton, 0, Qt::AlignTop);
    hide();
}

QString DroppedPaymentNotice::describe(const WalletTx& tx)
{
    QString hash = tx.txid.left(kHashShown);
    if (tx.txid.size() > kHashShown)
        hash += QChar(0x2026);
    QString text
        = tr("%1 SVQ to %2 (transaction %3) was dropped").arg(SvqAmount::format(tx.amount), tx.toAddress, hash);
    const QString reason = tx.failureReason.trimmed();
    if (!reason.isEmpty())
        text += QStringLiteral(": %1").arg(reason);
    return text + tr(". The funds it held are available again.");
}

void DroppedPaymentNotice::addPayment(const WalletTx& tx)
{
    if (tx.txid.isEmpty() || m_told.contains(tx.txid))
        return;
    m_told.insert(tx.txid);
    m_lines.append(describe(tx));
    render();
    show();
}

void DroppedPaymentNotice::dismiss()
{
    m_lines.clear();
    hide();
}

void DroppedPaymentNotice::render()
{
    m_title->setText(
        m_lines.size() == 1 ? tr("A payment was dropped") : tr("%1 payments were dropped").arg(m_lines.size()));
    QStringList shown = m_lines.mid(std::max<int>(0, int(m_lines.size()) - kLinesShown));
    if (m_lines.size() > shown.size())
        shown.prepend(tr("%1 earlier payments were dropped as well.").arg(m_lines.size() - shown.size()));
    m_details->setText(shown.join(QLatin1Char('\n')));
}
