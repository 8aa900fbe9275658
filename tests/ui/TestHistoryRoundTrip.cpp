/*
 * Drives the transaction history widget against a real wallet engine and a devnet node. A single
 * test sends two transfers, mines them and fetches the history, then checks each row's direction,
 * amount, fee, status and height. It then exports the table as CSV and has Python's strict csv
 * reader parse the file, and the parsed rows must equal the table's row texts. Last, it adds a
 * pooled and an evicted transfer and checks that every status filter entry selects only rows with
 * that status.
 */
#include "DevnetProcess.h"
#include "ModalDriver.h"
#include "StoreFixture.h"
#include "TestRegistry.h"

#include "ui/transactions/TransactionHistoryWidget.h"
#include "wallet/WalletEngine.h"

#include <QComboBox>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <QTextDocument>

// The history screen over the real wallet bridge and a devnet node: two transfers sent and mined, fetched,
// shown with their statuses and exported as CSV, which Python's csv module must read back as the table; then
// the rows each status filter selects.
namespace {
// An address that none of the store's accounts owns, so a transfer to it is shown "outgoing",
// while one between Main and Savings is shown "self".
const QString kOutsider = QStringLiteral("slvn1hjvxpz5552zata2ywwc8dgju2rpqqzsrhetl3x");
const int kJobWaitMs = 60000;
// The first transfer is mined in block 1 and then nine more blocks follow, so it shows FINAL. The
// second transfer, mined in block 2, still shows CONFIRMED.
const int kFinalityBlocks = 10;

// The expected fee of 0.000021000 matches gas_limit 21000 times max_fee 1, written with the nine
// decimals that the amounts use.
QJsonObject transfer(const QString& from, const QString& to, const QString& amount)
{
    return QJsonObject { { "from_address", from }, { "to_address", to }, { "amount", amount }, { "gas_limit", 21000 },
        { "max_fee", 1 } };
}

// The row as the user reads it, a shortened cell as its tooltip gives it whole.
QStringList rowTexts(QTableWidget* t, int row)
{
    QStringList texts;
    for (int column = 0; column < t->columnCount(); ++column) {
        const QTableWidgetItem* item = t->item(row, column);
        // The tooltip is set as HTML, so it is turned into plain text before being compared with
        // the CSV. An item with no tooltip keeps its own text, and a missing item gives an empty
        // string.
        QTextDocument whole;
        if (item && !item->toolTip().isEmpty())
            whole.setHtml(item->toolTip());
        texts << (!item ? QString() : item->toolTip().isEmpty() ? item->text() : whole.toPlainText());
    }
    return texts;
}
} // namespace

class TestHistoryRoundTrip : public QObject
{
    Q_OBJECT

private:
    DevnetProcess m_node;

    // A node error is logged and makes the result false, so the calling QVERIFY fails at this
    // step.
    bool mine(int blocks)
    {
        QString error;
        m_node.call(QStringLiteral("dev.mine"), QJsonObject { { "blocks", blocks } }, &error);
        if (!error.isEmpty())
            qWarning() << "mining failed:" << error;
        return error.isEmpty();
    }

    // This relies on the refresh button being disabled while the fetch runs. If the button is
    // already enabled after the click, qWaitFor returns at once and the table may not have been
    // fetched yet.
    static bool fetch(TransactionHistoryWidget& widget)
    {
        auto* refresh = widget.findChild<QPushButton*>(QStringLiteral("refreshButton"));
        refresh->click();
        return QTest::qWaitFor([refresh] { return refresh->isEnabled(); }, kJobWaitMs);
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(
            m_node.start({ QStringLiteral("--block-interval"), QStringLiteral("0") }), qPrintable(m_node.errorText()));
    }

    void sentMinedFetchedAndExported()
    {
        StoreFixture fixture;
        QVERIFY(fixture.isValid());
        WalletEngine engine(nullptr);
        engine.setRpcEndpoint(m_node.url());
        QVERIFY(fixture.open(engine));
        const QStringList addresses = fixture.createAccounts(engine, { "Main", "Savings" });
        QCOMPARE(addresses.size(), 2);
        QString error;
        // Only Main is funded, so every transfer below is sent from addresses[0].
        m_node.call(QStringLiteral("dev.fund"), QJsonObject { { "address", addresses[0] }, { "amount", "5000000000" } },
            &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));

        TransactionHistoryWidget widget(&engine);
        widget.resize(1200, 600);
        widget.show();
        auto* table = widget.findChild<QTableWidget*>(QStringLiteral("historyTable"));

        const QString toSavings = engine.submitTransaction(transfer(addresses[0], addresses[1], "1.250000000"), &error)
                                      .value("tx_hash")
                                      .toString();
        QVERIFY2(!toSavings.isEmpty(), qPrintable(error));
        QVERIFY(mine(1));
        QVERIFY(fetch(widget));
        QCOMPARE(table->rowCount(), 1);
        QCOMPARE(rowTexts(table, 0).mid(1, 7),
            QStringList({ toSavings, "self", "1.250000000", "0.000021000", "CONFIRMED", "1", addresses[1] }));

