/*
 * Tests WalletEngine against a Python fixture that is copied in where the engine looks for its
 * wallet bridge. The fixture answers each operation from the replies.json script that setReplies
 * writes, and it logs every request as one JSON line in requests.jsonl under the temporary tree.
 * init builds a fresh tree for each test and points SOLVANE_REPO_ROOT at it. openEngine gives a
 * test an engine that has a loaded, unlocked store. takeRequests and takeOps read the log and
 * delete it, so each check sees only the requests made since the previous take. Data-driven slots
 * pass EngineCall lambdas in their rows, so one test body can drive many different engine
 * operations.
 */
#include "TestRegistry.h"
#include "support/engine_store.h"

#include "node/RpcSettings.h"
#include "node/SolvaneRpcClient.h"
#include "wallet/WalletEngine.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <functional>
#include <memory>
#include <sys/stat.h>

// The engine against a scripted bridge that records every request, for the reply shapes and failures that
// the real bridge does not produce on demand.
namespace {
using EngineCall = std::function<void(WalletEngine&)>;

// Path of the scripted bridge, relative to SOLVANE_SOURCE_DIR. init copies it into the tree as
// python/solvane/qt_wallet_bridge.py, so the engine runs it where it would otherwise run its real
// bridge.
const char kFixture[] = "/tests/common/scripted_bridge.py";

// Builds the protocol's success envelope. The default result is an empty object, which means a
// success that carries nothing, as opposed to a success with no result at all.
QJsonObject okReply(const QJsonValue& result = QJsonObject())
{
    return QJsonObject { { QStringLiteral("ok"), true }, { QStringLiteral("result"), result } };
}

// Builds the failure envelope with error.message and error.details. Both parameters are QJsonValue
// so that rows can put a number, null or blank text in either field and check how the engine words
// the failure.
QJsonObject failReply(const QJsonValue& message, const QJsonValue& details = QString())
{
    return QJsonObject { { QStringLiteral("ok"), false },
        { QStringLiteral("error"),
            QJsonObject { { QStringLiteral("message"), message }, { QStringLiteral("details"), details } } } };
}

// Builds a complete wallet record as the listing returns it. The address is the prefix plus the
// id, so a row that drops wallet_id can be told apart by its address fallback: id "w2" gives
// "slvn1w2".
QJsonObject walletObject(const QString& id, const QString& label = QString())
{
    return QJsonObject { { QStringLiteral("wallet_id"), id }, { QStringLiteral("label"), label },
        { QStringLiteral("address"), QStringLiteral("slvn1") + id }, { QStringLiteral("algorithm_id"), 4097 },
        { QStringLiteral("algorithm"), QStringLiteral("dilithium3") },
        { QStringLiteral("public_key_hex"), QStringLiteral("00ff") },
        { QStringLiteral("created_at"), QStringLiteral("2026-12-14T13:53:47Z") },
        { QStringLiteral("is_default"), false } };
}

// Wraps an array as result.wallets inside a success, which is the listing shape the engine reads.
QJsonObject listReply(const QJsonArray& wallets)
{
    return okReply(QJsonObject { { QStringLiteral("wallets"), wallets } });
}

// Keeps the order of the ids, which the reload tests compare event by event.
QJsonArray walletsWithIds(const QStringList& ids)
{
    QJsonArray wallets;
    for (const QString& id : ids)
        wallets.append(walletObject(id));
    return wallets;
}

// Collects the account ids in the order the engine lists them, so that order is compared as well
// as membership.
QStringList idsOf(const QList<WalletAccount>& accounts)
{
    QStringList ids;
    for (const WalletAccount& account : accounts)
        ids << account.accountId;
    return ids;
}

// Returns a path only when exactly one backup matches. Zero or several matches give an empty
// string, so a check that the result is non-empty also checks that the store was set aside just
// once. The glob covers both the plain and the suffixed backup names.
QString backupOf(const QString& dir)
{
    const QStringList found = QDir(dir).entryList({ QStringLiteral("wallets.json.corrupt.*.bak") }, QDir::Files);
    return found.size() == 1 ? QDir(dir).filePath(found.first()) : QString();
}
} // namespace

// Lets EngineCall be used as a QTest data column and read back with QFETCH.
Q_DECLARE_METATYPE(EngineCall)

class TestWalletEngineScripted : public QObject
{
    Q_OBJECT

private:
    // Created in init and reset in cleanup, so each test starts with no store, no script and no
    // request log left over from another test.
    std::unique_ptr<QTemporaryDir> m_tmp;
    // Fake repository root that holds the fixture package, replies.json and requests.jsonl.
    QString m_root;
    // Folder of the store under test. It is a sibling of the tree, so the store and the fixture's
    // files never mix.
    QString m_dataDir;

    // The store file the engine opens by default; most tests pass this path to openWallet.
    QString storePath() const { return m_dataDir + QStringLiteral("/wallets.json"); }

    // Replaces the whole script, so ops that an earlier setReplies named but this one does not are
    // no longer scripted. QVERIFY inside a void helper only returns from the helper: a failed
    // write marks the test as failed, but the caller goes on.
    void setReplies(const QJsonObject& replies)
    {
        QVERIFY(engine_store::writeFile(m_root + QStringLiteral("/replies.json"), QJsonDocument(replies).toJson()));
    }

    // Splits the JSONL log on newlines and skips empty pieces, such as the one after the trailing
    // newline. A line that does not parse becomes an empty object. Deleting the file afterwards
    // makes the next call return only newer requests.
    QList<QJsonObject> takeRequests()
    {
        const QString path = m_root + QStringLiteral("/requests.jsonl");
        QList<QJsonObject> requests;
        for (const QByteArray& line : engine_store::readFile(path).split('\n')) {
            if (!line.isEmpty())
                requests << QJsonDocument::fromJson(line).object();
        }
        QFile::remove(path);
        return requests;
    }

    // Reduces the log to op names in request order, for comparing against the sequence a call
    // should produce.
    QStringList takeOps()
    {
        QStringList ops;
        for (const QJsonObject& request : takeRequests())
            ops << request.value(QStringLiteral("op")).toString();
        return ops;
    }

    // An engine with the store opened through the scripted bridge, unlocked, holding `ids`.
    std::unique_ptr<WalletEngine> openEngine(const QStringList& ids = {})
    {
        // Scripts only the listing, so the open loads accounts with exactly these ids. Any later
        // setReplies replaces this script.
        setReplies({ { QStringLiteral("list_wallets"), listReply(walletsWithIds(ids)) } });
        // nullptr means the engine has no RPC client. Only requestsCarryTheNodeEndpoint passes
        // one.
        auto engine = std::make_unique<WalletEngine>(nullptr);
        // A failed open is only logged here. Callers check isLoaded or the account list themselves
        // when it matters.
        if (!engine->openWallet(storePath()))
            qWarning() << "open failed:" << engine->lastError();
        // Discards the requests made by the open itself, so a test's first take sees only the
        // requests its own calls made.
        takeRequests();
        return engine;
    }

private Q_SLOTS:
    void initTestCase()
    {
        // QSettings() in init has no arguments and uses these names, so it clears the settings
        // under this organization and application.
        QCoreApplication::setOrganizationName(QStringLiteral("Solvane"));
        QCoreApplication::setApplicationName(QStringLiteral("SolvaneWallet"));
        // Passes the interpreter path fixed at build time to the engine through the environment,
        // so the fixture runs under a known Python.
        qputenv("SOLVANE_WALLET_PYTHON", QByteArrayLiteral(SOLVANE_PYTHON));
        // The request lines are debug output, silent unless turned on.
        QLoggingCategory::setFilterRules(QStringLiteral("solvane.wallet.debug=true"));
    }

