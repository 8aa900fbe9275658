/*
 * Tests ContractCall's form rules without any window. filledForm gives a complete form whose
 * address, chain id and payload carry surrounding blanks, and whose payload mixes letter case.
 * Each test changes a few fields, then compares either the built request, as compact JSON, or a
 * parsing helper's result with its table row. TransferGas's limit and fee reserve, the classing of
 * write results, and the cut confirmation text are checked the same way.
 */
#include "TestRegistry.h"

#include "models/TransferGas.h"
#include "ui/transactions/ContractCall.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <limits>

// The contract screen's rules, reached without a window: requests per mode, the method list of an ABI,
// the number fields and the saved-contracts list.
namespace {
// The expected requests refer to these two addresses as %1 and %2.
const QString kContract = QStringLiteral("slvn1hjvxpz5552zata2ywwc8dgju2rpqqzsrhetl3x");
const QString kSender = QStringLiteral("slvn1kmnd0g9kz59h9n88axrn4ld4n8ah2gj6kyetvk");
// kAbi holds one function, set, inside an abi wrapper.
const QString kAbi = QStringLiteral(R"({"abi": [{"type": "function", "name": "set"}]})");
// Serves as tx_hash in the write results of writeOutcomes.
const QString kHash = QStringLiteral("0x5e0d5e0d5e0d5e0d5e0d5e0d5e0d5e0d5e0d5e0d5e0d5e0d5e0d5e0d5e0d5e0d");

ContractCall::Form filledForm()
{
    ContractCall::Form form;
    // The tab, the padding spaces and the padded chain id and payload mean that every expected
    // request also checks trimming.
    form.contractAddress = QStringLiteral("  ") + kContract + QStringLiteral("\t");
    form.abiText = kAbi;
    form.method = QStringLiteral("set");
    form.argsText = QStringLiteral(R"(["k", 7])");
    form.rawPayload = QStringLiteral(" 0xABcd ");
    form.signingAddress = kSender;
    form.chainIdText = QStringLiteral(" 1 ");
    form.walletPath = QStringLiteral("/data/wallets.json");
    return form;
}

// QJsonObject keeps its keys sorted, so the expected strings list keys alphabetically.
QString compact(const QJsonObject& object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}
} // namespace

