/*
 * Builds and keeps the red notice that reports what became of sent payments. addPayment records in
 * m_lastTold the outcome last told for each transaction id, removes any earlier line for that id,
 * and appends a text made by describe. render then rebuilds the title and details from m_lines,
 * and the frame is shown. The title names the one outcome all lines share, or counts them when
 * they differ; the details show only the newest three lines under a count of the older ones.
 * dismiss empties the lines and hides the frame but keeps m_lastTold, so a payment already told
 * with the same outcome stays silent afterwards.
 */
#include "ui/DroppedPaymentNotice.h"

#include "core/SvqAmount.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace {
// The selectors match the object names set in the constructor, so these rules reach only this
// frame and its own labels and button.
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
    // The frame starts hidden; only addPayment shows it.
    hide();
}

QString DroppedPaymentNotice::describe(const WalletTx& tx, Outcome outcome)
{
    // A 64-character txid shows its first 10 characters followed by an ellipsis; a txid of 10
    // characters or fewer is shown whole, with no ellipsis.
    QString hash = tx.txid.left(kHashShown);
    if (tx.txid.size() > kHashShown)
        hash += QChar(0x2026);
    const QString payment = tr("%1 SVQ to %2 (transaction %3)").arg(SvqAmount::format(tx.amount), tx.toAddress, hash);
    const QString reason = tx.failureReason.trimmed();
    // A blank or empty failure reason adds nothing, so the sentence reads "was dropped by the
    // node." instead of ending in a bare colon.
    const QString because = reason.isEmpty() ? QString() : QStringLiteral(": %1").arg(reason);
    switch (outcome) {
    case Outcome::FailedOnChain:
        return tr("%1 failed on chain%2. The transfer did not take place, and its fee was charged.")
            .arg(payment, because);
    case Outcome::MinedAfterDrop:
        return tr("%1, reported dropped, went through after all: it was mined in block %2.")
            .arg(payment, QString::number(tx.blockHeight));
    case Outcome::MinedAfterFailure:
        return tr("%1, reported failed on chain, went through after all: it was mined in block %2.")
            .arg(payment, QString::number(tx.blockHeight));
    case Outcome::FailureUndone:
        return tr("%1, reported failed on chain, left its block in a reorganisation of the chain. Its fee is no "
                  "longer charged, and the wallet follows it again: it can still go through, fail or be dropped.")
            .arg(payment);
    case Outcome::DroppedForGood:
        return tr("%1 was dropped by the node%2. It can no longer be mined: the transfer did not take place, nothing "
                  "was charged, and the wallet no longer holds its funds back.")
            .arg(payment, because);
    // Dropped breaks out to the text after the switch, which also serves any value no case
    // matches.
    case Outcome::Dropped:
        break;
    }
    // The node let it go, but the same signed transfer can still reach a block until the account's next
    // transfer uses its nonce: the wallet cannot promise the funds are free.
    return tr("%1 was dropped by the node%2. The wallet no longer holds its funds back, but it can still be mined "
              "until another payment from this account is; check the History tab before paying again.")
        .arg(payment, because);
}

void DroppedPaymentNotice::addPayment(const WalletTx& tx, Outcome outcome)
{
    const auto told = m_lastTold.constFind(tx.txid);
    // An empty txid is never told, and neither is the same outcome twice in a row for one payment:
    // Dropped then Dropped is silent, but Dropped then MinedAfterDrop is told and replaces the
    // first line.
    if (tx.txid.isEmpty() || (told != m_lastTold.constEnd() && told.value() == outcome))
        return;
    m_lastTold.insert(tx.txid, outcome);
    // What was said of the payment before no longer holds.
    m_lines.erase(
        std::remove_if(m_lines.begin(), m_lines.end(), [&tx](const Line& line) { return line.txid == tx.txid; }),
        m_lines.end());
    // The new line goes last, so the newest outcome is always among the lines render shows.
    m_lines.append({ tx.txid, outcome, describe(tx, outcome) });
    render();
    show();
}

QStringList DroppedPaymentNotice::lines() const
{
    QStringList texts;
    for (const Line& line : m_lines)
        texts << line.text;
    return texts;
}

void DroppedPaymentNotice::dismiss()
{
    // m_lastTold is kept, so lines() is empty after this, but a repeat of an outcome already told
    // still adds nothing.
    m_lines.clear();
    hide();
}

void DroppedPaymentNotice::render()
{
    const int count = int(m_lines.size());
    const auto allOf = [this](Outcome outcome) {
        return std::all_of(
            m_lines.begin(), m_lines.end(), [outcome](const Line& line) { return line.outcome == outcome; });
    };
    // Dropped and DroppedForGood share one title, so they are tested together before the
    // single-outcome checks. Every outcome has its own branch, so a single line always gets one of
    // these titles. The "need your attention" title is reached only with two or more differing
    // lines. render runs only after an append, so m_lines is never empty here.
    const bool allDropped = std::all_of(m_lines.begin(), m_lines.end(),
        [](const Line& line) { return line.outcome == Outcome::Dropped || line.outcome == Outcome::DroppedForGood; });
    if (allDropped)
        m_title->setText(count == 1 ? tr("A payment was dropped") : tr("%1 payments were dropped").arg(count));
    else if (allOf(Outcome::FailedOnChain))
        m_title->setText(count == 1 ? tr("A payment failed on chain") : tr("%1 payments failed on chain").arg(count));
    else if (allOf(Outcome::MinedAfterDrop))
        m_title->setText(count == 1 ? tr("A payment reported dropped went through")
                                    : tr("%1 payments reported dropped went through").arg(count));
    else if (allOf(Outcome::MinedAfterFailure))
        m_title->setText(count == 1 ? tr("A payment reported failed went through")
                                    : tr("%1 payments reported failed went through").arg(count));
    else if (allOf(Outcome::FailureUndone))
        m_title->setText(count == 1 ? tr("A payment reported failed is on its way again")
                                    : tr("%1 payments reported failed are on their way again").arg(count));
    else
        m_title->setText(tr("%1 payments need your attention").arg(count));

    const int hidden = std::max(0, count - kLinesShown);
    QStringList shown;
    for (int i = hidden; i < count; ++i)
        shown << m_lines.at(i).text;
    if (hidden > 0) {
        // The summary of the older lines says "dropped" only when every hidden line is a drop of
        // either kind; otherwise it points to the History tab.
        const bool earlierDropped = std::all_of(m_lines.begin(), m_lines.begin() + hidden,
            [](const Line& l) { return l.outcome == Outcome::Dropped || l.outcome == Outcome::DroppedForGood; });
        shown.prepend(earlierDropped ? tr("%1 earlier payments were dropped as well.").arg(hidden)
                                     : tr("%1 earlier payments as well: see the History tab.").arg(hidden));
    }
    m_details->setText(shown.join(QLatin1Char('\n')));
}
