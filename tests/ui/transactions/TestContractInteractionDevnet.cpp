#include "DevnetProcess.h"
#include "ModalDriver.h"
#include "StoreFixture.h"
#include "TestRegistry.h"

#include "node/SolvaneRpcClient.h"
#include "ui/transactions/ContractInteractionWidget.h"
#include "wallet/WalletEngine.h"

#include <QCheckBox>
#include <QComboBox>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSettings>
#include <QTest>

#include <memory>

// The contract screen on the real wallet bridge and a devnet node: which edits run a preview through the
// bridge, and a read and write of the node's built-in contract from the screen, mined and read back.
namespace {
const int kWaitMs = 60000;
const QString kPreviewOp = QStringLiteral("preview_contract_call");
const QString kEventOnlyAbi = QStringLiteral(R"([{"type": "event", "name": "ValueSet"}])");

template<typename T> T* part(QWidget* screen, const char* name)
{
    T* widget = screen->findChild<T*>(QString::fromLatin1(name));
    if (!widget)
        qWarning() << "no" << name;
    return widget;
}

QString callData(const QString& method, const QJsonArray& args)
{
    const QJsonObject call { { QStringLiteral("method"), method }, { QStringLiteral("args"), args } };
    return QStringLiteral("0x") + QString::fromLatin1(QJsonDocument(call).toJson(QJsonDocument::Compact).toHex());
}
} // namespace

class TestContractInteractionDevnet : public QObject
{
    Q_OBJECT

private:
    DevnetProcess m_devnet;
    std::unique_ptr<StoreFixture> m_store;
    std::unique_ptr<SolvaneRpcClient> m_client;
    std::unique_ptr<WalletEngine> m_engine;
    QString m_contract;
    QString m_abiText;
    QString m_funded;

    std::unique_ptr<ContractInteractionWidget> makeScreen()
    {
        auto screen = std::make_unique<ContractInteractionWidget>(m_engine.get());
        screen->show();
        m_store->takeOps();
        return screen;
    }

    // The previews the bridge ran since the last call; fails the test when anything else ran.
    int previewsRun()
    {
        const QStringList ops = m_store->takeOps();
        if (ops.count(kPreviewOp) != ops.size())
            qWarning() << "bridge operations besides previews:" << ops;
        return ops.size() == ops.count(kPreviewOp) ? ops.size() : -1;
    }

    static QString output(QWidget* screen) { return part<QPlainTextEdit>(screen, "outputView")->toPlainText(); }

    // Clicks Read and waits for the result the screen shows.
    QJsonObject readFromScreen(QWidget* screen)
    {
        part<QPlainTextEdit>(screen, "outputView")->clear();
        QTest::mouseClick(part<QPushButton>(screen, "readButton"), Qt::LeftButton);
        QJsonObject shown;
        if (!QTest::qWaitFor(
                [&] { return !(shown = QJsonDocument::fromJson(output(screen).toUtf8()).object()).isEmpty(); },
                kWaitMs))
            qWarning() << "no read result shown:" << output(screen);
        return shown;
    }