    void init()
    {
        // Clears stored settings so that values written by one test cannot steer the next.
        QSettings().clear();
        m_tmp = std::make_unique<QTemporaryDir>();
        QVERIFY(m_tmp->isValid());
        m_root = m_tmp->filePath(QStringLiteral("tree"));
        m_dataDir = m_tmp->filePath(QStringLiteral("data"));
        // Creates the package folder that the fixture is copied into. The empty __init__.py
        // written below makes it an importable package.
        QVERIFY(QDir().mkpath(m_root + QStringLiteral("/python/solvane")));
        // Created empty, so the tree has an sdk/python folder next to the package.
        QVERIFY(QDir().mkpath(m_root + QStringLiteral("/sdk/python")));
        QVERIFY(QDir().mkpath(m_dataDir));
        QVERIFY(engine_store::writeFile(m_root + QStringLiteral("/python/solvane/__init__.py"), QByteArray()));
        // Copies the fixture under the module name the engine runs, so each test's engine talks to
        // the scripted bridge in its own tree.
        QVERIFY(QFile::copy(QStringLiteral(SOLVANE_SOURCE_DIR) + QLatin1String(kFixture),
            m_root + QStringLiteral("/python/solvane/qt_wallet_bridge.py")));
        // Set again in every test because the temporary path changes each time.
        qputenv("SOLVANE_REPO_ROOT", m_root.toLocal8Bit());
    }

    // Destroying the QTemporaryDir deletes the tree, the store and the log with it.
    void cleanup() { m_tmp.reset(); }

