#include "TestRegistry.h"
#include "support/SendFixture.h"

#include "ui/WalletWidget.h"
#include "wallet/WalletEngine.h"

#include <QFile>
#include <QJsonDocument>
#include <QLabel>
#include <QSettings>
#include <QTableWidget>
#include <QTest>

// Every figure a person reads a balance or a history amount from, computed from the integer base units:
// the accounts table, the status strip's total and the receive screen's balance line from a devnet node
// that answers balances as JSON numbers, and the history table's Amount and Fee from a bridge reply that
// gives them as JSON numbers. The largest balance is 2^64 - 1 base units.
namespace {
const int kWaitMs = 20000;
// Fresh devnet addresses, one per case, so that each starts with exactly the amount it is funded with.
const QStringList kAddresses { QStringLiteral("slvn1d9u23tq3yjd2ufp3zd35qvhdjwkjpm3rrq6w7s"),
    QStringLiteral("slvn1hgl89dm6gg2l7quwnn8vvqykjfgv55gc3jdx84"),
    QStringLiteral("slvn1840r774tgcjxpymlv9v3vzfde92puh6lvgvx27"),
    QStringLiteral("slvn13tn8pjx5xm295af0g29tfc5h8ex37vxmcd0s4s"),
    QStringLiteral("slvn16walyfny6pnx44w6aeahruthq8w88wpr2z2qsw"),
    QStringLiteral("slvn100r3z3nhr6nqva3fndd9z9yvykrfjan453qklt"),
    QStringLiteral("slvn18ek53epc6r5jem3aandsknlsfnehh037xkl52c"),
    QStringLiteral("slvn1fw50ece97ahfef77rgxjm52gaf5s9n7v633pt9") };
const char kLargest[] = "18446744073709551615";

QString labelText(QWidget* root, const char* name)
{
    auto* label = root->findChild<QLabel*>(QString::fromLatin1(name));
    return label ? label->text() : QStringLiteral("<no label>");
}

QString cellText(QWidget* root, const char* table, int row, int column)
{
    auto* view = root->findChild<QTableWidget*>(QString::fromLatin1(table));
    const QTableWidgetItem* item = view ? view->item(row, column) : nullptr;
    return item ? item->text() : QStringLiteral("<no cell>");
}
} // namespace

class TestExactAmounts : public QObject
{
    Q_OBJECT

private:
    SendFixture m_fixture;

    void fund(const QString& address, const QString& amount)
    {
        QString error;
        m_fixture.node.call(QStringLiteral("dev.fund"),
            QJsonObject { { QStringLiteral("address"), address }, { QStringLiteral("amount"), amount } }, &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
    }

    // The bridge's replies, with the history item's amount and fee written as the JSON number `digits`:
    // QJsonDocument cannot write integers above 2^63 - 1, so the number goes into the text itself.
    void replyWithHistoryNumber(const QJsonArray& wallets, const QString& digits)
    {
        const QJsonObject item { { "time", "2026-03-09T10:00:00Z" }, { "hash", "0x" + QString(64, 'a') },
            { "direction", "incoming" }, { "amount", "@N@" }, { "fee", "@N@" }, { "status", "FINAL" },
            { "block_height", 12 }, { "counterparty", kAddresses.last() } };
        const QJsonObject replies { { "list_wallets", SendFixture::okReply(QJsonObject { { "wallets", wallets } }) },
            { "fetch_history", SendFixture::okReply(QJsonObject { { "items", QJsonArray { item } } }) } };
        QByteArray text = QJsonDocument(replies).toJson(QJsonDocument::Compact);
        text.replace("\"@N@\"", digits.toLatin1());
        QFile file(m_fixture.root + QStringLiteral("/replies.json"));
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text);
    }

private Q_SLOTS:
    void initTestCase()
    {
        QCoreApplication::setOrganizationName(QStringLiteral("Solvane"));
        QCoreApplication::setApplicationName(QStringLiteral("SolvaneWallet"));
        const QString error = m_fixture.startNode();
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QString formError;
        m_fixture.node.call(QStringLiteral("dev.setAnswerForm"), QJsonObject { { "balance", "number" } }, &formError);
        QVERIFY2(formError.isEmpty(), qPrintable(formError));
    }

