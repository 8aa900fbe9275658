/*
 * Tests the wallet's address checks against the Python SDK and against the bridge process. The
 * data-driven test runs each text through AddressFormat's rule, checksum and plausibility checks,
 * then compares them with verdicts from a child Python interpreter. That interpreter reads a JSON
 * list of texts on stdin and prints one pair per text. The verifier tests build a WalletEngine and
 * an AddressVerifier over it and wait on verdictReady. They rely on the environment set in
 * initTestCase, which one test points at a fake tree and then restores.
 */
#include "TestRegistry.h"

#include "wallet/AddressBook.h"
#include "wallet/AddressFormat.h"
#include "wallet/AddressVerifier.h"
#include "wallet/WalletEngine.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

// The local address rule and checksum against the bridge's own bech32 decoder, and the verifier that asks
// the real bridge off the GUI thread.
namespace {
// Passes the rule, the checksum and the bridge. Most malformed rows below are made by editing
// single characters of this text.
const QString kValid = QStringLiteral("slvn1hjvxpz5552zata2ywwc8dgju2rpqqzsrhetl3x");
// A second valid text, so the verifier test can queue a request that a later one displaces.
const QString kOtherValid = QStringLiteral("slvn1mljymqgqy2f225whvnjhx69zrx55hvxlfpmla9");
// Checksum holds, but 45 characters: the bridge refuses it.
const QString kLongAddress = QStringLiteral("slvn1qypqxpq9qcrsszg2pvxq6rs0zqg3yyc5z5ahmr2u");

// What the Python side says of each text: [bech32.decode(t) is not None, pq.address.is_valid_address(t)].
QList<QPair<bool, bool>> pythonVerdicts(const QStringList& texts, QString* error)
{
    // The texts go in on stdin as one JSON array, so blanks, a non-ASCII letter and the empty text
    // reach Python without argument quoting.
    QProcess python;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // insert replaces any inherited PYTHONPATH, so the pq package is taken from the source tree's
    // sdk/python.
    env.insert(QStringLiteral("PYTHONPATH"), QStringLiteral(SOLVANE_SOURCE_DIR "/sdk/python"));
    python.setProcessEnvironment(env);
    python.start(QStringLiteral(SOLVANE_PYTHON),
        { QStringLiteral("-c"),
            QStringLiteral("import json, sys\nfrom pq import bech32, address\n"
                           "texts = json.load(sys.stdin)\n"
                           "print(json.dumps([[bech32.decode(t) is not None, address.is_valid_address(t)] "
                           "for t in texts]))") });
    python.write(QJsonDocument(QJsonArray::fromStringList(texts)).toJson());
    // Ending stdin lets json.load return; left open, the child would block until the 30-second
    // wait ran out.
    python.closeWriteChannel();
    QList<QPair<bool, bool>> verdicts;
    // On a timeout or a nonzero exit the list comes back empty. The caller then fails on the size
    // check and shows stderr.
    if (!python.waitForFinished(30000) || python.exitCode() != 0) {
        *error = QString::fromUtf8(python.readAllStandardError());
        return verdicts;
    }
    // Rows come back in input order, one two-element array per text.
    for (const QJsonValue& row : QJsonDocument::fromJson(python.readAllStandardOutput()).array())
        verdicts << qMakePair(row.toArray().at(0).toBool(), row.toArray().at(1).toBool());
    return verdicts;
}

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}
} // namespace

