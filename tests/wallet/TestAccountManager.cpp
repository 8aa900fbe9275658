/*
 * Tests AccountManager's algorithm table, key generation, address derivation, account creation,
 * list operations and payload round trip. Most cases run a fake interpreter script, chosen through
 * SOLVANE_WALLET_PYTHON, whose behaviour FAKE_KEYGEN and FAKE_ADDRESS select; it records each "-c"
 * program in calls.log and its pid in a file. Other cases run the project's real interpreter.
 * initTestCase installs the fake and links the real interpreter, each test picks one before it
 * builds a manager, and LogCapture collects messages so tests can check warnings and the absence
 * of secret hex.
 */
#include "DevnetProcess.h"
#include "LogCapture.h"
#include "TestRegistry.h"
#include "support/engine_store.h"

#include "wallet/AccountManager.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

namespace {
// The secret key, as hex, that the fake's "keys" mode yields; tests search the logs for it to
// prove the secret never appears there.
const char kSecretHex[] = "5ec7e75ec7e7";
// Placed in output parameters beforehand, so a failed call that leaves them alone can be told
// apart from one that cleared them.
const QByteArray kUntouched("untouched");

// The exact program the manager is expected to pass to the interpreter, with %1 being the
// algorithm name.
QString keygenCode(const QString& name)
{
    return QStringLiteral("from pq.py.keygen import keygen_sig; import json; kp = keygen_sig('%1'); "
                          "print(json.dumps({'public_key': kp.public_key.hex(), 'secret_key': kp.secret_key.hex()}))")
        .arg(name);
}

// An account in the form that importAccount and the secret payload use; the seed is always JSON
// null here.
QJsonObject secretForm(const QString& id, const QString& publicHex, const QString& secretHex)
{
    return QJsonObject { { "account_id", id }, { "alg_id", 4097 }, { "alg_name", "dilithium3" },
        { "public_key", publicHex }, { "secret_key", secretHex }, { "seed", QJsonValue() } };
}

bool anyMessageContains(const LogCapture& log, const QString& text)
{
    return log.contains(text);
}
} // namespace

// The account manager runs "-c" programs with the wallet's own interpreter; these tests name a scripted one
// (or the project's real one, with the key modules of its source tree) in SOLVANE_WALLET_PYTHON.
class TestAccountManager : public QObject
{
    Q_OBJECT

private:
    // Holds the fake "python", calls.log and the pid file.
    QTemporaryDir m_fakeDir;
    // Holds a "python" link to the real interpreter, placed early on PATH by
    // plantedKeyModulesNeverRun.
    QTemporaryDir m_realDir;
    // Holds the unrunnable interpreter made by interpreterThatCannotStart.
    QTemporaryDir m_emptyDir;
    // PATH and PYTHONPATH as they were before any test changed them; put back by cleanupTestCase.
    QByteArray m_originalPath;
    QByteArray m_originalPythonPath;

    QString logPath() const { return m_fakeDir.filePath(QStringLiteral("calls.log")); }

    // The project's interpreter, with the key modules of the source tree the test was built from.
    void useRealInterpreter()
    {
        qputenv("SOLVANE_WALLET_PYTHON", QFile::encodeName(DevnetProcess::python()));
        qputenv("SOLVANE_REPO_ROOT", QFile::encodeName(DevnetProcess::sourceDir()));
    }

    void useFake(const char* keygen, const char* address)
    {
        // The old log is removed so that calls() lists only the processes started after this
        // point.
        qputenv("SOLVANE_WALLET_PYTHON", QFile::encodeName(m_fakeDir.filePath(QStringLiteral("python"))));
        qputenv("FAKE_KEYGEN", keygen);
        qputenv("FAKE_ADDRESS", address);
        QFile::remove(logPath());
    }