    void init() { QSettings().clear(); }
    void cleanup() { m_fixture.tearDown(); }

    void everyScreenShowsTheAmountExactly_data()
    {
        QTest::addColumn<int>("slot"); // the case's own address
        QTest::addColumn<QString>("units");
        QTest::addColumn<QString>("accounts"); // 6 decimals, as the status strip
        QTest::addColumn<QString>("receive"); // 6 decimals from 1 SVQ on, 8 below, trailing zeros trimmed
        QTest::newRow("nothing") << 0 << "0"
                                 << "0.000000 SVQ"
                                 << "0.0 SVQ";
        QTest::newRow("one base unit") << 1 << "1"
                                       << "0.000000 SVQ"
                                       << "0 SVQ";
        QTest::newRow("one unit short of a coin") << 2 << "999999999"
                                                  << "1.000000 SVQ"
                                                  << "1 SVQ";
        QTest::newRow("2^53 + 1") << 3 << "9007199254740993"
                                  << "9007199.254741 SVQ"
                                  << "9007199.254741 SVQ";
        QTest::newRow("2^63 - 1") << 4 << "9223372036854775807"
                                  << "9223372036.854776 SVQ"
                                  << "9223372036.854776 SVQ";
        QTest::newRow("2^64 - 1, the largest balance") << 5 << kLargest << "18446744073.709552 SVQ"
                                                       << "18446744073.709552 SVQ";
    }

    void everyScreenShowsTheAmountExactly()
    {
        QFETCH(int, slot);
        QFETCH(QString, units);
        QFETCH(QString, accounts);
        QFETCH(QString, receive);

        const QString address = kAddresses.at(slot);
        if (units != QLatin1String("0"))
            fund(address, units);
        const QJsonArray wallets { SendFixture::walletObject("w-one", "One", address, true) };
        QVERIFY(m_fixture.reset(wallets).isEmpty());
        replyWithHistoryNumber(wallets, units);
        QVERIFY(m_fixture.waitForBalance(address, static_cast<qint64>(units.toULongLong())));

        WalletWidget window(m_fixture.engine.get(), m_fixture.client.get(), nullptr, nullptr);
        QTRY_COMPARE_WITH_TIMEOUT(cellText(&window, "accountsTable", 0, 5), accounts, kWaitMs);
        QCOMPARE(labelText(&window, "walletTotalLabel"), QStringLiteral("Total: ") + accounts);
        QCOMPARE(labelText(&window, "receiveBalanceLabel"), QStringLiteral("Balance: ") + receive);
        // The history shows base units; the first refresh of the window fetches it.
        QTRY_COMPARE_WITH_TIMEOUT(cellText(&window, "historyTable", 0, 3), units, kWaitMs);
        QCOMPARE(cellText(&window, "historyTable", 0, 4), units);
    }

    // Two of the largest balances sum past what 64 bits hold.
    void theTotalPassesTheLargestBalance()
    {
        fund(kAddresses.at(6), QString::fromLatin1(kLargest));
        fund(kAddresses.at(7), QString::fromLatin1(kLargest));
        const QJsonArray wallets { SendFixture::walletObject("w-a", "A", kAddresses.at(6), true),
            SendFixture::walletObject("w-b", "B", kAddresses.at(7), false) };
        QVERIFY(m_fixture.reset(wallets).isEmpty());
        WalletWidget window(m_fixture.engine.get(), m_fixture.client.get(), nullptr, nullptr);
        QTRY_COMPARE_WITH_TIMEOUT(
            labelText(&window, "walletTotalLabel"), QStringLiteral("Total: 36893488147.419103 SVQ"), kWaitMs);
    }
};

SOLVANE_TEST(TestExactAmounts)
#include "TestExactAmounts.moc"