    // Clicks Write, answers the announcement and mines the transaction; its hash, once included.
    QString writeFromScreen(QWidget* screen)
    {
        QString title;
        QString hash;
        ModalDriver::answerNextMessageBox(QMessageBox::Ok, &title, &hash, kWaitMs);
        QTest::mouseClick(part<QPushButton>(screen, "writeButton"), Qt::LeftButton);
        if (!QTest::qWaitFor([&] { return !title.isEmpty(); }, kWaitMs))
            return QString();
        if (title != QLatin1String("Contract Transaction Sent")) {
            qWarning() << "write failed:" << title << hash;
            return QString();
        }
        QString error;
        m_devnet.call(QStringLiteral("dev.mine"), QJsonObject { { QStringLiteral("blocks"), 1 } }, &error);
        const QJsonObject status
            = m_devnet.call(QStringLiteral("tx.getStatus"), QJsonArray { hash }, &error).toObject();
        if (status.value(QStringLiteral("status")).toString() != QLatin1String("included")) {
            qWarning() << "not included:" << status << error;
            return QString();
        }
        return hash;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(m_devnet.start({ QStringLiteral("--block-interval"), QStringLiteral("0") }),
            qPrintable(m_devnet.errorText()));
        QString error;
        const QJsonObject info = m_devnet.call(QStringLiteral("contract.getInfo"), QJsonArray(), &error).toObject();
        QVERIFY2(error.isEmpty(), qPrintable(error));
        m_contract = info.value(QStringLiteral("address")).toString();
        m_abiText = QString::fromUtf8(
            QJsonDocument(QJsonObject { { QStringLiteral("abi"), info.value(QStringLiteral("abi")) } }).toJson());

        m_store = std::make_unique<StoreFixture>();
        QVERIFY(m_store->isValid());
        m_client = std::make_unique<SolvaneRpcClient>();
        m_client->setEndpoint(m_devnet.url());
        m_engine = std::make_unique<WalletEngine>(m_client.get());
        m_engine->setRpcEndpoint(m_devnet.url());
        QVERIFY(m_store->open(*m_engine));
        const QStringList addresses = m_store->createAccounts(*m_engine, { QStringLiteral("Main") });
        QCOMPARE(addresses.size(), 1);
        m_funded = addresses.first();
        m_devnet.call(QStringLiteral("dev.fund"),
            QJsonObject { { QStringLiteral("address"), m_funded }, { QStringLiteral("amount"), "5000000000" } },
            &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
    }

    void cleanupTestCase()
    {
        m_engine.reset();
        m_client.reset();
        m_store.reset();
        m_devnet.stop();
    }

    void init() { QSettings().clear(); }

    // An edit of the ABI rebuilds the method list: the first method becoming current runs one preview and
    // the rebuild ends with another, each only while the ABI and the arguments parse; raw mode runs none.
    void abiEditRunsThePreviews_data()
    {
        QTest::addColumn<bool>("raw");
        QTest::addColumn<QString>("argsText");
        QTest::addColumn<QString>("abiText");
        QTest::addColumn<int>("previews");
        QTest::addColumn<QString>("shown");

        const QString getCall = QStringLiteral("Calldata preview:\n")
            + callData(QStringLiteral("get"), QJsonArray { QStringLiteral("greeting") });
        QTest::newRow("valid ABI and arguments") << false << R"(["greeting"])"
                                                 << "<abi>" << 2 << getCall;
        QTest::newRow("arguments the bridge refuses: shown output stays") << false << ""
                                                                          << "<abi>" << 2 << "";
        QTest::newRow("arguments not JSON") << false << R"(["greeting")"
                                            << "<abi>" << 0 << "";
        QTest::newRow("ABI not JSON") << false << R"(["greeting"])"
                                      << "{\"abi\": [" << 0 << "";
        QTest::newRow("ABI without functions") << false << R"(["greeting"])" << kEventOnlyAbi << 0 << "";
        QTest::newRow("raw mode previews locally") << true << R"(["greeting"])"
                                                   << "<abi>" << 0 << "Raw payload preview:\n0x01";
    }

    void abiEditRunsThePreviews()
    {
        QFETCH(bool, raw);
        QFETCH(QString, argsText);
        QFETCH(QString, abiText);
        QFETCH(int, previews);
        QFETCH(QString, shown);

        auto screen = makeScreen();
        part<QLineEdit>(screen.get(), "contractAddressEdit")->setText(m_contract);
        part<QLineEdit>(screen.get(), "rawPayloadEdit")->setText(QStringLiteral(" 0x01 "));
        part<QCheckBox>(screen.get(), "rawModeCheck")->setChecked(raw);
        part<QPlainTextEdit>(screen.get(), "argsEdit")->setPlainText(argsText);
        part<QPlainTextEdit>(screen.get(), "outputView")->clear();
        QCOMPARE(previewsRun(), 0);

        part<QPlainTextEdit>(screen.get(), "abiEdit")->setPlainText(abiText == "<abi>" ? m_abiText : abiText);
        QCOMPARE(previewsRun(), previews);
        QCOMPARE(output(screen.get()), shown);
    }

    void otherEditsRunThePreviews()
    {
        auto screen = makeScreen();
        auto* methods = part<QComboBox>(screen.get(), "methodCombo");
        auto* raw = part<QCheckBox>(screen.get(), "rawModeCheck");
        part<QPlainTextEdit>(screen.get(), "abiEdit")->setPlainText(m_abiText);
        QCOMPARE(methods->count(), 3);
        previewsRun();

        part<QPlainTextEdit>(screen.get(), "argsEdit")->setPlainText(QStringLiteral(R"(["colour", 1])"));
        QCOMPARE(previewsRun(), 1);
        methods->setCurrentText(QStringLiteral("set"));
        QCOMPARE(previewsRun(), 1);
        QCOMPARE(output(screen.get()),
            QStringLiteral("Calldata preview:\n") + callData(QStringLiteral("set"), QJsonArray { "colour", 1 }));

        part<QLineEdit>(screen.get(), "contractAddressEdit")->setText(m_contract);
        part<QLineEdit>(screen.get(), "chainIdEdit")->setText(QStringLiteral("7"));
        part<QLineEdit>(screen.get(), "maxFeeEdit")->setText(QStringLiteral("3"));
        part<QComboBox>(screen.get(), "signingWalletCombo")->setCurrentIndex(0);
        QCOMPARE(previewsRun(), 0);

        raw->setChecked(true);
        QTest::keyClicks(part<QLineEdit>(screen.get(), "rawPayloadEdit"), QStringLiteral("0xab"));
        part<QPlainTextEdit>(screen.get(), "argsEdit")->setPlainText(QStringLiteral(R"(["colour", 2])"));
        methods->setCurrentText(QStringLiteral("get"));
        QCOMPARE(previewsRun(), 0);
        QCOMPARE(output(screen.get()), QStringLiteral("Raw payload preview:\n0xab"));

        raw->setChecked(false);
        QCOMPARE(previewsRun(), 1);
    }

    void readWriteAndReadBack()
    {
        auto screen = makeScreen();
        part<QLineEdit>(screen.get(), "contractAddressEdit")->setText(m_contract);
        part<QPlainTextEdit>(screen.get(), "abiEdit")->setPlainText(m_abiText);
        auto* methods = part<QComboBox>(screen.get(), "methodCombo");
        auto* args = part<QPlainTextEdit>(screen.get(), "argsEdit");
        QCOMPARE(part<QComboBox>(screen.get(), "signingWalletCombo")->currentData().toString(), m_funded);

        methods->setCurrentText(QStringLiteral("get"));
        args->setPlainText(QStringLiteral(R"(["greeting"])"));
        QJsonObject shown = readFromScreen(screen.get());
        QVERIFY2(shown.contains(QStringLiteral("result")), qPrintable(output(screen.get())));
        QVERIFY(shown.value(QStringLiteral("result")).isNull());

        methods->setCurrentText(QStringLiteral("set"));
        args->setPlainText(QStringLiteral(R"({"key": "greeting", "value": "hello"})"));
        QVERIFY(!writeFromScreen(screen.get()).isEmpty());

        methods->setCurrentText(QStringLiteral("get"));
        args->setPlainText(QStringLiteral(R"(["greeting"])"));
        shown = readFromScreen(screen.get());
        QCOMPARE(shown.value(QStringLiteral("result")).toString(), QStringLiteral("hello"));

        // The same contract through raw payloads: a transfer of nothing carrying the call, and a raw read.
        part<QCheckBox>(screen.get(), "rawModeCheck")->setChecked(true);
        auto* payload = part<QLineEdit>(screen.get(), "rawPayloadEdit");
        payload->setText(callData(QStringLiteral("set"), QJsonArray { "greeting", "bye" }));
        QVERIFY(!writeFromScreen(screen.get()).isEmpty());
        payload->setText(callData(QStringLiteral("get"), QJsonArray { "greeting" }));
        shown = readFromScreen(screen.get());
        QCOMPARE(shown.value(QStringLiteral("result")).toString(), QStringLiteral("bye"));

        QCOMPARE(
            QSettings().value(QStringLiteral("WalletQt/recentContracts")).toStringList(), QStringList { m_contract });
    }
};

SOLVANE_TEST(TestContractInteractionDevnet)
#include "TestContractInteractionDevnet.moc"