    QStringList calls() const
    {
        // SkipEmptyParts drops the empty piece after the last line feed, and an empty read yields
        // an empty list.
        return QString::fromUtf8(engine_store::readFile(logPath())).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_fakeDir.isValid() && m_realDir.isValid() && m_emptyDir.isValid());
        m_originalPath = qgetenv("PATH");
        m_originalPythonPath = qgetenv("PYTHONPATH");
        const QString fake = m_fakeDir.filePath(QStringLiteral("python"));
        QVERIFY(QFile::copy(DevnetProcess::sourceDir() + QStringLiteral("/tests/wallet/support/fake_python.sh"), fake));
        // Owner-execute permission lets the manager run the copy as an interpreter.
        QVERIFY(QFile::setPermissions(fake, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        QVERIFY(QFile::link(DevnetProcess::python(), m_realDir.filePath(QStringLiteral("python"))));
        // The fake writes its program log and its pid to these paths; both files live in
        // m_fakeDir.
        qputenv("FAKE_PYTHON_LOG", QFile::encodeName(logPath()));
        qputenv("FAKE_PYTHON_PID", QFile::encodeName(m_fakeDir.filePath(QStringLiteral("pid"))));
    }

    void cleanupTestCase()
    {
        qputenv("PATH", m_originalPath);
        qputenv("PYTHONPATH", m_originalPythonPath);
        qunsetenv("SOLVANE_WALLET_PYTHON");
        qunsetenv("SOLVANE_REPO_ROOT");
    }

    void algorithmTable()
    {
        AccountManager manager;
        // Only the two known ids map to names; neighbouring, zero and negative ids all give an
        // empty string.
        QCOMPARE(manager.algIdToName(4097), QStringLiteral("dilithium3"));
        QCOMPARE(manager.algIdToName(4098), QStringLiteral("sphincs-shake-128s"));
        for (int other : { 0, 7, 4096, 4099, -4097 })
            QVERIFY(manager.algIdToName(other).isEmpty());
    }

    void keyGeneration_data()
    {
        QTest::addColumn<QByteArray>("mode");
        QTest::addColumn<bool>("generated");
        QTest::addColumn<QString>("warning");
        QTest::addColumn<QByteArray>("publicKey");
        QTest::addColumn<QByteArray>("secretKey");

        const QByteArray pub = QByteArray::fromHex("0a0b0c");
        const QByteArray sec = QByteArray::fromHex(kSecretHex);
        QTest::newRow("keys") << QByteArray("keys") << true << QString() << pub << sec;
        // Generation fails here, yet the public key is expected to be filled and the secret
        // cleared rather than left untouched.
        QTest::newRow("secret key missing") << QByteArray("no-secret") << false << QString() << pub << QByteArray();
        // For unusable output the warning starts with this prefix and both outputs keep the
        // sentinel.
        QTest::newRow("not json") << QByteArray("junk") << false << "Invalid keygen output:" << kUntouched
                                  << kUntouched;
        QTest::newRow("nothing printed") << QByteArray("empty") << false << "Invalid keygen output:" << kUntouched
                                         << kUntouched;
        QTest::newRow("an array") << QByteArray("array") << false << "Invalid keygen output:" << kUntouched
                                  << kUntouched;
        QTest::newRow("exit code 3") << QByteArray("fail") << false
                                     << "Python keygen failed: Traceback: no module named pq" << kUntouched
                                     << kUntouched;
        // Keys that were printed are still refused when the process did not end normally.
        QTest::newRow("crashed after printing keys")
            << QByteArray("crash") << false << "Python keygen failed:" << kUntouched << kUntouched;
    }

    // The key generator's output holds the secret key, so no log line may ever show it.
    void keyGeneration()
    {
        QFETCH(QByteArray, mode);
        QFETCH(bool, generated);
        QFETCH(QString, warning);
        QFETCH(QByteArray, publicKey);
        QFETCH(QByteArray, secretKey);

        // The address mode does not matter here, because generateKeypair alone runs only the key
        // program.
        useFake(mode.constData(), "address");
        AccountManager manager;
        QByteArray pub = kUntouched;
        QByteArray sec = kUntouched;
        LogCapture log;
        QCOMPARE(manager.generateKeypair(4097, pub, sec), generated);
        QCOMPARE(pub, publicKey);
        QCOMPARE(sec, secretKey);
        // Exactly one process per call, whatever the outcome.
        QCOMPARE(calls(), QStringList { keygenCode(QStringLiteral("dilithium3")) });
        if (!warning.isEmpty())
            QVERIFY2(anyMessageContains(log, warning), qPrintable(log.messages().join(QLatin1Char('\n'))));
        // Checked for every row, failures included, since the key program's output holds the
        // secret.
        QVERIFY2(!anyMessageContains(log, QString::fromLatin1(kSecretHex)),
            qPrintable(log.messages().join(QLatin1Char('\n'))));
    }

    void sphincsNameReachesTheKeyModule()
    {
        useFake("keys", "address");
        AccountManager manager;
        QByteArray pub;
        QByteArray sec;
        LogCapture log;
        // Id 4098 has to reach the key module under the name "sphincs-shake-128s".
        QVERIFY(manager.generateKeypair(4098, pub, sec));
        QCOMPARE(calls(), QStringList { keygenCode(QStringLiteral("sphincs-shake-128s")) });
        QVERIFY(!log.contains(QStringLiteral("Invalid algorithm name:")));
    }

    void addressDerivation_data()
    {
        QTest::addColumn<QByteArray>("mode");
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("warning");

        // The fake prints the address followed by a line feed; the result comes back without it.
        QTest::newRow("line feed trimmed") << QByteArray("address") << "slvn1fakeaddress" << QString();
        // Empty output gives an empty address and no warning.
        QTest::newRow("nothing printed") << QByteArray("empty") << QString() << QString();
        QTest::newRow("exit code 3") << QByteArray("fail") << QString()
                                     << "Python address failed: Traceback: no module named pq";
        QTest::newRow("crashed after printing") << QByteArray("crash") << QString() << "Python address failed:";
    }

    void addressDerivation()
    {
        QFETCH(QByteArray, mode);
        QFETCH(QString, address);
        QFETCH(QString, warning);

        useFake("keys", mode.constData());
        LogCapture log;
        // The public key travels inside the program as a hex literal, followed by the algorithm id
        // as a number.
        QCOMPARE(AccountManager::deriveAddress(QByteArray::fromHex("00ff10"), 4098), address);
        QCOMPARE(calls(),
            QStringList { QStringLiteral("from pq.py.address import address_from_pubkey; "
                                         "print(address_from_pubkey(bytes.fromhex('00ff10'), 4098))") });
        if (!warning.isEmpty())
            QVERIFY2(log.contains(warning), qPrintable(log.messages().join(QLatin1Char('\n'))));
    }

    void interpreterThatCannotStart()
    {
        // Executable, but neither a program nor a script: the process never starts.
        const QString broken = m_emptyDir.filePath(QStringLiteral("python"));
        QVERIFY(engine_store::writeFile(broken, QByteArray(64, '\x7f')));
        QVERIFY(QFile::setPermissions(broken, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        qputenv("SOLVANE_WALLET_PYTHON", QFile::encodeName(broken));
        AccountManager manager;
        // Both the failed creation and the failed derivation must log that the process did not
        // start, and nothing may be stored or announced.
        QSignalSpy added(&manager, &AccountManager::accountAdded);
        LogCapture log;
        QVERIFY(manager.createAccount(QStringLiteral("Main"), 4097).accountId.isEmpty());
        QVERIFY(AccountManager::deriveAddress("\x01", 4097).isEmpty());
        QVERIFY(log.contains(QStringLiteral("Failed to start Python keygen process")));
        QVERIFY(log.contains(QStringLiteral("Failed to start Python address process")));
        QVERIFY(log.contains(QStringLiteral("Failed to generate keypair for algorithm 4097")));
        QVERIFY(manager.listAccounts().isEmpty());
        QCOMPARE(added.count(), 0);
    }

    // The one slow case: the address run's 10 s limit passes, and the process must not outlive the call.
    void addressProcessThatHangsIsKilled()
    {
        useFake("keys", "hang");
        const QString pidFile = m_fakeDir.filePath(QStringLiteral("pid"));
        // Removed so that a pid left by an earlier run cannot pass as this run's process.
        QFile::remove(pidFile);
        LogCapture log;
        QVERIFY(AccountManager::deriveAddress("\x01", 4097).isEmpty());
        QVERIFY(log.contains(QStringLiteral("Python address process timeout")));
        // The fake records its own pid before it hangs.
        const pid_t pid = engine_store::readFile(pidFile).trimmed().toInt();
        QVERIFY(pid > 0);
        // Signal 0 only checks that the process exists; a non-zero return means the timed-out
        // process is gone.
        QVERIFY2(::kill(pid, 0) != 0, "the timed-out process is still alive");
    }

    void createAccount_data()
    {
        QTest::addColumn<int>("algId");
        QTest::addColumn<QByteArray>("keygen");
        QTest::addColumn<QByteArray>("address");
        QTest::addColumn<QString>("warning");
        // How many interpreter runs creation makes: none for an unknown algorithm, one when the
        // key run yields nothing (no address run follows), two otherwise.
        QTest::addColumn<int>("processes");

        QTest::newRow("made") << 4097 << QByteArray("keys") << QByteArray("address") << QString() << 2;
        QTest::newRow("unknown algorithm runs nothing")
            << 7 << QByteArray("keys") << QByteArray("address") << "Failed to generate keypair for algorithm 7" << 0;
        QTest::newRow("nothing printed by the key process") << 4097 << QByteArray("empty") << QByteArray("address")
                                                            << "Failed to generate keypair for algorithm 4097" << 1;
        QTest::newRow("no address") << 4098 << QByteArray("keys") << QByteArray("fail") << "Failed to derive address"
                                    << 2;
    }

    void createAccount()
    {
        QFETCH(int, algId);
        QFETCH(QByteArray, keygen);
        QFETCH(QByteArray, address);
        QFETCH(QString, warning);
        QFETCH(int, processes);

        useFake(keygen.constData(), address.constData());
        AccountManager manager;
        QSignalSpy added(&manager, &AccountManager::accountAdded);
        LogCapture log;
        // A one-second margin below now, so createdAt has to fall no earlier than just before the
        // call.
        const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-1);
        // Leading spaces and markup in the label are kept exactly as given.
        const WalletAccount account = manager.createAccount(QStringLiteral("  Main <b>"), algId);
        QCOMPARE(calls().size(), processes);
        if (!warning.isEmpty()) {
            QVERIFY(account.accountId.isEmpty());
            QVERIFY(!account.hasSecretKey());
            QVERIFY2(log.contains(warning), qPrintable(log.messages().join(QLatin1Char('\n'))));
            QVERIFY(manager.listAccounts().isEmpty());
            QCOMPARE(added.count(), 0);
            return;
        }
        // A lowercase UUID with no braces.
        static const QRegularExpression uuid(
            QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"));
        QVERIFY(uuid.match(account.accountId).hasMatch());
        QCOMPARE(account.label, QStringLiteral("  Main <b>"));
        QCOMPARE(account.address, QStringLiteral("slvn1fakeaddress"));
        QCOMPARE(account.algId, 4097);
        QCOMPARE(account.algName, QStringLiteral("dilithium3"));
        QCOMPARE(account.publicKey, QByteArray::fromHex("0a0b0c"));
        QCOMPARE(account.secretKey, QByteArray::fromHex(kSecretHex));
        QCOMPARE(account.createdAt.timeSpec(), Qt::UTC);
        QVERIFY(account.createdAt >= before);
        QCOMPARE(account.lastUsedAt, account.createdAt);
        // The first account created becomes the default; the second below does not.
        QVERIFY(account.isDefault);
        QCOMPARE(added.count(), 1);
        QCOMPARE(added.first().first().value<WalletAccount>().accountId, account.accountId);
        // The address run uses the hex of the public key just generated.
        QCOMPARE(calls().last(),
            QStringLiteral("from pq.py.address import address_from_pubkey; "
                           "print(address_from_pubkey(bytes.fromhex('0a0b0c'), 4097))"));

        const WalletAccount second = manager.createAccount(QStringLiteral("Savings"), 4097);
        QVERIFY(!second.isDefault);
        QVERIFY(second.accountId != account.accountId);
        QCOMPARE(manager.listAccounts().size(), 2);
        QVERIFY(!anyMessageContains(log, QString::fromLatin1(kSecretHex)));
    }

    void listOperations()
    {
        useFake("keys", "address");
        AccountManager manager;
        const WalletAccount first = manager.importAccount(secretForm(QStringLiteral("id-1"), "0a", "01"));
        const WalletAccount second = manager.importAccount(secretForm(QStringLiteral("id-2"), "0b", "02"));
        QVERIFY(first.isDefault);
        QVERIFY(!second.isDefault);
        QCOMPARE(first.address, QStringLiteral("slvn1fakeaddress"));
        // getAccount matches ids case-sensitively; an unknown id gives an account with an empty
        // id.
        QCOMPARE(manager.getAccount(QStringLiteral("ID-1")).accountId, QString());
        QCOMPARE(manager.getAccount(QStringLiteral("id-2")).secretKey, QByteArray("\x02"));

        QSignalSpy updated(&manager, &AccountManager::accountUpdated);
        // An empty label is accepted and announced; an unknown id returns false and announces
        // nothing.
        QVERIFY(manager.renameAccount(QStringLiteral("id-2"), QString()));
        QVERIFY(!manager.renameAccount(QStringLiteral("id-3"), QStringLiteral("x")));
        QCOMPARE(updated.count(), 1);
        QCOMPARE(manager.getAccount(QStringLiteral("id-2")).label, QString());

        const QDateTime before = manager.getAccount(QStringLiteral("id-1")).lastUsedAt;
        // Waits until the clock has moved past the stored stamp, so the update has to produce a
        // strictly later time.
        QTRY_VERIFY(QDateTime::currentDateTimeUtc() > before);
        manager.updateLastUsed(QStringLiteral("id-1"));
        // An unknown id changes nothing and emits no update, so the count rises only by the one
        // for id-1.
        manager.updateLastUsed(QStringLiteral("nobody"));
        QCOMPARE(updated.count(), 2);
        QVERIFY(manager.getAccount(QStringLiteral("id-1")).lastUsedAt > before);

        // The current default is announced once; moving the mark announces both records.
        updated.clear();
        QCOMPARE(manager.setDefault(QStringLiteral("id-1")).accountId, QStringLiteral("id-1"));
        QCOMPARE(updated.count(), 1);
        updated.clear();
        QVERIFY(manager.setDefault(QStringLiteral("id-2")).isDefault);
        QCOMPARE(updated.count(), 2);
        QVERIFY(!manager.getAccount(QStringLiteral("id-1")).isDefault);
        updated.clear();
        // An unknown id returns an empty account, yet it still emits one update and leaves no
        // account marked default.
        QVERIFY(manager.setDefault(QStringLiteral("nobody")).accountId.isEmpty());
        QCOMPARE(updated.count(), 1);
        for (const WalletAccount& account : manager.listAccounts())
            QVERIFY(!account.isDefault);

        // Importing the same id twice keeps both; an object without an id gets a fresh one.
        manager.importAccount(secretForm(QStringLiteral("id-1"), "0c", "03"));
        // With no public key the address stays empty; a 36-character id and a creation time are
        // still filled in.
        const WalletAccount fresh = manager.importAccount(QJsonObject { { "alg_id", 4098 } });
        QCOMPARE(fresh.accountId.size(), 36);
        QVERIFY(fresh.address.isEmpty());
        QCOMPARE(fresh.algId, 4098);
        QVERIFY(fresh.createdAt.isValid());
        QCOMPARE(fresh.lastUsedAt, fresh.createdAt);
        QCOMPARE(manager.listAccounts().size(), 4);
        QCOMPARE(manager.listAccounts().at(2).accountId, QStringLiteral("id-1"));

        // The copy keeps its secret after clearAccounts empties the manager.
        const WalletAccount copy = manager.getAccount(QStringLiteral("id-2"));
        manager.clearAccounts();
        QVERIFY(manager.listAccounts().isEmpty());
        QCOMPARE(copy.secretKey, QByteArray("\x02"));
    }

    void payloadRoundTrip()
    {
        useFake("keys", "address");
        AccountManager empty;
        QByteArray payload;
        // Pre-filled so the test can show that saveAccounts replaces the array instead of
        // appending to it.
        QJsonArray publicAccounts { 1, 2 };
        empty.saveAccounts(payload, publicAccounts);
        // An empty manager writes this exact compact JSON, with a null master seed.
        QCOMPARE(payload, QByteArray(R"({"accounts":[],"address_book_notes":{},"master_seed":null})"));
        QVERIFY(publicAccounts.isEmpty());

        AccountManager manager;
        manager.createAccount(QStringLiteral("Main"), 4097);
        manager.importAccount(secretForm(QStringLiteral("imported"), "0d0e", "ff00"));
        manager.renameAccount(QStringLiteral("imported"), QStringLiteral("Cold"));
        manager.saveAccounts(payload, publicAccounts);
        const QJsonObject document = QJsonDocument::fromJson(payload).object();
        QCOMPARE(document.value("accounts").toArray().size(), 2);
        // The payload carries secret keys in hex; the public array carries the same accounts
        // without secret_key.
        QCOMPARE(document.value("accounts").toArray().at(0).toObject().value("secret_key").toString(),
            QString::fromLatin1(kSecretHex));
        QCOMPARE(publicAccounts.size(), 2);
        QVERIFY(!publicAccounts.at(0).toObject().contains("secret_key"));

        AccountManager restored;
        QSignalSpy added(&restored, &AccountManager::accountAdded);
        // Loading announces no additions, and the default mark is not restored: every loaded
        // account comes back not default.
        restored.loadAccounts(payload, publicAccounts);
        QCOMPARE(added.count(), 0);
        const QList<WalletAccount> saved = manager.listAccounts();
        const QList<WalletAccount> loaded = restored.listAccounts();
        QCOMPARE(loaded.size(), 2);
        for (int i = 0; i < 2; ++i) {
            QCOMPARE(loaded[i].accountId, saved[i].accountId);
            QCOMPARE(loaded[i].label, saved[i].label);
            QCOMPARE(loaded[i].address, saved[i].address);
            QCOMPARE(loaded[i].publicKey, saved[i].publicKey);
            QCOMPARE(loaded[i].secretKey, saved[i].secretKey);
            // createdAt is compared to the second, the precision the round trip is expected to
            // keep.
            QCOMPARE(loaded[i].createdAt.toSecsSinceEpoch(), saved[i].createdAt.toSecsSinceEpoch());
            QVERIFY(!loaded[i].isDefault);
        }

        // A secret entry without a public partner keeps only what the secret form holds.
        restored.loadAccounts(payload, QJsonArray { publicAccounts.at(1), QStringLiteral("not an object") });
        QCOMPARE(restored.listAccounts().size(), 2);
        QVERIFY(restored.listAccounts().at(0).label.isEmpty());
        QVERIFY(restored.listAccounts().at(0).address.isEmpty());
        QVERIFY(!restored.listAccounts().at(0).createdAt.isValid());
        QCOMPARE(restored.listAccounts().at(1).label, QStringLiteral("Cold"));

        // A payload that is not JSON leaves the manager with no accounts.
        restored.loadAccounts("not json", publicAccounts);
        QVERIFY(restored.listAccounts().isEmpty());
    }

    // The real key modules through the project's interpreter, named "python" on the search path.
    void realKeyModules_data()
    {
        QTest::addColumn<int>("algId");
        QTest::addColumn<int>("publicSize");
        QTest::addColumn<int>("secretSize");

        // Key sizes in bytes that the real modules give for each algorithm.
        QTest::newRow("dilithium3") << 4097 << 1952 << 4032;
        QTest::newRow("sphincs-shake-128s") << 4098 << 32 << 64;
    }

    void realKeyModules()
    {
        QFETCH(int, algId);
        QFETCH(int, publicSize);
        QFETCH(int, secretSize);

        useRealInterpreter();
        AccountManager manager;
        LogCapture log;
        const WalletAccount account = manager.createAccount(QStringLiteral("Main"), algId);
        QVERIFY2(!account.accountId.isEmpty(), qPrintable(log.messages().join(QLatin1Char('\n'))));
        QCOMPARE(account.publicKey.size(), publicSize);
        QCOMPARE(account.secretKey.size(), secretSize);
        QVERIFY(account.address.startsWith(QLatin1String("slvn1")));
        // 43 characters, the same length as the fixture addresses used in the send tests.
        QCOMPARE(account.address.size(), 43);
        QCOMPARE(AccountManager::deriveAddress(account.publicKey, algId), account.address);
        // The same key gives a different address under the other algorithm.
        QVERIFY(AccountManager::deriveAddress(account.publicKey, algId == 4097 ? 4098 : 4097) != account.address);
        // Checks the first 32 hex characters of the real secret key against the log.
        QVERIFY(!log.contains(QString::fromLatin1(account.secretKey.toHex().left(32))));
    }

    // A "pq" package in the current folder, and a "python" early on the search path that would run it: the
    // keys still come from the wallet's own interpreter and key modules.
    void plantedKeyModulesNeverRun()
    {
        QTemporaryDir planted;
        QVERIFY(planted.isValid());
        const QString marker = planted.filePath(QStringLiteral("ran"));
        // Every planted module appends its name to the marker file when imported, so any run of
        // planted code leaves a trace.
        const QByteArray note = "open('" + QFile::encodeName(marker) + "', 'a').write(__name__ + '\\n')\n";
        for (const char* package : { "pq/__init__.py", "pq/py/__init__.py" }) {
            QVERIFY(QDir().mkpath(QFileInfo(planted.filePath(QLatin1String(package))).path()));
            QVERIFY(engine_store::writeFile(planted.filePath(QLatin1String(package)), QByteArray()));
        }
        QVERIFY(engine_store::writeFile(planted.filePath(QStringLiteral("pq/py/keygen.py")),
            note
                + "class _Pair:\n    public_key = b'\\x01'\n    secret_key = b'\\x02'\n"
                  "def keygen_sig(name):\n    return _Pair()\n"));
        QVERIFY(engine_store::writeFile(planted.filePath(QStringLiteral("pq/py/address.py")),
            note + "def address_from_pubkey(key, alg):\n    return 'slvn1planted'\n"));
        useRealInterpreter();
        // Puts the linked real interpreter first on PATH, so a bare "python" started from the
        // planted folder would import the planted package.
        qputenv("PATH", QFile::encodeName(m_realDir.path()) + ':' + m_originalPath);
        const QString previous = QDir::currentPath();
        QVERIFY(QDir::setCurrent(planted.path()));

        AccountManager manager;
        LogCapture log;
        const WalletAccount account = manager.createAccount(QStringLiteral("Main"), 4097);
        // The folder and PATH are put back before any check, so a failing check cannot leave them
        // changed for later tests.
        QDir::setCurrent(previous);
        qputenv("PATH", m_originalPath);
        QVERIFY2(!QFileInfo::exists(marker), engine_store::readFile(marker).constData());
        QVERIFY2(!account.accountId.isEmpty(), qPrintable(log.messages().join(QLatin1Char('\n'))));
        // 1952 bytes is the real dilithium3 public key size; the planted module would have given
        // one byte.
        QCOMPARE(account.publicKey.size(), 1952);
        QVERIFY(account.address != QLatin1String("slvn1planted"));
    }
};

SOLVANE_TEST(TestAccountManager)
#include "TestAccountManager.moc"