        const QString toOutsider = engine.submitTransaction(transfer(addresses[0], kOutsider, "0.500000000"), &error)
                                       .value("tx_hash")
                                       .toString();
        QVERIFY2(!toOutsider.isEmpty(), qPrintable(error));
        QVERIFY(mine(kFinalityBlocks - 1));
        QVERIFY(fetch(widget));
        QCOMPARE(table->rowCount(), 2);
        QCOMPARE(rowTexts(table, 0).mid(1, 7),
            QStringList({ toOutsider, "outgoing", "0.500000000", "0.000021000", "CONFIRMED", "2", kOutsider }));
        // The newest transfer is listed first, so the Savings transfer has moved to row 1.
        QCOMPARE(rowTexts(table, 1).mid(1, 7),
            QStringList({ toSavings, "self", "1.250000000", "0.000021000", "FINAL", "1", addresses[1] }));
        QVERIFY(!rowTexts(table, 0).at(0).isEmpty());

        const QString path = fixture.filePath(QStringLiteral("history.csv"));
        ModalDriver::answerNextFileDialog(path);
        widget.findChild<QPushButton*>(QStringLiteral("exportCsvButton"))->click();
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // The export must use bare LF line endings.
        QVERIFY(!file.readAll().contains('\r'));

        QProcess reader;
        // With strict=True, any quoting fault makes the reader raise, which gives a nonzero exit
        // code. On success it prints the rows as one JSON array.
        reader.start(DevnetProcess::python(),
            { QStringLiteral("-c"),
                QStringLiteral("import csv, json, sys\n"
                               "with open(sys.argv[1], newline='', encoding='utf-8') as f:\n"
                               "    print(json.dumps(list(csv.reader(f, strict=True))))"),
                path });
        QVERIFY(reader.waitForFinished(30000));
        QCOMPARE(reader.exitCode(), 0);
        const QJsonArray rows = QJsonDocument::fromJson(reader.readAllStandardOutput()).array();
        // The file holds one header row plus the two transfers.
        QCOMPARE(rows.size(), 3);
        QCOMPARE(rows.at(0).toVariant().toStringList(),
            QStringList({ "time", "hash", "direction", "amount", "fee", "status", "block_height", "counterparty" }));
        // Each exported row must match the row in full, including the time and any text that the
        // table shortens.
        QCOMPARE(rows.at(1).toVariant().toStringList(), rowTexts(table, 0));
        QCOMPARE(rows.at(2).toVariant().toStringList(), rowTexts(table, 1));

        // One row waiting in the pool and one the node dropped: then each status the screen offers selects
        // the rows that carry that word, and a word no row carries says so.
        const QString waiting = engine.submitTransaction(transfer(addresses[0], kOutsider, "0.100000000"), &error)
                                    .value("tx_hash")
                                    .toString();
        QVERIFY2(!waiting.isEmpty(), qPrintable(error));
        const QString dropped = engine.submitTransaction(transfer(addresses[0], kOutsider, "0.200000000"), &error)
                                    .value("tx_hash")
                                    .toString();
        QVERIFY2(!dropped.isEmpty(), qPrintable(error));
        // Evicting the second pooled transfer gives the DROPPED case, while the first one stays
        // MEMPOOL.
        m_node.call(QStringLiteral("dev.evict"), QJsonObject { { "hash", dropped } }, &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        auto* statusFilter = widget.findChild<QComboBox*>(QStringLiteral("statusFilter"));
        auto* empty = widget.findChild<QLabel*>(QStringLiteral("historyEmptyLabel"));
        // No transfer fails, so FAILED must select no rows and show the empty label.
        const QMap<QString, QStringList> expected { { "MEMPOOL", { waiting } }, { "CONFIRMED", { toOutsider } },
            { "FINAL", { toSavings } }, { "DROPPED", { dropped } }, { "FAILED", {} } };
        QStringList offered;
        // Index 0 is skipped, and each remaining entry is applied and fetched in turn.
        for (int index = 1; index < statusFilter->count(); ++index) {
            const QString word = statusFilter->itemText(index);
            offered << word;
            statusFilter->setCurrentIndex(index);
            QVERIFY(fetch(widget));
            QStringList hashes;
            for (int row = 0; row < table->rowCount(); ++row) {
                // Column 5 is the status, and every row shown under a filter must carry that
                // filter's word.
                QCOMPARE(rowTexts(table, row).at(5), word);
                hashes << rowTexts(table, row).at(1);
            }
            QCOMPARE(hashes, expected.value(word));
            QCOMPARE(!empty->isHidden(), hashes.isEmpty());
        }
        // The filter must offer exactly these statuses in this order, which also proves that every
        // key of expected was tried.
        QCOMPARE(offered, QStringList({ "MEMPOOL", "CONFIRMED", "FINAL", "DROPPED", "FAILED" }));
    }
};

SOLVANE_TEST(TestHistoryRoundTrip)
#include "TestHistoryRoundTrip.moc"