class TestContractCall : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void requestPerModeAndForm_data()
    {
        QTest::addColumn<bool>("raw");
        QTest::addColumn<bool>("write");
        QTest::addColumn<QString>("argsText");
        QTest::addColumn<QString>("maxFeeText");
        // %3 stands for the ABI and is put in with replace here; arg fills %1 and %2 only at the
        // comparison.
        QTest::addColumn<QString>("expected"); // %1 contract, %2 sender

        // This is kAbi's array in compact form with sorted keys, as the request should carry it.
        const char* abi = R"("abi":[{"name":"set","type":"function"}])";
        // Reads never carry max_fee, even with "9" in the field.
        QTest::newRow("read, arguments as array")
            << false << false << R"(["k", 7])"
            << "9"
            << QString::fromLatin1(R"({%3,"args":["k",7],"chain_id":1,"contract_address":"%1","method":"set",)"
                                   R"("sender":"%2"})")
                   .replace(QLatin1String("%3"), QLatin1String(abi));
        // Object arguments pass through as an object.
        QTest::newRow("read, arguments as object")
            << false << false << R"({"key": "k"})"
            << ""
            << QString::fromLatin1(R"({%3,"args":{"key":"k"},"chain_id":1,"contract_address":"%1",)"
                                   R"("method":"set","sender":"%2"})")
                   .replace(QLatin1String("%3"), QLatin1String(abi));
        // An empty arguments editor is sent as an empty array.
        QTest::newRow("read, empty arguments editor")
            << false << false << ""
            << ""
            << QString::fromLatin1(R"({%3,"args":[],"chain_id":1,"contract_address":"%1","method":"set",)"
                                   R"("sender":"%2"})")
                   .replace(QLatin1String("%3"), QLatin1String(abi));
        // A raw read carries only the address, the payload and the sender. The payload loses its
        // blanks but keeps its case: " 0xABcd " becomes "0xABcd".
        QTest::newRow("raw read ignores ABI, method, arguments and chain id")
            << true << false << "junk"
            << "9" << QString::fromLatin1(R"({"contract_address":"%1","data_hex":"0xABcd","sender":"%2"})");
        // " 25 " is trimmed and sent as a number. Writes carry from_address and wallet_file where
        // reads carry sender.
        QTest::newRow("write with maximum fee")
            << false << true << R"(["k", 7])"
            << " 25 "
            << QString::fromLatin1(
                   R"({%3,"args":["k",7],"chain_id":1,"contract_address":"%1",)"
                   R"("from_address":"%2","max_fee":25,"method":"set","wallet_file":"/data/wallets.json"})")
                   .replace(QLatin1String("%3"), QLatin1String(abi));
        // A blank maximum fee leaves the max_fee key out altogether.
        QTest::newRow("write without maximum fee")
            << false << true << R"(["k", 7])"
            << "  "
            << QString::fromLatin1(R"({%3,"args":["k",7],"chain_id":1,"contract_address":"%1",)"
                                   R"("from_address":"%2","method":"set","wallet_file":"/data/wallets.json"})")
                   .replace(QLatin1String("%3"), QLatin1String(abi));
        // A raw write sends to_address with a fixed zero amount in nine decimals, and carries no
        // ABI, method or arguments.
        QTest::newRow("raw write: zero amount, no gas limit, nonce or window")
            << true << true << "junk"
            << "25"
            << QString::fromLatin1(R"({"amount":"0.000000000","chain_id":1,"data_hex":"0xABcd",)"
                                   R"("from_address":"%2","max_fee":25,"to_address":"%1"})");
        // An unparseable "lots" still sends max_fee, as 0, instead of omitting the key.
        QTest::newRow("raw write, junk maximum fee is sent as 0")
            << true << true << ""
            << "lots"
            << QString::fromLatin1(R"({"amount":"0.000000000","chain_id":1,"data_hex":"0xABcd",)"
                                   R"("from_address":"%2","max_fee":0,"to_address":"%1"})");
    }

    void requestPerModeAndForm()
    {
        QFETCH(bool, raw);
        QFETCH(bool, write);
        QFETCH(QString, argsText);
        QFETCH(QString, maxFeeText);
        QFETCH(QString, expected);

        ContractCall::Form form = filledForm();
        form.rawMode = raw;
        form.argsText = argsText;
        form.maxFeeText = maxFeeText;
        const QJsonObject request = write ? ContractCall::writeRequest(form) : ContractCall::readRequest(form);
        // arg puts kContract in place of %1 and kSender in place of %2.
        QCOMPARE(compact(request), expected.arg(kContract, kSender));
    }

    void previewRequestOnlyForACompleteCall_data()
    {
        QTest::addColumn<bool>("raw");
        QTest::addColumn<QString>("abiText");
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("argsText");
        QTest::addColumn<QString>("expected"); // empty: nothing to preview

        // A bare array is taken as the ABI itself. The preview carries no chain id or sender,
        // unlike a read request.
        QTest::newRow("bare array ABI") << false << R"([{"name": "get", "inputs": []}])"
                                        << "get"
                                        << ""
                                        << R"({"abi":[{"inputs":[],"name":"get"}],"args":[],)"
                                           R"("contract_address":"%1","method":"get"})";
        // An object without an "abi" key gives an empty ABI array and still previews.
        QTest::newRow("object without abi key sends an empty array")
            << false << R"({"functions": []})"
            << "get"
            << R"({"key": "k"})"
            << R"({"abi":[],"args":{"key":"k"},"contract_address":"%1","method":"get"})";
        // An empty expected text means previewRequest returns false: here for raw mode, a missing
        // method, an ABI that is not JSON, or arguments made only of spaces.
        QTest::newRow("raw mode") << true << kAbi << "set"
                                  << "[]"
                                  << "";
        QTest::newRow("no method") << false << kAbi << ""
                                   << "[]"
                                   << "";
        QTest::newRow("ABI not JSON") << false << "[{"
                                      << "set"
                                      << "[]"
                                      << "";
        // Unlike an empty editor, which gives [], arguments made only of spaces stop the preview.
        QTest::newRow("arguments only spaces") << false << kAbi << "set"
                                               << "   "
                                               << "";
    }

    void previewRequestOnlyForACompleteCall()
    {
        QFETCH(bool, raw);
        QFETCH(QString, abiText);
        QFETCH(QString, method);
        QFETCH(QString, argsText);
        QFETCH(QString, expected);

        ContractCall::Form form = filledForm();
        form.rawMode = raw;
        form.abiText = abiText;
        form.method = method;
        form.argsText = argsText;
        QJsonObject request;
        const bool built = ContractCall::previewRequest(form, &request);
        QCOMPARE(built, !expected.isEmpty());
        if (built)
            QCOMPARE(compact(request), expected.arg(kContract));
        // The raw preview shows the trimmed payload whatever the mode.
        QCOMPARE(ContractCall::rawPreviewText(form), QStringLiteral("Raw payload preview:\n0xABcd"));
    }

    void methodList_data()
    {
        QTest::addColumn<QString>("abiText");
        QTest::addColumn<QStringList>("methods");

        // Inside a wrapper the event is dropped, and an entry without a type counts as a function.
        QTest::newRow("wrapper: function, event, entry without type")
            << R"({"abi": [{"type": "function", "name": "get"}, {"type": "event", "name": "ValueSet"},)"
               R"( {"name": "keys"}]})"
            << QStringList { "get", "keys" };
        // Names repeat once per entry in order, and an entry without a name gives an empty string.
        QTest::newRow("bare array, overloads once per entry, missing name is empty")
            << R"([{"type": "function", "name": "set"}, {"type": "function", "name": "set"}, {"type": "function"}])"
            << QStringList { "set", "set", "" };
        // Only the exact text "function", or a type that is not text, counts; "Function" and
        // "constructor" do not.
        QTest::newRow("type that is not a text counts as a function; type compared exactly")
            << R"([{"type": 5, "name": "a"}, {"type": "Function", "name": "b"}, {"type": "constructor"}])"
            << QStringList { "a" };
        QTest::newRow("elements that are not objects read as unnamed functions")
            << R"([7, "x"])" << QStringList { "", "" };
        // An abi that is not an array, an object without abi, and text that fails to parse all
        // give an empty list, while surrounding whitespace is allowed.
        QTest::newRow("wrapper whose abi is not an array") << R"({"abi": {"name": "get"}})" << QStringList();
        QTest::newRow("object without abi key") << R"({"name": "get"})" << QStringList();
        QTest::newRow("surrounding white space") << "\n  [{\"name\": \"get\"}]  \n" << QStringList { "get" };
        QTest::newRow("junk") << "function get()" << QStringList();
        QTest::newRow("cut short") << R"([{"name": "get"})" << QStringList();
        QTest::newRow("empty") << "   " << QStringList();
    }

    void methodList()
    {
        QFETCH(QString, abiText);
        QFETCH(QStringList, methods);
        QCOMPARE(ContractCall::methodNames(abiText), methods);
    }

    void numberFields_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("chainId");
        QTest::addColumn<qint64>("maxFee");

        // chainId is limited to 32 bits and maxFee to 64. Text that does not fit, or is not
        // decimal, gives 0.
        QTest::newRow("plain") << " 42 " << 42 << qint64(42);
        // 99999999999 is above 2147483647, so chainId gives 0 while maxFee keeps the value.
        QTest::newRow("eleven nines: too large for 32 bits, fits 64") << "99999999999" << 0 << qint64(99999999999LL);
        QTest::newRow("32-bit limit") << "2147483647" << 2147483647 << qint64(2147483647);
        // 9223372036854775808 is one past the qint64 maximum, so maxFee gives 0 as well.
        QTest::newRow("past 64 bits") << "9223372036854775808" << 0 << qint64(0);
        QTest::newRow("hex is not decimal") << "0x10" << 0 << qint64(0);
        QTest::newRow("junk") << "one" << 0 << qint64(0);
        QTest::newRow("empty") << "" << 0 << qint64(0);
    }

    void numberFields()
    {
        QFETCH(QString, text);
        QFETCH(int, chainId);
        QFETCH(qint64, maxFee);
        QCOMPARE(ContractCall::chainId(text), chainId);
        QCOMPARE(ContractCall::maxFee(text), maxFee);

        ContractCall::Form form = filledForm();
        form.chainIdText = text;
        // The default -1 tells a missing key from 0: the write request always carries chain_id,
        // set to 0 for bad text.
        QCOMPARE(ContractCall::writeRequest(form).value(QStringLiteral("chain_id")).toInt(-1), chainId);
    }

    void checksInOrder_data()
    {
        QTest::addColumn<bool>("raw");
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("abiText");
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("argsText");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("text");

        // An empty title and text stand for no problem found.
        QTest::newRow("complete") << false << kContract << kAbi << "set"
                                  << ""
                                  << ""
                                  << "";
        // ABI, method and arguments are all bad here too, yet only the missing address is
        // reported, because the address is checked first.
        QTest::newRow("blank address comes first") << false << "   "
                                                   << "[{"
                                                   << ""
                                                   << "{"
                                                   << "Missing Address"
                                                   << "Enter a contract address.";
        // A bad ABI and a missing method share one title and message.
        QTest::newRow("ABI not JSON") << false << kContract << "[{"
                                      << "set"
                                      << "[]"
                                      << "Invalid ABI"
                                      << "Provide a valid ABI and select a method.";
        QTest::newRow("no method") << false << kContract << kAbi << ""
                                   << "[]"
                                   << "Invalid ABI"
                                   << "Provide a valid ABI and select a method.";
        QTest::newRow("arguments only spaces") << false << kContract << kAbi << "set"
                                               << "  "
                                               << "Invalid Arguments"
                                               << "Arguments must be valid JSON.";
        // In raw mode only the address is checked, so a broken ABI and broken arguments pass.
        QTest::newRow("raw mode needs only the address") << true << kContract << "[{"
                                                         << ""
                                                         << "{"
                                                         << ""
                                                         << "";
        QTest::newRow("raw mode without address") << true << "" << kAbi << "set"
                                                  << "[]"
                                                  << "Missing Address"
                                                  << "Enter a contract address.";
    }

    void checksInOrder()
    {
        QFETCH(bool, raw);
        QFETCH(QString, address);
        QFETCH(QString, abiText);
        QFETCH(QString, method);
        QFETCH(QString, argsText);
        QFETCH(QString, title);
        QFETCH(QString, text);

        ContractCall::Form form = filledForm();
        form.rawMode = raw;
        form.contractAddress = address;
        form.abiText = abiText;
        form.method = method;
        form.argsText = argsText;
        const ContractCall::Problem problem = ContractCall::check(form);
        QCOMPARE(ContractCall::problemTitle(problem), title);
        QCOMPARE(ContractCall::problemText(problem), text);
    }

    void rememberedContracts()
    {
        QStringList ten;
        for (int i = 0; i < 10; ++i)
            ten << QStringLiteral("c%1").arg(i);

        // remember puts the entry first and drops its other copies, compares case-sensitively,
        // ignores empty text and keeps at most ten. For example, a, b, c plus b gives b, a, c.
        QCOMPARE(ContractCall::remember({ "a", "b", "c" }, "b"), QStringList({ "b", "a", "c" }));
        QCOMPARE(ContractCall::remember({ "a", "a" }, "a"), QStringList({ "a" }));
        QCOMPARE(ContractCall::remember({ "a" }, "A"), QStringList({ "A", "a" }));
        QCOMPARE(ContractCall::remember({ "a" }, ""), QStringList({ "a" }));
        // Adding an eleventh name drops the last one, c9. Re-adding c9, which is already present,
        // only moves it to the front.
        const QStringList eleven = ContractCall::remember(ten, QStringLiteral("new"));
        QCOMPARE(eleven.size(), 10);
        QCOMPARE(eleven.first(), QStringLiteral("new"));
        QVERIFY(!eleven.contains(QStringLiteral("c9")));
        QCOMPARE(ContractCall::remember(ten, QStringLiteral("c9")).first(), QStringLiteral("c9"));
        QCOMPARE(ContractCall::remember(ten, QStringLiteral("c9")).size(), 10);
    }

    // Which method the ABI calls read-only decides the confirmation's warning: the bridge calls the first
    // function of a name, so that entry is the one that counts.
    void readOnlyMethods_data()
    {
        QTest::addColumn<QString>("abiText");
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("mutability");
        QTest::addColumn<bool>("onlyReads");

        QTest::newRow("view") << R"({"abi": [{"type": "function", "name": "get", "stateMutability": "view"}]})"
                              << "get"
                              << "view" << true;
        // An entry without a type still counts as a function here.
        QTest::newRow("pure, entry without type") << R"([{"name": "hash", "stateMutability": "pure"}])"
                                                  << "hash"
                                                  << "pure" << true;
        QTest::newRow("nonpayable") << R"([{"name": "set", "stateMutability": "nonpayable"}])"
                                    << "set"
                                    << "nonpayable" << false;
        QTest::newRow("payable") << R"([{"name": "pay", "stateMutability": "payable"}])"
                                 << "pay"
                                 << "payable" << false;
        // A missing stateMutability gives an empty word, which counts as writing.
        QTest::newRow("not said") << R"([{"name": "get"}])"
                                  << "get"
                                  << "" << false;
        // "View" is not "view", so the call counts as writing.
        QTest::newRow("word compared exactly") << R"([{"name": "get", "stateMutability": "View"}])"
                                               << "get"
                                               << "View" << false;
        // The first function of that name decides, so the later "view" is ignored.
        QTest::newRow("overload: the first entry counts")
            << R"([{"name": "get", "stateMutability": "nonpayable"}, {"name": "get", "stateMutability": "view"}])"
            << "get"
            << "nonpayable" << false;
        // The event is skipped, so the later function's "view" is the one that counts.
        QTest::newRow("an event of the same name is no method")
            << R"([{"type": "event", "name": "get", "stateMutability": "nonpayable"},)"
               R"( {"type": "function", "name": "get", "stateMutability": "view"}])"
            << "get"
            << "view" << true;
        // An ABI that fails to parse, here for a missing closing bracket, gives an empty word.
        QTest::newRow("ABI not JSON") << R"([{"name": "get", "stateMutability": "view"})"
                                      << "get"
                                      << "" << false;
    }

    void readOnlyMethods()
    {
        QFETCH(QString, abiText);
        QFETCH(QString, method);
        QFETCH(QString, mutability);
        QFETCH(bool, onlyReads);

        QCOMPARE(ContractCall::methodMutability(abiText, method), mutability);
        QCOMPARE(ContractCall::onlyReads(ContractCall::methodMutability(abiText, method)), onlyReads);
    }

    // The gas the confirmation reserves for: the bridge's rule on the payload (21000 plus 16 per byte), or the
    // preview's own figure; the reserve saturates rather than wraps.
    void gasAndReserve_data()
    {
        QTest::addColumn<QJsonObject>("preview"); // empty: the raw payload below is used
        QTest::addColumn<QString>("payload");
        QTest::addColumn<qint64>("maxFee");
        QTest::addColumn<qint64>("gas");
        QTest::addColumn<qint64>("reserve");

        const qint64 max = std::numeric_limits<qint64>::max();
        // 21000 gas at a fee of 12 reserves 252000.
        QTest::newRow("no payload") << QJsonObject() << "" << qint64(12) << qint64(21000) << qint64(252000);
        // " 0x " carries no bytes, so the limit is 21000, and 21000 at a fee of 1 reserves 21000.
        QTest::newRow("bare 0x") << QJsonObject() << " 0x " << qint64(1) << qint64(21000) << qint64(21000);
        // 0xABcd is two bytes: 21000 + 2 × 16 = 21032, and 21032 × 12 = 252384.
        QTest::newRow("two bytes, mixed case")
            << QJsonObject() << " 0xABcd " << qint64(12) << qint64(21032) << qint64(252384);
        // An upper-case 0X prefix is stripped as well.
        QTest::newRow("upper-case prefix, as the bridge reads it")
            << QJsonObject() << "0XABCD" << qint64(12) << qint64(21032) << qint64(252384);
        QTest::newRow("no fee reserves nothing")
            << QJsonObject() << "0xabcd" << qint64(0) << qint64(21032) << qint64(0);
        // (max / 20000) × 21000 would exceed the qint64 maximum, so the reserve stops at max
        // instead of wrapping.
        QTest::newRow("saturates") << QJsonObject() << "" << max / 20000 << qint64(21000) << max;
        // (max / 21000) × 21000 still fits, so the reserve is the exact product.
        QTest::newRow("largest that fits")
            << QJsonObject() << "" << max / 21000 << qint64(21000) << (max / 21000) * 21000;
        // A numeric gas in the preview wins: 21480 × 2 = 42960.
        QTest::newRow("preview's gas") << QJsonObject { { "gas", 21480 }, { "payload", "0xabcd" } } << "" << qint64(2)
                                       << qint64(21480) << qint64(42960);
        // Gas that is not a number falls back to the preview's payload: 21032 × 2 = 42064.
        QTest::newRow("preview without gas: its payload") << QJsonObject { { "gas", "lots" }, { "payload", "0xabcd" } }
                                                          << "" << qint64(2) << qint64(21032) << qint64(42064);
    }

    void gasAndReserve()
    {
        QFETCH(QJsonObject, preview);
        QFETCH(QString, payload);
        QFETCH(qint64, maxFee);
        QFETCH(qint64, gas);
        QFETCH(qint64, reserve);

        // An empty preview selects the payload rule; otherwise previewGas reads the preview.
        const qint64 found = preview.isEmpty() ? TransferGas::limitFor(payload) : ContractCall::previewGas(preview);
        QCOMPARE(found, gas);
        QCOMPARE(TransferGas::feeReserve(maxFee, found), reserve);
    }

    // A failure after the bridge had the write (killed at the limit, dead, garbled) leaves the outcome open;
    // one where the bridge never ran, or refused, is a failure; a hash the node never answered for is not sent.
    void writeOutcomes_data()
    {
        QTest::addColumn<QJsonObject>("result");
        QTest::addColumn<QString>("error");
        QTest::addColumn<bool>("signingBegan");
        QTest::addColumn<int>("outcome");

        const QJsonObject noResult;
        const auto sent = [](const QString& status) {
            return QJsonObject { { "tx_hash", kHash }, { "wallet_record_status", status } };
        };
        const QString timedOut = QStringLiteral("Timed out waiting for the Solvane wallet backend.");
        const QString invalid = QStringLiteral("The Solvane wallet backend returned an invalid response.");
        // The same error gives Unknown or Failed according to signingBegan alone.
        QTest::newRow("killed at the runner's limit while sending")
            << noResult << timedOut << true << int(ContractCall::WriteOutcome::Unknown);
        QTest::newRow("died, or printed no reply, while signing or sending")
            << noResult << invalid << true << int(ContractCall::WriteOutcome::Unknown);
        QTest::newRow("killed before it began to broadcast")
            << noResult << timedOut << false << int(ContractCall::WriteOutcome::Failed);
        QTest::newRow("died before it began to broadcast")
            << noResult << invalid << false << int(ContractCall::WriteOutcome::Failed);
        // A missing interpreter, a failed start, a refusal by the node and a locked store are all
        // Failed.
        QTest::newRow("no interpreter") << noResult << "No Python interpreter was found for the Solvane wallet backend."
                                        << false << int(ContractCall::WriteOutcome::Failed);
        QTest::newRow("not started") << noResult
                                     << "Failed to start the Solvane wallet backend bridge.\n\nDetails: execve failed"
                                     << false << int(ContractCall::WriteOutcome::Failed);
        QTest::newRow("refused by the node") << noResult << "The node refused the transaction: nonce too low" << false
                                             << int(ContractCall::WriteOutcome::Failed);
        QTest::newRow("locked store") << noResult << "Wallet store is locked." << false
                                      << int(ContractCall::WriteOutcome::Failed);
        // A non-empty tx_hash means Sent, whether or not a status comes with it.
        QTest::newRow("sent") << sent(QStringLiteral("mempool_accepted")) << "" << false
                              << int(ContractCall::WriteOutcome::Sent);
        QTest::newRow("sent, no status") << QJsonObject { { "tx_hash", kHash } } << "" << false
                                         << int(ContractCall::WriteOutcome::Sent);
        // The status is trimmed and compared without regard to case: " BROADCAST_unanswered "
        // gives Unconfirmed.
        QTest::newRow("broadcast unanswered, any case and blanks")
            << sent(QStringLiteral(" BROADCAST_unanswered ")) << "" << false
            << int(ContractCall::WriteOutcome::Unconfirmed);
        // A missing or empty hash gives NoHash.
        QTest::newRow("no hash") << QJsonObject { { "status", "queued" } } << "" << false
                                 << int(ContractCall::WriteOutcome::NoHash);
        QTest::newRow("empty hash") << QJsonObject { { "tx_hash", "" } } << "" << false
                                    << int(ContractCall::WriteOutcome::NoHash);
    }

    void writeOutcomes()
    {
        QFETCH(QJsonObject, result);
        QFETCH(QString, error);
        QFETCH(bool, signingBegan);
        QFETCH(int, outcome);

        ContractCall::JobResult job;
        job.result = result;
        job.error = error;
        // signingBegan is passed in as outcome.unknown.
        job.outcome.unknown = signingBegan;
        QCOMPARE(int(ContractCall::writeOutcome(job)), outcome);
    }

    // A confirmation whose buttons stay on the screen: long arguments and payloads are cut, and say so.
    void confirmationCutsLongCalls()
    {
        ContractCall::Form form = filledForm();
        // 1000 letters inside [""] make 1004 characters in all.
        form.argsText = QStringLiteral("[\"%1\"]").arg(QString(1000, QLatin1Char('a')));
        form.maxFeeText = QStringLiteral("1");
        const QString text = ContractCall::confirmationText(form, 21000);
        // The shown part is the opening [" plus kShownCallChars − 2 letters, then an ellipsis and
        // the full length of 1004.
        QVERIFY2(text.contains(QStringLiteral("Arguments: [\"%1\u2026 (1004 characters in all)\n\n")
                                   .arg(QString(ContractCall::kShownCallChars - 2, QLatin1Char('a')))),
            qPrintable(text));

        form.rawMode = true;
        // "0x" plus 1000 letters make 1002 characters; the text keeps the prefix plus
        // kShownCallChars − 2 letters.
        form.rawPayload = QStringLiteral("0x") + QString(1000, QLatin1Char('b'));
        QVERIFY2(ContractCall::confirmationText(form, 21000)
                     .startsWith(QStringLiteral("Send the raw payload\n0x%1\u2026 (1002 characters in all)\n\n")
                                     .arg(QString(ContractCall::kShownCallChars - 2, QLatin1Char('b')))),
            qPrintable(ContractCall::confirmationText(form, 21000)));
    }
};

SOLVANE_TEST(TestContractCall)
#include "TestContractCall.moc"