    // Each row pairs a failure message from the first init_store with whether recovery should
    // start. The capitals row shows that the phrase match ignores letter case. The permission row
    // is not a recovery phrase, so that store must be left alone.
    void recoveryStartsOnTheRecoveryPhrases_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("recovers");
        QTest::newRow("parse store") << "Failed to parse wallet store: line 1" << true;
        QTest::newRow("parse file") << "Failed to parse wallet file" << true;
        QTest::newRow("invalid json in capitals") << "Store is INVALID JSON at line 1" << true;
        QTest::newRow("unsupported format") << "Unsupported wallets.json format: \"x\"." << true;
        QTest::newRow("wallets not a list") << "wallets.json: wallets must be a list." << true;
        QTest::newRow("permission error") << "Cannot read wallets.json: Permission denied" << false;
    }

    void recoveryStartsOnTheRecoveryPhrases()
    {
        QFETCH(QString, message);
        QFETCH(bool, recovers);
        // The store content is checked afterwards byte for byte, either in the backup or still in
        // place.
        const QByteArray unreadable("{\"format\": \"something else\"}");
        QVERIFY(engine_store::writeFile(storePath(), unreadable));
        // init_store replies are taken in turn: the first fails with the row's message, and the
        // second, the retry after the set-aside, succeeds.
        setReplies({ { QStringLiteral("init_store"), QJsonArray { failReply(message), okReply() } } });
        // The inode is recorded so the test can show later that the backup is the same file
        // renamed, not a copy.
        const quint64 originalFile = engine_store::inodeOf(storePath());

        WalletEngine engine(nullptr);
        QCOMPARE(engine.openWallet(storePath()), recovers);
        if (recovers) {
            // The failing init_store, the retry on the fresh store, then the listing of the
            // now-open store.
            QCOMPARE(takeOps(), QStringList({ "init_store", "init_store", "list_wallets" }));
            const QString backup = backupOf(m_dataDir);
            QVERIFY2(!backup.isEmpty(), "no backup of the unreadable store");
            // Moved aside, not copied: the backup is the very file the store was.
            QCOMPARE(engine_store::inodeOf(backup), originalFile);
            QCOMPARE(engine_store::readFile(backup), unreadable);
            // Both the backup and the newly written store must be owner-only, 0600.
            QCOMPARE(engine_store::modeOf(backup), 0600);
            QCOMPARE(engine_store::modeOf(storePath()), 0600);
            // emptyStoreMismatch returns an empty string when the content is the expected empty
            // store, and otherwise a description of the difference, which becomes the failure
            // text.
            const QString mismatch = engine_store::emptyStoreMismatch(engine_store::readFile(storePath()));
            QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
            // A successful recovery leaves no error text behind from the first failure.
            QVERIFY(engine.lastError().isEmpty());
        } else {
            // Without a recovery phrase there is no retry and no listing, only the one failed
            // init_store.
            QCOMPARE(takeOps(), QStringList({ "init_store" }));
            QVERIFY(backupOf(m_dataDir).isEmpty());
            QCOMPARE(engine_store::readFile(storePath()), unreadable);
            // With empty details the error is the bridge's message unchanged.
            QCOMPARE(engine.lastError(), message);
            QVERIFY(!engine.isLoaded());
        }
    }

    // The set-aside takes the bridge's lock: a bridge writing the store finishes first, and bridges reading
    // it meanwhile find the old file or the new empty store, never no store at all. The holder keeps the lock
    // until the test, having seen the set-aside wait for it, tells it to let go.
    void setAsideHoldsTheBridgesLock()
    {
        // Must be the same bytes that both helper scripts compare against b'{ broken'; otherwise
        // they would report the store as touched or other.
        const QByteArray unreadable("{ broken");
        QVERIFY(engine_store::writeFile(storePath(), unreadable));
        // The message contains a recovery phrase, so the open starts a set-aside. The retry after
        // it succeeds.
        setReplies({ { QStringLiteral("init_store"), QJsonArray { failReply("Invalid JSON"), okReply() } } });
        // The lock file that both helper scripts flock: the holder exclusively, the reader shared.
        const QString lock = storePath() + QStringLiteral(".lock");
        // Checks the store on the first line it is given and lets go of the lock on the second (or when its
        // input closes: a test that stopped early leaves no holder behind).
        const QString holderCode = QStringLiteral(
            "import fcntl, glob, os, sys\n"
            "store = sys.argv[1]\n"
            "fd = os.open(store + '.lock', os.O_RDWR | os.O_CREAT, 0o600)\n"
            "fcntl.flock(fd, fcntl.LOCK_EX)\n"
            "print('held', flush=True)\n"
            "sys.stdin.readline()\n"
            "try:\n"
            "    untouched = open(store, 'rb').read() == b'{ broken' and not glob.glob(store + '.corrupt.*')\n"
            "except FileNotFoundError:\n"
            "    untouched = False\n"
            "print('untouched' if untouched else 'touched', flush=True)\n"
            "sys.stdin.readline()\n");
        // Loops, taking a shared lock each time, and classifies every read: old is the broken
        // bytes, new is an empty wallets list, and missing, partial and other mean anything else.
        // It stops when it sees new or after 60 seconds, then prints the sorted set. The test
        // accepts only "new" or "new old", so a reader that ever caught the store absent or
        // half-written fails it.
        const QString readerCode = QStringLiteral(
            "import fcntl, json, os, sys, time\n"
            "store = sys.argv[1]\n"
            "seen = set()\n"
            "end = time.monotonic() + 60.0\n"
            "while 'new' not in seen and time.monotonic() < end:\n"
            "    fd = os.open(store + '.lock', os.O_RDWR | os.O_CREAT, 0o600)\n"
            "    fcntl.flock(fd, fcntl.LOCK_SH)\n"
            "    try:\n"
            "        data = open(store, 'rb').read()\n"
            "        seen.add('old' if data == b'{ broken' else 'new' if json.loads(data)['wallets'] == [] "
            "else 'other')\n"
            "    except FileNotFoundError:\n"
            "        seen.add('missing')\n"
            "    except ValueError:\n"
            "        seen.add('partial')\n"
            "    os.close(fd)\n"
            "    time.sleep(0.002)\n"
            "print(' '.join(sorted(seen)), flush=True)\n");
        // The holder starts first and its "held" line is awaited, so the exclusive lock is taken
        // before the open begins.
        QProcess holder;
        holder.start(QStringLiteral(SOLVANE_PYTHON), { QStringLiteral("-c"), holderCode, storePath() });
        QVERIFY(holder.waitForStarted(10000));
        QVERIFY(QTest::qWaitFor([&] { return holder.canReadLine(); }, 10000));
        QCOMPARE(holder.readLine().trimmed(), QByteArray("held"));
        // Started while the holder has the lock, so the reader's first shared flock blocks too. It
        // may get the old file before the set-aside runs, which is why "new old" is accepted.
        QProcess reader;
        reader.start(QStringLiteral(SOLVANE_PYTHON), { QStringLiteral("-c"), readerCode, storePath() });
        QVERIFY(reader.waitForStarted(10000));

        // The open runs on a thread of its own, so that the test can watch it wait and then release it.
        bool opened = false;
        QString openError;
        // The open blocks on the lock, so it runs off the test thread. opened and openError are
        // written by that thread and read only after it has finished.
        const std::unique_ptr<QThread> opening(QThread::create([&] {
            WalletEngine engine(nullptr);
            opened = engine.openWallet(storePath());
            openError = engine.lastError();
        }));
        opening->start();
        // Runs on every way out, including a failed QVERIFY. Closing the holder's stdin makes both
        // of its readline calls return, so it frees the lock and exits. wait() then joins the
        // thread before the locals it captures are destroyed.
        const auto letGo = qScopeGuard([&] {
            holder.closeWriteChannel();
            opening->wait();
        });
        // Waits until this process has the lock file open, a sign that the set-aside has reached
        // the lock, or until the open has already ended. The second case lets the check below
        // catch an open that never waited.
        QVERIFY2(QTest::qWaitFor([&] { return engine_store::isOpenHere(lock) || opening->isFinished(); }, 60000),
            "the open never came to the lock");
        // The first line makes the holder check, while it still holds the lock, that the store is
        // unchanged and has no backup yet.
        holder.write("check\n");
        QVERIFY(QTest::qWaitFor([&] { return holder.canReadLine(); }, 10000));
        QCOMPARE(holder.readLine().trimmed(), QByteArray("untouched"));
        // The holder has answered but not released the lock, so a thread that is still running
        // shows the open is blocked on it.
        QVERIFY2(opening->isRunning(), "the open went on while the bridge held the lock");
        // The second line ends the holder's script, which frees the lock and lets the set-aside
        // proceed.
        holder.write("release\n");
        QVERIFY(QTest::qWaitFor([&] { return opening->isFinished(); }, 60000));
        QVERIFY2(opened, qPrintable(openError));

        // Either may have ended while the event loop ran above, and waitForFinished() is false for one that has.
        QVERIFY(QTest::qWaitFor([&] { return holder.state() == QProcess::NotRunning; }, 10000));
        QVERIFY(QTest::qWaitFor([&] { return reader.state() == QProcess::NotRunning; }, 60000));
        const QByteArray seen = reader.readAllStandardOutput().trimmed();
        // Only "new" or "new old" are valid: the reader saw the finished empty store and possibly
        // the old file before it.
        QVERIFY2(seen == "new" || seen == "new old", seen.constData());
        QCOMPARE(engine_store::readFile(backupOf(m_dataDir)), unreadable);
        // The set-aside leaves the lock file in place after it is done.
        QVERIFY(QFileInfo::exists(lock));
    }

    // Each row scripts the second open, with the text lastError must show. <backup> and <store>
    // are replaced with real paths at run time. backupMade says whether that open set the broken
    // store aside.
    void failedOpenRestoresThePreviousStore_data()
    {
        QTest::addColumn<QJsonObject>("replies");
        QTest::addColumn<QString>("expectedError");
        QTest::addColumn<bool>("backupMade");
        // No recovery phrase: message and details are joined by a blank line and "Details: ", and
        // nothing is set aside.
        QTest::newRow("init fails without recovery phrase")
            << QJsonObject { { "init_store", failReply("Cannot lock the wallet store.", "EACCES") } }
            << "Cannot lock the wallet store.\n\nDetails: EACCES" << false;
        QTest::newRow("listing fails") << QJsonObject { { "list_wallets", failReply("Listing broke.") } }
                                       << "Listing broke." << false;
        // Recovery ran and made a backup, but the retry also failed, so the text names the backup
        // and the retry's message.
        QTest::newRow("second init fails")
            << QJsonObject { { "init_store",
                   QJsonArray { failReply("Invalid JSON at line 1"), failReply("Still broken.") } } }
            << "Recovered unreadable wallets.json to a fresh store, but backend initialization still "
               "failed.\nBackup saved at: <backup>\n\nStill broken."
            << true;
        // The fixture is scripted to delete the store before answering, so the set-aside finds
        // nothing to move. The recovery failure is appended to the first message.
        QTest::newRow("store gone before recovery")
            << QJsonObject { { "init_store",
                   QJsonObject { { "remove_wallet_file", true }, { "reply", failReply("Invalid JSON") } } } }
            << "Invalid JSON\n\nAutomatic recovery failed: Wallet store does not exist: <store>" << false;
    }

    void failedOpenRestoresThePreviousStore()
    {
        QFETCH(QJsonObject, replies);
        QFETCH(QString, expectedError);
        QFETCH(bool, backupMade);
        // The first store is loaded with "first" so the test can check it is still in use after
        // the second open fails.
        auto engine = openEngine({ "first" });
        const QString firstStore = QFileInfo(storePath()).absoluteFilePath();
        QVERIFY(engine->isLoaded());
        QCOMPARE(idsOf(engine->listAccounts()), QStringList({ "first" }));

        const QString otherDir = m_tmp->filePath(QStringLiteral("other"));
        const QString otherStore = otherDir + QStringLiteral("/wallets.json");
        QVERIFY(QDir().mkpath(otherDir));
        // The second store holds invalid JSON.
        QVERIFY(engine_store::writeFile(otherStore, "{not json"));
        QJsonObject script = replies;
        // Rows that do not script the listing get one with "second", so reaching the listing of
        // the other store would show up in the account list.
        if (!script.contains(QStringLiteral("list_wallets")))
            script.insert(QStringLiteral("list_wallets"), listReply(walletsWithIds({ "second" })));
        setReplies(script);

        // A failed switch must neither lock nor unlock the store that is already open, so both
        // signals are counted.
        QSignalSpy locked(engine.get(), &WalletEngine::walletLocked);
        QSignalSpy unlocked(engine.get(), &WalletEngine::walletUnlocked);
        QVERIFY(!engine->openWallet(otherStore));
        const QString backup = backupOf(otherDir);
        QCOMPARE(!backup.isEmpty(), backupMade);
        // replace changes expectedError in place, filling both placeholders before the comparison.
        QCOMPARE(engine->lastError(),
            expectedError.replace(QStringLiteral("<backup>"), backup).replace(QStringLiteral("<store>"), otherStore));
        // The engine's path, data folder, load state, lock state and accounts are all checked to
        // be the first store's.
        QCOMPARE(engine->walletPath(), firstStore);
        QCOMPARE(engine->dataDir(), QFileInfo(firstStore).absolutePath());
        QVERIFY(engine->isLoaded());
        QVERIFY(!engine->isLocked());
        QCOMPARE(idsOf(engine->listAccounts()), QStringList({ "first" }));
        QCOMPARE(locked.count() + unlocked.count(), 0);

        // The runner is pointed back at the first store.
        takeRequests();
        // A request with no arguments of its own, used to read which wallet_file the engine now
        // sends.
        engine->supportedAlgorithms();
        const QList<QJsonObject> requests = takeRequests();
        QCOMPARE(requests.size(), 1);
        QCOMPARE(requests.first().value("args").toObject().value("wallet_file").toString(), firstStore);
    }

    void recoveryUsesTheSecondBackupNameWhenTheFirstIsTaken()
    {
        // Makes the store unreadable so that the open recovers and has to name a backup.
        QVERIFY(engine_store::writeFile(storePath(), "{not json"));
        // First-form names for every second the open can fall into.
        const QDateTime now = QDateTime::currentDateTimeUtc();
        QStringList taken;
        // Occupies the plain UTC-second backup name for two seconds before now through thirty
        // after, so whatever second the open falls into, its first-choice name already exists.
        for (int offset = -2; offset <= 30; ++offset) {
            const QString name = QStringLiteral("wallets.json.corrupt.%1.bak")
                                     .arg(now.addSecs(offset).toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'")));
            QVERIFY(engine_store::writeFile(QDir(m_dataDir).filePath(name), "older"));
            taken << name;
        }
        setReplies({ { "init_store", QJsonArray { failReply("Invalid JSON"), okReply() } } });

        WalletEngine engine(nullptr);
        QVERIFY2(engine.openWallet(storePath()), qPrintable(engine.lastError()));
        // The hyphen matches only the suffixed second form of the name, never the plain names
        // created above.
        const QStringList second = QDir(m_dataDir).entryList({ "wallets.json.corrupt.*-*.bak" }, QDir::Files);
        QCOMPARE(second.size(), 1);
        static const QRegularExpression form(
            QStringLiteral("^wallets\\.json\\.corrupt\\.(\\d{8}T\\d{6}Z)-\\d{3}\\.bak$"));
        const QRegularExpressionMatch match = form.match(second.first());
        QVERIFY2(match.hasMatch(), qPrintable(second.first()));
        // The timestamp inside the second-form name must be one of the occupied plain names, so
        // the fallback extends the name that was taken instead of choosing a new time.
        QVERIFY(taken.contains(QStringLiteral("wallets.json.corrupt.%1.bak").arg(match.captured(1))));
        QCOMPARE(engine_store::readFile(QDir(m_dataDir).filePath(second.first())), QByteArray("{not json"));
    }

    void openWritesTheEmptyStoreOnlyWhenMissing()
    {
        WalletEngine engine(nullptr);
        // init makes only the data folder, so this open finds no store and must write the empty
        // one.
        QVERIFY(engine.openWallet(storePath()));
        const QByteArray written = engine_store::readFile(storePath());
        QVERIFY2(engine_store::emptyStoreMismatch(written).isEmpty(), written.constData());

        const QByteArray existing("{\"kept\": true}\n");
        // The store now exists with content the empty-store check would reject. The second open
        // must leave it byte for byte.
        QVERIFY(engine_store::writeFile(storePath(), existing));
        QVERIFY(engine.openWallet(storePath()));
        QCOMPARE(engine_store::readFile(storePath()), existing);
    }

    // The folders of a new store hold keys: every one the engine makes is owner-only, whatever the umask.
    void missingFoldersAreMadeOwnerOnly_data()
    {
        // Rows reach the folders through openWallet or through createWallet; both must create them
        // owner-only.
        QTest::addColumn<bool>("throughCreateWallet");
        QTest::newRow("open") << false;
        QTest::newRow("create wallet") << true;
    }

    void missingFoldersAreMadeOwnerOnly()
    {
        QFETCH(bool, throughCreateWallet);
        // Neither folder exists yet, so the engine must create two levels.
        const QString top = m_tmp->filePath(QStringLiteral("fresh"));
        const QString folder = top + QStringLiteral("/deeper");
        // With umask 022 new folders would normally be 0755. The umask is restored before any
        // QVERIFY so a failure cannot leave the process's umask changed.
        const mode_t saved = ::umask(022);
        WalletEngine engine(nullptr);
        const bool opened = throughCreateWallet ? engine.createWallet(QString(), folder)
                                                : engine.openWallet(folder + QStringLiteral("/wallets.json"));
        ::umask(saved);
        QVERIFY2(opened, qPrintable(engine.lastError()));
        // Both the outer and the inner folder are checked, not just the one that holds the file.
        QCOMPARE(engine_store::modeOf(top), 0700);
        QCOMPARE(engine_store::modeOf(folder), 0700);
        QCOMPARE(engine_store::modeOf(folder + QStringLiteral("/wallets.json")), 0600);
    }

    void walletObjectsBecomeAccounts_data()
    {
        // Each row gives a wallet record and the account fields expected from it. createdParsed
        // says whether created_at is read from the record or replaced by the current time.
        QTest::addColumn<QJsonObject>("wallet");
        QTest::addColumn<QString>("accountId");
        QTest::addColumn<int>("algId");
        QTest::addColumn<QString>("algName");
        QTest::addColumn<QByteArray>("publicKey");
        QTest::addColumn<bool>("isDefault");
        QTest::addColumn<bool>("createdParsed");
        // Complete record with is_default turned on; hex "00ff" must become the two bytes 0x00
        // 0xff.
        QJsonObject full = walletObject("w1");
        full.insert("is_default", true);
        // Without wallet_id the account id falls back to the address, "slvn1w2".
        QJsonObject noId = walletObject("w2");
        noId.remove("wallet_id");
        // Without algorithm fields the id reads as 0 and the name as empty.
        QJsonObject noAlg = walletObject("w3");
        noAlg.remove("algorithm_id");
        noAlg.remove("algorithm");
        // Values of the wrong JSON type are not converted: a numeric id falls back to the address,
        // text "true" reads as false, text "4097" reads as 0, and an unparseable time gives the
        // current time. The algorithm name, still text, is kept.
        QJsonObject oddTypes = walletObject("w4");
        oddTypes.insert("wallet_id", 7);
        oddTypes.insert("is_default", "true");
        oddTypes.insert("algorithm_id", "4097");
        oddTypes.insert("created_at", "yesterday");
        QTest::newRow("complete") << full << "w1" << 4097 << "dilithium3" << QByteArray("\x00\xff", 2) << true << true;
        QTest::newRow("no wallet_id") << noId << "slvn1w2" << 4097 << "dilithium3" << QByteArray("\x00\xff", 2) << false
                                      << true;
        QTest::newRow("no algorithm") << noAlg << "w3" << 0 << "" << QByteArray("\x00\xff", 2) << false << true;
        QTest::newRow("values of other types")
            << oddTypes << "slvn1w4" << 0 << "dilithium3" << QByteArray("\x00\xff", 2) << false << false;
    }

    void walletObjectsBecomeAccounts()
    {
        QFETCH(QJsonObject, wallet);
        WalletEngine engine(nullptr);
        // Converts the record directly, with no bridge call involved.
        const WalletAccount account = engine.walletFromJson(wallet);
        QTEST(account.accountId, "accountId");
        QTEST(account.algId, "algId");
        QTEST(account.algName, "algName");
        QTEST(account.publicKey, "publicKey");
        QTEST(account.isDefault, "isDefault");
        // A listing never fills in secret key material.
        QVERIFY(account.secretKey.isEmpty());
        // lastUsedAt starts equal to createdAt in every row.
        QCOMPARE(account.lastUsedAt, account.createdAt);
        QFETCH(bool, createdParsed);
        if (createdParsed)
            QCOMPARE(account.createdAt, QDateTime(QDate(2026, 12, 14), QTime(13, 53, 47), Qt::UTC));
        else
            QVERIFY(qAbs(account.createdAt.secsTo(QDateTime::currentDateTimeUtc())) < 60);
    }

    void reloadReportsRemovalsFirstThenTheListInOrder()
    {
        // The initial order m, b, z, k differs from both the sorted order and the reload order, so
        // the order of the events is visible.
        auto engine = openEngine({ "m", "b", "z", "k" });
        QStringList events;
        connect(engine.get(), &WalletEngine::accountRemoved, this, [&](QString id) { events << "removed " + id; });
        connect(engine.get(), &WalletEngine::accountAdded, this,
            [&](WalletAccount account) { events << "added " + account.accountId; });
        connect(engine.get(), &WalletEngine::accountUpdated, this,
            [&](WalletAccount account) { events << "updated " + account.accountId; });

        // The new listing drops m and b, keeps z and k, and adds new2 and new1. A number and a
        // text are mixed in, and they must be skipped without breaking the reload.
        QJsonArray wallets = walletsWithIds({ "z", "new2", "k", "new1" });
        wallets.insert(1, 42);
        wallets.append(QStringLiteral("not a wallet"));
        setReplies({ { "list_wallets", listReply(wallets) } });
        QVERIFY(engine->reloadAccounts(true));
        // Removals come first, b before m even though m was listed first. The rest follows the new
        // listing: updated for known ids, added for new ones.
        QCOMPARE(
            events, QStringList({ "removed b", "removed m", "updated z", "added new2", "updated k", "added new1" }));
        QCOMPARE(idsOf(engine->listAccounts()), QStringList({ "z", "new2", "k", "new1" }));

        events.clear();
        QVERIFY(engine->reloadAccounts(true));
        // A reload with nothing changed still emits updated for every account, in listing order.
        QCOMPARE(events, QStringList({ "updated z", "updated new2", "updated k", "updated new1" }));

        events.clear();
        setReplies({ { "list_wallets", failReply("Listing broke.") } });
        // A failed listing emits nothing, keeps the previous accounts and carries the bridge's
        // message.
        QVERIFY(!engine->reloadAccounts(true));
        QVERIFY(events.isEmpty());
        QCOMPARE(idsOf(engine->listAccounts()), QStringList({ "z", "new2", "k", "new1" }));
        QCOMPARE(engine->lastError(), QStringLiteral("Listing broke."));
    }

    // Rules traced by the rows: details are appended after a blank line unless, once trimmed, they
    // already occur in the message, with letter case counting. Blank or non-text details are
    // dropped. A blank message is replaced by the generic sentence.
    void failureTextIsComposedFromMessageAndDetails_data()
    {
        QTest::addColumn<QJsonObject>("reply");
        QTest::addColumn<QString>("expected");
        QTest::newRow("distinct details")
            << failReply("Send failed.", "nonce too low") << "Send failed.\n\nDetails: nonce too low";
        QTest::newRow("details inside the message")
            << failReply("message contains details", "contains details") << "message contains details";
        QTest::newRow("details inside after trimming")
            << failReply("message contains details", "  contains details\n") << "message contains details";
        QTest::newRow("letter case counts") << failReply("message contains details", "Contains Details")
                                            << "message contains details\n\nDetails: Contains Details";
        QTest::newRow("blank details") << failReply("Send failed.", "   ") << "Send failed.";
        QTest::newRow("details not text") << failReply("Send failed.", 12) << "Send failed.";
        QTest::newRow("blank message") << failReply(" ", "why") << "Wallet backend operation failed.\n\nDetails: why";
    }

    void failureTextIsComposedFromMessageAndDetails()
    {
        QFETCH(QJsonObject, reply);
        QFETCH(QString, expected);
        setReplies({ { "supported_algorithms", reply } });
        WalletEngine engine(nullptr);
        QSignalSpy errors(&engine, &WalletEngine::error);
        // The failed call returns an empty list. Its text appears once, both in lastError and in
        // the error signal.
        QVERIFY(engine.supportedAlgorithms().isEmpty());
        QCOMPARE(engine.lastError(), expected);
        QCOMPARE(errors.count(), 1);
        QCOMPARE(errors.first().first().toString(), expected);

        // Any later success empties the text.
        setReplies({});
        engine.supportedAlgorithms();
        QVERIFY(engine.lastError().isEmpty());
    }

    // Answers not of the protocol's shape, each read by the operations of three kinds of reader: one plain
    // sentence for the user, never an empty success, never the raw text.
    void malformedRepliesFailInOneSentence_data()
    {
        // Each row is one reply used for three operations. raw builds a reply that stands in for
        // whatever text the bridge printed instead of a JSON envelope.
        QTest::addColumn<QJsonValue>("reply");
        const auto raw = [](const char* out, const char* err = "") {
            return QJsonObject { { "raw_stdout", QString::fromUtf8(out) }, { "raw_stderr", QString::fromUtf8(err) } };
        };
        QTest::newRow("success without a result") << QJsonValue(QJsonObject { { "ok", true } });
        QTest::newRow("success with a null result")
            << QJsonValue(QJsonObject { { "ok", true }, { "result", QJsonValue::Null } });
        QTest::newRow("ok missing") << QJsonValue(QJsonObject { { "result", QJsonObject() } });
        QTest::newRow("ok given as text") << QJsonValue(QJsonObject { { "ok", "true" }, { "result", QJsonObject() } });
        QTest::newRow("failure without an error") << QJsonValue(QJsonObject { { "ok", false } });
        QTest::newRow("error as text") << QJsonValue(QJsonObject { { "ok", false }, { "error", "Traceback: boom" } });
        QTest::newRow("message missing") << QJsonValue(failReply(QJsonValue(), "Traceback (most recent call last)"));
        QTest::newRow("message not text") << QJsonValue(failReply(5, "Traceback (most recent call last)"));
        QTest::newRow("an array") << QJsonValue(QJsonArray { true });
        QTest::newRow("a traceback in place of the reply")
            << QJsonValue(raw("Traceback (most recent call last):\n  File \"x.py\"\nKeyError: 'secret'",
                   "Traceback (most recent call last):\nKeyError: 'secret'"));
        // Valid JSON after a log line still counts as malformed; the engine does not look for a
        // reply after other output.
        QTest::newRow("a log line before the reply") << QJsonValue(raw("loading\n{\"ok\": true, \"result\": {}}"));
    }

    void malformedRepliesFailInOneSentence()
    {
        QFETCH(QJsonValue, reply);
        // The only text a malformed reply may produce; none of the raw output or traceback reaches
        // the user.
        const QString sentence = QStringLiteral("The Solvane wallet backend returned an invalid response.");
        auto engine = openEngine({ "w1" });
        QVERIFY(engine->isLoaded());
        // The same reply answers a history job, a validation and a listing, so each kind of reader
        // is checked.
        setReplies({ { "fetch_history", reply }, { "validate_address", reply }, { "list_wallets", reply } });
        QSignalSpy errors(engine.get(), &WalletEngine::error);

        QString jobError;
        // The history call reports through its out parameter as well as through lastError, and
        // returns an empty object.
        QCOMPARE(engine->fetchTransactionHistory(QJsonObject(), &jobError), QJsonObject());
        QCOMPARE(jobError, sentence);
        QCOMPARE(engine->lastError(), sentence);
        QVERIFY(!engine->validateAddress(QStringLiteral("slvn1abc")));
        QCOMPARE(engine->lastError(), sentence);
        // The listing fails and keeps the one account it had, instead of emptying the list.
        QVERIFY(!engine->reloadAccounts(true));
        QCOMPARE(engine->lastError(), sentence);
        QCOMPARE(idsOf(engine->listAccounts()), QStringList({ "w1" }));
        // Exactly one error signal per failed call, three in total, each with the same sentence.
        QCOMPARE(errors.count(), 3);
        for (const QList<QVariant>& emitted : std::as_const(errors))
            QCOMPARE(emitted.first().toString(), sentence);
    }

    // A success without the part of the result that the operation reads fails as an answer of the wrong
    // shape does: the runner's sentence, `error` emitted, the operation's empty value and nothing changed.
    void successesWithoutWhatTheOperationReadsFail_data()
    {
        QTest::addColumn<QString>("op");
        QTest::addColumn<QJsonValue>("result");
        QTest::addColumn<EngineCall>("call"); // fails the test itself when the operation reports success
        QTest::addColumn<QStringList>("ops"); // the operations run, the listing of a reload included
        // Minimal request used by the history and send rows, whose replies are malformed anyway.
        const QJsonObject request { { "to", "slvn1x" } };
        // A listing is valid only when wallets is an array. Text or an object fails instead of
        // reading as an empty list that would remove every account.
        QTest::newRow("accounts listed as a text")
            << "list_wallets" << QJsonValue(QJsonObject { { "wallets", "abc" } })
            << EngineCall([](WalletEngine& e) { QVERIFY(!e.reloadAccounts(true)); }) << QStringList { "list_wallets" };
        QTest::newRow("accounts listed as an object")
            << "list_wallets" << QJsonValue(QJsonObject { { "wallets", QJsonObject() } })
            << EngineCall([](WalletEngine& e) { QVERIFY(!e.reloadAccounts(true)); }) << QStringList { "list_wallets" };
        QTest::newRow("a result that is a text")
            << "list_wallets" << QJsonValue(QStringLiteral("abc"))
            << EngineCall([](WalletEngine& e) { QVERIFY(!e.reloadAccounts(true)); }) << QStringList { "list_wallets" };
        // create_wallet must return an object that has the wallet; a number or an empty object
        // yields an account with an empty id.
        QTest::newRow("new account as a number")
            << "create_wallet" << QJsonValue(-1)
            << EngineCall([](WalletEngine& e) { QVERIFY(e.createAccount("x", 4097).accountId.isEmpty()); })
            << QStringList { "create_wallet" };
        QTest::newRow("new account missing")
            << "create_wallet" << QJsonValue(QJsonObject())
            << EngineCall([](WalletEngine& e) { QVERIFY(e.createAccount("x", 4097).accountId.isEmpty()); })
            << QStringList { "create_wallet" };
        QTest::newRow("default account as a text")
            << "set_default" << QJsonValue(QJsonObject { { "wallet", "w1" } })
            << EngineCall([](WalletEngine& e) { QVERIFY(e.setDefaultAccount("w1").accountId.isEmpty()); })
            << QStringList { "set_default" };
        QTest::newRow("algorithms missing")
            << "supported_algorithms" << QJsonValue(QJsonObject())
            << EngineCall([](WalletEngine& e) { QVERIFY(e.supportedAlgorithms().isEmpty()); })
            << QStringList { "supported_algorithms" };
        QTest::newRow("algorithms as an object")
            << "supported_algorithms" << QJsonValue(QJsonObject { { "algorithms", QJsonObject() } })
            << EngineCall([](WalletEngine& e) { QVERIFY(e.supportedAlgorithms().isEmpty()); })
            << QStringList { "supported_algorithms" };
        QTest::newRow("public info without the wallet")
            << "export_public" << QJsonValue(QJsonObject())
            << EngineCall([](WalletEngine& e) { QVERIFY(e.exportPublicInfo("w1").isEmpty()); })
            << QStringList { "export_public" };
        // Validity must be a JSON bool; the text "true" does not count as valid.
        QTest::newRow("validity as a text")
            << "validate_address" << QJsonValue(QJsonObject { { "valid", "true" } })
            << EngineCall([](WalletEngine& e) { QVERIFY(!e.validateAddress("slvn1abc")); })
            << QStringList { "validate_address" };
        QTest::newRow("history that is a list")
            << "fetch_history" << QJsonValue(QJsonArray { 1 })
            << EngineCall([request](WalletEngine& e) { QVERIFY(e.fetchTransactionHistory(request).isEmpty()); })
            << QStringList { "fetch_history" };
        QTest::newRow("send result that is a number")
            << "send_transaction" << QJsonValue(7)
            << EngineCall([request](WalletEngine& e) { QVERIFY(e.submitTransaction(request).isEmpty()); })
            << QStringList { "send_transaction" };
    }

    void successesWithoutWhatTheOperationReadsFail()
    {
        QFETCH(QString, op);
        QFETCH(QJsonValue, result);
        QFETCH(EngineCall, call);
        QFETCH(QStringList, ops);
        const QString sentence = QStringLiteral("The Solvane wallet backend returned an invalid response.");
        auto engine = openEngine({ "w1" });
        // Only the op under test is scripted; the row's call is expected to fail on its reply.
        setReplies({ { op, okReply(result) } });
        QSignalSpy errors(engine.get(), &WalletEngine::error);
        // A misread listing must not remove accounts, which would happen if bad data were taken as
        // an empty list.
        QSignalSpy removed(engine.get(), &WalletEngine::accountRemoved);

        call(*engine);
        QCOMPARE(engine->lastError(), sentence);
        QVERIFY(!errors.isEmpty());
        QCOMPARE(errors.first().first().toString(), sentence);
        // ops shows that a failed mutation does not go on to reload the list.
        QCOMPARE(takeOps(), ops);
        QCOMPARE(idsOf(engine->listAccounts()), QStringList({ "w1" }));
        QCOMPARE(removed.count(), 0);
    }

    void everyOperationSendsItsRequestWithinItsLimit_data()
    {
        // Each row gives the call, the ops it should send (mutations are followed by a listing),
        // the argument keys in sorted order, the expected arguments without wallet_file, and the
        // limit that appears in the debug line.
        QTest::addColumn<EngineCall>("call");
        QTest::addColumn<QStringList>("ops");
        QTest::addColumn<QStringList>("argKeys");
        QTest::addColumn<QJsonObject>("args");
        QTest::addColumn<int>("limitMs");
        const QJsonObject request { { "to", "slvn1x" }, { "amount", "1.000000000" } };
        const QStringList requestKeys { "amount", "to" };
        // Algorithm id 4098 is expected to be sent as the name "sphincs_shake_128s", not as the
        // number.
        QTest::newRow("create_wallet") << EngineCall([](WalletEngine& e) { e.createAccount("Main", 4098); })
                                       << QStringList { "create_wallet", "list_wallets" }
                                       << QStringList { "algorithm", "label" }
                                       << QJsonObject { { "label", "Main" }, { "algorithm", "sphincs_shake_128s" } }
                                       << 120000;
        // The merge flag chooses the mode: true sends "merge", false sends "replace".
        QTest::newRow("import_wallets") << EngineCall([](WalletEngine& e) { e.importWalletsFile("in.json", true); })
                                        << QStringList { "import_wallets", "list_wallets" }
                                        << QStringList { "mode", "source_file" }
                                        << QJsonObject { { "source_file", "in.json" }, { "mode", "merge" } } << 120000;
        QTest::newRow("import_wallets replace")
            << EngineCall([](WalletEngine& e) { e.importWalletsFile("in.json", false); })
            << QStringList { "import_wallets", "list_wallets" } << QStringList { "mode", "source_file" }
            << QJsonObject { { "source_file", "in.json" }, { "mode", "replace" } } << 120000;
        QTest::newRow("remove_wallet") << EngineCall([](WalletEngine& e) { e.removeAccount("w1"); })
                                       << QStringList { "remove_wallet", "list_wallets" } << QStringList { "wallet_id" }
                                       << QJsonObject { { "wallet_id", "w1" } } << 60000;
        QTest::newRow("rename_wallet") << EngineCall([](WalletEngine& e) { e.renameAccount("w1", "New"); })
                                       << QStringList { "rename_wallet", "list_wallets" }
                                       << QStringList { "label", "wallet_id" }
                                       << QJsonObject { { "wallet_id", "w1" }, { "label", "New" } } << 60000;
        QTest::newRow("set_default") << EngineCall([](WalletEngine& e) { e.setDefaultAccount("w1"); })
                                     << QStringList { "set_default", "list_wallets" } << QStringList { "wallet_id" }
                                     << QJsonObject { { "wallet_id", "w1" } } << 60000;
        // Sends no arguments besides wallet_file.
        QTest::newRow("supported_algorithms")
            << EngineCall([](WalletEngine& e) { e.supportedAlgorithms(); }) << QStringList { "supported_algorithms" }
            << QStringList {} << QJsonObject {} << 60000;
        QTest::newRow("export_public") << EngineCall([](WalletEngine& e) { e.exportPublicInfo("w1"); })
                                       << QStringList { "export_public" } << QStringList { "wallet_id" }
                                       << QJsonObject { { "wallet_id", "w1" } } << 60000;
        QTest::newRow("export_secret") << EngineCall(
            [](WalletEngine& e) { e.exportSecretMaterial("w1", "backup.json"); })
                                       << QStringList { "export_secret" } << QStringList { "destination", "wallet_id" }
                                       << QJsonObject { { "wallet_id", "w1" }, { "destination", "backup.json" } }
                                       << 60000;
        QTest::newRow("validate_address")
            << EngineCall([](WalletEngine& e) { e.validateAddress("slvn1abc"); }) << QStringList { "validate_address" }
            << QStringList { "address" } << QJsonObject { { "address", "slvn1abc" } } << 60000;
        // The transaction object is passed through unchanged as the arguments.
        QTest::newRow("send_transaction") << EngineCall([request](WalletEngine& e) { e.submitTransaction(request); })
                                          << QStringList { "send_transaction" } << requestKeys << request << 180000;
        QTest::newRow("transaction_status")
            << EngineCall([](WalletEngine& e) { e.transactionStatus("0xab"); }) << QStringList { "transaction_status" }
            << QStringList { "tx_hash" } << QJsonObject { { "tx_hash", "0xab" } } << 30000;
        QTest::newRow("transaction_details") << EngineCall([](WalletEngine& e) { e.transactionDetails("0xab"); })
                                             << QStringList { "transaction_details" } << QStringList { "tx_hash" }
                                             << QJsonObject { { "tx_hash", "0xab" } } << 30000;
        QTest::newRow("fetch_history") << EngineCall([request](WalletEngine& e) { e.fetchTransactionHistory(request); })
                                       << QStringList { "fetch_history" } << requestKeys << request << 60000;
        QTest::newRow("contract_read") << EngineCall([request](WalletEngine& e) { e.contractRead(request); })
                                       << QStringList { "contract_read" } << requestKeys << request << 60000;
        QTest::newRow("raw_contract_read") << EngineCall([request](WalletEngine& e) { e.rawContractRead(request); })
                                           << QStringList { "raw_contract_read" } << requestKeys << request << 60000;
        QTest::newRow("preview_contract_call")
            << EngineCall([request](WalletEngine& e) { e.previewContractCall(request); })
            << QStringList { "preview_contract_call" } << requestKeys << request << 30000;
        QTest::newRow("contract_write") << EngineCall([request](WalletEngine& e) { e.contractWrite(request); })
                                        << QStringList { "contract_write" } << requestKeys << request << 180000;
        // reloadAccounts sends only the listing, with no arguments besides wallet_file.
        QTest::newRow("list_wallets") << EngineCall([](WalletEngine& e) { e.reloadAccounts(true); })
                                      << QStringList { "list_wallets" } << QStringList {} << QJsonObject {} << 60000;
    }

    void everyOperationSendsItsRequestWithinItsLimit()
    {
        QFETCH(EngineCall, call);
        QFETCH(QStringList, ops);
        QFETCH(QStringList, argKeys);
        QFETCH(QJsonObject, args);
        QFETCH(int, limitMs);
        auto engine = openEngine({ "w1" });
        QVERIFY(!engine->isLocked());
        // ignoreMessage also fails the test if this debug line is not printed, so it checks the
        // first op's name and its limit in milliseconds.
        QTest::ignoreMessage(QtDebugMsg,
            qPrintable(QStringLiteral("Wallet backend request: %1 (limit %2 ms)").arg(ops.first()).arg(limitMs)));
        call(*engine);

        const QList<QJsonObject> requests = takeRequests();
        QStringList seenOps;
        for (const QJsonObject& request : requests)
            seenOps << request.value("op").toString();
        QCOMPARE(seenOps, ops);
        // Only the first request's arguments are checked; a following list_wallets is checked by
        // op name alone.
        QJsonObject sent = requests.first().value("args").toObject();
        // Each request names the store by its absolute path. Taking it out leaves only the
        // operation's own arguments.
        QCOMPARE(sent.take("wallet_file").toString(), QFileInfo(storePath()).absoluteFilePath());
        // QJsonObject::keys returns sorted keys, which is why the argKeys rows are listed
        // alphabetically. This catches extra keys that the object comparison below would also fail
        // on, but with a clearer message.
        QCOMPARE(sent.keys(), argKeys);
        QCOMPARE(sent, args);
    }

    void lockedStoreRefusesWithoutRunningTheBridge_data()
    {
        // Every row is an operation that changes the store or exports secrets.
        QTest::addColumn<EngineCall>("call");
        const QJsonObject request { { "to", "slvn1x" } };
        QTest::newRow("create") << EngineCall([](WalletEngine& e) { e.createAccount("x", 4097); });
        QTest::newRow("remove") << EngineCall([](WalletEngine& e) { e.removeAccount("w1"); });
        QTest::newRow("rename") << EngineCall([](WalletEngine& e) { e.renameAccount("w1", "y"); });
        QTest::newRow("set default") << EngineCall([](WalletEngine& e) { e.setDefaultAccount("w1"); });
        QTest::newRow("export secret") << EngineCall(
            [](WalletEngine& e) { e.exportSecretMaterial("w1", "backup.json"); });
        QTest::newRow("send") << EngineCall(
            [request](WalletEngine& e) { QVERIFY(e.submitTransaction(request).isEmpty()); });
        QTest::newRow("contract write") << EngineCall(
            [request](WalletEngine& e) { QVERIFY(e.contractWrite(request).isEmpty()); });
    }

    void lockedStoreRefusesWithoutRunningTheBridge()
    {
        QFETCH(EngineCall, call);
        auto engine = openEngine({ "w1" });
        QSignalSpy lockedSpy(engine.get(), &WalletEngine::walletLocked);
        // Locking twice emits walletLocked only once.
        engine->lockWallet();
        engine->lockWallet();
        QCOMPARE(lockedSpy.count(), 1);
        QVERIFY(engine->isLocked());
        // A locked store hides its accounts and stops balance tracking.
        QVERIFY(engine->listAccounts().isEmpty());
        QVERIFY(!engine->balanceTracker()->isTracking());

        QSignalSpy errors(engine.get(), &WalletEngine::error);
        call(*engine);
        // Each refusal gives the same text and one error signal, and no bridge process runs.
        QCOMPARE(engine->lastError(), QStringLiteral("Wallet store is locked."));
        QCOMPARE(errors.count(), 1);
        QVERIFY(takeRequests().isEmpty());
    }

    void createBeforeAnyOpenSaysNoStoreIsLoaded()
    {
        WalletEngine engine(nullptr);
        // A new engine counts as locked and not loaded before any open.
        QVERIFY(engine.isLocked());
        QVERIFY(!engine.isLoaded());
        const WalletAccount account = engine.createAccount("x", 4097);
        QVERIFY(account.address.isEmpty());
        QCOMPARE(engine.lastError(), QStringLiteral("No wallet store is loaded."));
        // Unlocking is refused the same way when there is no store to unlock.
        QVERIFY(!engine.unlockWallet(QString()));
        QCOMPARE(engine.lastError(), QStringLiteral("No wallet store is loaded."));
        QVERIFY(takeRequests().isEmpty());
    }

    void importWhileLockedLeavesTheListForTheUnlock()
    {
        auto engine = openEngine({ "w1" });
        engine->lockWallet();
        // The listing has a new w2, which must not appear until the store is unlocked.
        setReplies({ { "list_wallets", listReply(walletsWithIds({ "w1", "w2" })) } });
        QSignalSpy added(engine.get(), &WalletEngine::accountAdded);
        QSignalSpy updated(engine.get(), &WalletEngine::accountUpdated);

        // Import is allowed while locked, but it only runs import_wallets, with no listing after
        // it.
        QVERIFY2(engine->importWalletsFile(m_tmp->filePath("in.json"), true), qPrintable(engine->lastError()));
        QCOMPARE(takeOps(), QStringList({ "import_wallets" }));
        QVERIFY(engine->listAccounts().isEmpty());
        QVERIFY(!engine->balanceTracker()->isTracking());
        // No account signals fire while locked.
        QCOMPARE(added.count() + updated.count(), 0);

        // Unlocking loads the list, which now includes the imported w2.
        QVERIFY(engine->unlockWallet(QString()));
        QCOMPARE(idsOf(engine->listAccounts()), QStringList({ "w1", "w2" }));
    }

    void contactNeedsTheBridgeToAcceptItsAddress_data()
    {
        QTest::addColumn<QJsonObject>("reply");
        QTest::addColumn<int>("errorSignals");
        // Not the answer the engine reads: a failure of the bridge, then the refusal.
        QTest::newRow("valid as text") << okReply(QJsonObject { { "valid", "true" } }) << 2;
        QTest::newRow("rejected") << okReply(QJsonObject { { "valid", false } }) << 1;
        QTest::newRow("bridge failed") << failReply("Timed out waiting for the Solvane wallet backend.") << 2;
    }

    void contactNeedsTheBridgeToAcceptItsAddress()
    {
        QFETCH(QJsonObject, reply);
        QFETCH(int, errorSignals);
        // No accounts are needed; only the contact book is exercised.
        auto engine = openEngine();
        setReplies({ { "validate_address", reply } });
        QSignalSpy errors(engine.get(), &WalletEngine::error);
        QSignalSpy added(engine.get(), &WalletEngine::contactAdded);
        // Passes the book's own address rule and the checksum, so only the bridge can refuse it.
        const QString address = QStringLiteral("slvn1v3jkvemgd94xkmrddehhqutjwd682anhfrn7nx");
        // Adding and updating are both refused, so two calls each contribute their error signals.
        QVERIFY(!engine->addContact("Alice", address, QString()));
        QVERIFY(!engine->updateContact(address, "Alice", QString()));
        QCOMPARE(engine->lastError(), QStringLiteral("Invalid Solvane address."));
        // errorSignals counts the signals per call, so the total is doubled for the two calls.
        QCOMPARE(errors.count(), 2 * errorSignals);
        QCOMPARE(errors.last().first().toString(), QStringLiteral("Invalid Solvane address."));
        QCOMPARE(added.count(), 0);
        // A refused contact is neither added nor kept in the book.
        QVERIFY(engine->listContacts(QString()).isEmpty());
    }

    // Every address the bridge accepts passes the local rule and checksum, so a text that fails them is
    // refused by adding, updating and importing without a bridge process; one that passes is asked.
    void contactAddressesFailingTheLocalCheckCostNoProcess_data()
    {
        // Each row gives an address and how many times each call should run the bridge: 0 when the
        // local check already refuses it, 1 when only the bridge can.
        QTest::addColumn<QString>("address");
        QTest::addColumn<int>("processes");
        // Meets the book's address rule but has no valid checksum.
        QTest::newRow("book's rule, no checksum") << "slvn1qqqqqqqqqqqqqqqq" << 0;
        QTest::newRow("checksum broken by one character") << "slvn1v3jkvemgd94xkmrddehhqutjwd682anhfrn7nq" << 0;
        QTest::newRow("upper case") << "slvn1V3JKVEMGD94XKMRDDEHHQUTJWD682ANHFRN7NX" << 0;
        // The same checksummed address as the other contact tests.
        QTest::newRow("checksummed") << "slvn1v3jkvemgd94xkmrddehhqutjwd682anhfrn7nx" << 1;
    }

    void contactAddressesFailingTheLocalCheckCostNoProcess()
    {
        QFETCH(QString, address);
        QFETCH(int, processes);
        auto engine = openEngine();
        // The bridge rejects every address, so the rows differ only in whether it was asked.
        setReplies({ { "validate_address", okReply(QJsonObject { { "valid", false } }) } });
        QVERIFY(!engine->addContact(QStringLiteral("Alice"), address, QString()));
        QCOMPARE(engine->lastError(), QStringLiteral("Invalid Solvane address."));
        QVERIFY(!engine->updateContact(address, QStringLiteral("Alice"), QString()));
        const QString csv = m_tmp->filePath(QStringLiteral("one.csv"));
        // One CSV row with the same address, for the import path.
        QVERIFY(engine_store::writeFile(csv, QStringLiteral("Alice,%1\n").arg(address).toUtf8()));
        // A bad address skips that row; the import itself still reports success.
        const ContactImportResult result = engine->importContactsFile(csv, false);
        QVERIFY(result.success);
        QCOMPARE(result.skipped, 1);
        // QStringList(n, value) makes n copies, so the expected log has 0 or 3 validations: one
        // each from add, update and import.
        QCOMPARE(takeOps(), QStringList(3 * processes, QStringLiteral("validate_address")));
        QVERIFY(engine->listContacts(QString()).isEmpty());
    }

    // The address-book screen warns when a change returns false: the engine says why, and the book holds
    // what the file holds.
    void contactThatCannotBeSavedIsUndone()
    {
        auto engine = openEngine();
        // The bridge accepts, so the failures below come only from saving.
        setReplies({ { "validate_address", okReply(QJsonObject { { "valid", true } }) } });
        const QString kept = QStringLiteral("slvn1v3jkvemgd94xkmrddehhqutjwd682anhfrn7nx");
        QVERIFY(engine->addContact(QStringLiteral("Kept"), kept, QString()));
        // Moves the data folder away and puts a plain file at its old path, so the book can no
        // longer be saved where the engine writes it.
        QVERIFY(QDir(m_tmp->path()).rename(QStringLiteral("data"), QStringLiteral("moved")));
        QVERIFY(engine_store::writeFile(m_dataDir, "not a folder"));

        QSignalSpy added(engine.get(), &WalletEngine::contactAdded);
        QSignalSpy removed(engine.get(), &WalletEngine::contactRemoved);
        QSignalSpy errors(engine.get(), &WalletEngine::error);
        // The warning must be printed, and ignoreMessage also keeps it out of the test output.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Failed to save address book: ")));
        QVERIFY(!engine->addContact(
            QStringLiteral("New"), QStringLiteral("slvn1j6te3xv6nwwfm85l5zs69gay5kn2029ft0een2"), QString()));
        QVERIFY2(engine->lastError().startsWith(QStringLiteral("Failed to save address book: ")),
            qPrintable(engine->lastError()));
        // One error signal for the failed add.
        QCOMPARE(errors.count(), 1);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Failed to save address book: ")));
        // Removing also fails to save, so the contact must stay.
        QVERIFY(!engine->removeContact(kept));
        QVERIFY(engine->lastError().startsWith(QStringLiteral("Failed to save address book: ")));
        // No added or removed signal for a change that was undone.
        QCOMPARE(added.count() + removed.count(), 0);
        // The book in memory still matches the file: only the contact saved before the move.
        const QList<Contact> contacts = engine->listContacts(QString());
        QCOMPARE(contacts.size(), 1);
        QCOMPARE(contacts.first().address, kept);
    }

    void requestsCarryTheNodeEndpoint()
    {
        SolvaneRpcClient client;
        // Port 9 is set on the client first, to show the engine reads the endpoint from the
        // client.
        client.setEndpoint(QStringLiteral("http://127.0.0.1:9/rpc"));
        WalletEngine engine(&client);
        engine.supportedAlgorithms();
        // Changing the endpoint through the engine also changes the client, and the explorer URL
        // is sent only once it has been set.
        engine.setRpcEndpoint(QStringLiteral("http://127.0.0.1:10/rpc"));
        engine.setExplorerUrl(QStringLiteral("http://127.0.0.1:11/"));
        engine.supportedAlgorithms();
        const QList<QJsonObject> requests = takeRequests();
        QCOMPARE(requests.size(), 2);
        // The first request carries only rpc_url, taken from the client.
        QCOMPARE(requests[0].value("args").toObject(), QJsonObject({ { "rpc_url", "http://127.0.0.1:9/rpc" } }));
        QCOMPARE(requests[1].value("args").toObject(),
            QJsonObject({ { "rpc_url", "http://127.0.0.1:10/rpc" }, { "explorer_url", "http://127.0.0.1:11/" } }));
        // The engine's change of endpoint reached the client.
        QCOMPARE(client.endpointUrl().toString(), QStringLiteral("http://127.0.0.1:10/rpc"));

        SolvaneRpcClient blank;
        // A client with no endpoint gets the canonical URL when the engine is built on it.
        WalletEngine onBlank(&blank);
        QCOMPARE(blank.endpointUrl().toString(), RpcSettings::canonicalRpcUrl());
    }
};

// Passes the class to the macro from TestRegistry.h. The moc include below supplies the Q_OBJECT
// code for a class declared in a .cpp file.
SOLVANE_TEST(TestWalletEngineScripted)
#include "TestWalletEngineScripted.moc"