class TestAddressChecks : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Points the bridge at the source tree and the build's interpreter for the verifier tests.
    void initTestCase()
    {
        qputenv("SOLVANE_REPO_ROOT", SOLVANE_SOURCE_DIR);
        qputenv("SOLVANE_WALLET_PYTHON", SOLVANE_PYTHON);
    }

    void ruleAndChecksumAgreeWithTheBridge_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("rule");
        QTest::addColumn<bool>("checksum");
        QTest::addColumn<bool>("plausible");
        // The last character belongs to the checksum, so changing it keeps the rule but breaks the
        // checksum.
        const QString wrongChecksum = kValid.left(kValid.size() - 1) + QLatin1Char('y');
        // Swaps the characters at indexes 10 and 11, both after the five-character prefix. This is
        // a transposition that only the checksum notices.
        const QString swapped = kValid.left(10) + kValid.at(11) + kValid.at(10) + kValid.mid(12);
        QTest::newRow("valid") << kValid << true << true << true;
        QTest::newRow("another valid") << kOtherValid << true << true << true;
        // Rule and plausibility look at the trimmed text, but the checksum reads the blanks and
        // fails, as the Python decoder does.
        QTest::newRow("surrounded by blanks") << QStringLiteral("  %1 ").arg(kValid) << true << false << true;
        QTest::newRow("last character changed") << wrongChecksum << true << false << false;
        QTest::newRow("two characters swapped") << swapped << true << false << false;
        QTest::newRow("one character short") << kValid.left(kValid.size() - 1) << true << false << false;
        // The local checks take lower case only: an all-upper text fails the rule and, per this
        // row, the checksum too.
        QTest::newRow("all upper case") << kValid.toUpper() << false << false << false;
        QTest::newRow("mixed case") << kValid.left(20) + kValid.mid(20).toUpper() << false << false << false;
        // The checksum holds for this text's own prefix, so a valid checksum alone does not tie a
        // text to the expected prefix.
        QTest::newRow("wrong prefix, own checksum")
            << QStringLiteral("slvx1qqqsyqcyq5rqwzqfpg9scrgwpugpzysn9kewjg") << false << true << false;
        QTest::newRow("prefix with a wrong letter")
            << QStringLiteral("slvm1") + kValid.mid(5) << false << false << false;
        QTest::newRow("letter outside the alphabet")
            << kValid.left(10) + QLatin1Char('b') + kValid.mid(11) << false << false << false;
        // Plausible by every local check, yet the verifier test shows the bridge refusing it. Only
        // the bridge settles validity.
        QTest::newRow("longer, checksum holds") << kLongAddress << true << true << true;
        QTest::newRow("prefix only") << QStringLiteral("slvn1") << false << false << false;
        QTest::newRow("empty") << QString() << false << false << false;
        // Nine and 129 characters both fall outside the rule's length range.
        QTest::newRow("nine characters") << QStringLiteral("slvn1qpzr") << false << false << false;
        QTest::newRow("129 characters") << QStringLiteral("slvn1") + QString(124, QLatin1Char('q')) << false << false
                                        << false;
        QTest::newRow("non-ASCII letter")
            << kValid.left(10) + QChar(0x00e9) + kValid.mid(11) << false << false << false;
    }

    void ruleAndChecksumAgreeWithTheBridge()
    {
        QFETCH(QString, text);
        QFETCH(bool, rule);
        QFETCH(bool, checksum);
        QFETCH(bool, plausible);
        QString error;
        // Index 0 is the untrimmed text, whose decode verdict is compared with the local checksum.
        // Index 1 is the trimmed text, whose bridge verdict bounds plausibility.
        const QList<QPair<bool, bool>> python = pythonVerdicts({ text, text.trimmed() }, &error);
        QVERIFY2(python.size() == 2, qPrintable(error));
        QCOMPARE(AddressFormat::matchesRule(text), rule);
        QCOMPARE(AddressFormat::hasValidChecksum(text), checksum);
        QCOMPARE(AddressFormat::isPlausible(text), plausible);
        // The checksum reads a text as the bridge's decoder reads it...
        QCOMPARE(AddressFormat::hasValidChecksum(text), python.at(0).first);
        // ...and nothing the bridge accepts is refused here.
        if (python.at(1).second)
            QVERIFY(AddressFormat::isPlausible(text));
        // The address book keeps its own rule, which reads no checksum.
        QCOMPARE(AddressBook(nullptr).validateAddress(text), rule);
    }

    // Many texts, one check at a time: the newest waits while one runs, those in between are never asked
    // about, and a text asked about before is answered from memory.
    void verifierAsksTheBridgeOncePerText()
    {
        WalletEngine engine(nullptr);
        AddressVerifier verifier(&engine);
        QSignalSpy verdicts(&verifier, &AddressVerifier::verdictReady);
        // A text failing the local checks is answered Invalid at once and is never sent to the
        // bridge.
        QCOMPARE(verifier.verdictFor(kValid.left(30)), AddressVerifier::Verdict::Invalid);
        QCOMPARE(verifier.verdictFor(kValid), AddressVerifier::Verdict::Pending);
        // kOtherValid waits behind kValid and is displaced by kLongAddress. Only two verdicts
        // arrive, and none is for it.
        QCOMPARE(verifier.verdictFor(kOtherValid), AddressVerifier::Verdict::Pending);
        QCOMPARE(verifier.verdictFor(kLongAddress), AddressVerifier::Verdict::Pending);
        QVERIFY(verifier.isChecking());
        QTRY_VERIFY_WITH_TIMEOUT(!verifier.isChecking(), 30000);
        QCOMPARE(verdicts.size(), 2);
        QCOMPARE(verdicts.at(0), QList<QVariant>({ kValid, true }));
        QCOMPARE(verdicts.at(1), QList<QVariant>({ kLongAddress, false }));
        // The leading blank is trimmed before the memory lookup, so this answers from kValid's
        // remembered verdict without a new check.
        QCOMPARE(verifier.verdictFor(QStringLiteral(" %1").arg(kValid)), AddressVerifier::Verdict::Valid);
        // The bridge's refusal is remembered as Invalid, not asked again.
        QCOMPARE(verifier.verdictFor(kLongAddress), AddressVerifier::Verdict::Invalid);
        QVERIFY(!verifier.isChecking());
    }

    // A bridge that cannot answer makes the text invalid, and it is asked again only once its failure is
    // forgotten; a real "no" is kept.
    void failedCheckIsAskedAgainOnRequest()
    {
        // Builds a fake tree whose bridge script prints one non-JSON line, so the verifier gets no
        // answer it can read.
        QTemporaryDir tree;
        QVERIFY(QDir().mkpath(tree.filePath(QStringLiteral("python/solvane"))));
        QVERIFY(QDir().mkpath(tree.filePath(QStringLiteral("sdk/python"))));
        QVERIFY(writeFile(tree.filePath(QStringLiteral("python/solvane/__init__.py")), QByteArray()));
        QVERIFY(writeFile(tree.filePath(QStringLiteral("python/solvane/qt_wallet_bridge.py")), "print('not json')\n"));
        qputenv("SOLVANE_REPO_ROOT", QFile::encodeName(tree.path()));
        WalletEngine engine(nullptr);
        AddressVerifier verifier(&engine);
        QSignalSpy verdicts(&verifier, &AddressVerifier::verdictReady);
        QCOMPARE(verifier.verdictFor(kValid), AddressVerifier::Verdict::Pending);
        QVERIFY(verdicts.wait(30000));
        // A bridge that cannot answer is reported as false, the same as a refusal.
        QCOMPARE(verdicts.last(), QList<QVariant>({ kValid, false }));
        QCOMPARE(verifier.verdictFor(kValid), AddressVerifier::Verdict::Invalid);
        QVERIFY(!verifier.isChecking());

        // Restores the real root before the retry, or the retry would fail the same way.
        qputenv("SOLVANE_REPO_ROOT", SOLVANE_SOURCE_DIR);
        // Without forgetting the failure, the next call would answer Invalid from memory.
        verifier.forgetFailure(kValid);
        QCOMPARE(verifier.verdictFor(kValid), AddressVerifier::Verdict::Pending);
        QVERIFY(verdicts.wait(30000));
        QCOMPARE(verdicts.last(), QList<QVariant>({ kValid, true }));
        // Forgetting leaves a real verdict alone: the bridge's yes stays remembered and no check
        // starts.
        verifier.forgetFailure(kValid);
        QCOMPARE(verifier.verdictFor(kValid), AddressVerifier::Verdict::Valid);
    }
};

SOLVANE_TEST(TestAddressChecks)
#include "TestAddressChecks.moc"
