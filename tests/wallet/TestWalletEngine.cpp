/*
 * Integration tests that drive WalletEngine through the real wallet bridge against a devnet node
 * started once for the whole run. initTestCase points the bridge at the source tree and
 * interpreter given at build time and gives every engine the same RPC client. init clears
 * QSettings and makes a fresh temporary directory, so each test starts with no transfer password,
 * encryption off and no store. The tests cover creating and recovering the store, sweeping
 * leftover temporaries, account and contact changes with their signals, locking with the transfer
 * password, two-step account creation across threads, and balances and transfers on the node.
 * Several tests open a second engine on the same store to see what was written to disk.
 */
#include "DevnetProcess.h"
#include "TestRegistry.h"
#include "support/engine_store.h"

#include "node/SolvaneRpcClient.h"
#include "wallet/SolvaneWalletBackend.h"
#include "wallet/WalletEngine.h"
#include "wallet/WalletSecuritySettings.h"

#include <QDir>
#include <QFileInfo>
#include <QFuture>
#include <QJsonDocument>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QtConcurrent>

#include <memory>

#include <unistd.h>

// The engine with the real wallet bridge, on the devnet node, in a temporary data directory per test.
namespace {
// Transaction submissions through the bridge are polled for up to 180 s; balance updates from the
// node are waited for up to 30 s.
const int kBridgeWaitMs = 180000;
const int kBalanceWaitMs = 30000;
// Serves as the transfer password and, once encryption is on, as the unlock password; at 21
// characters it clears the eight-character minimum that changePassword enforces.
const char kTransferPassword[] = "correct horse battery";

QString mutatedLastCharacter(const QString& address)
{
    QString changed = address;
    // Swaps the last character between q and p so the result always differs from the input: an
    // address ending in q ends in p, any other ending becomes q.
    changed[changed.size() - 1] = changed.endsWith(QLatin1Char('q')) ? QLatin1Char('p') : QLatin1Char('q');
    return changed;
}

QStringList addressesOf(const QList<WalletAccount>& accounts)
{
    QStringList addresses;
    for (const WalletAccount& account : accounts)
        addresses << account.address;
    return addresses;
}
} // namespace

class TestWalletEngine : public QObject
{
    Q_OBJECT

private:
    DevnetProcess m_devnet;
    std::unique_ptr<SolvaneRpcClient> m_client;
    std::unique_ptr<QTemporaryDir> m_tmp;

    // With the default folder this gives <tmp>/data/wallets.json; other folder names give separate
    // stores under the same temporary directory.
    QString storePath(const QString& dir = QStringLiteral("data")) const
    {
        return m_tmp->filePath(dir + QStringLiteral("/wallets.json"));
    }

    // Every engine borrows the one RPC client, which outlives it; the unique_ptr lets a test drop
    // an engine at the end of a block before opening another on the same store.
    std::unique_ptr<WalletEngine> newEngine() { return std::make_unique<WalletEngine>(m_client.get()); }

    void turnOnWalletEncryption()
    {
        // No RPC client is passed, since setting a password does not need one; with no password
        // set yet, the current password given is empty.
        WalletEngine engine(nullptr);
        QVERIFY2(engine.changePassword(QString(), QLatin1String(kTransferPassword)), qPrintable(engine.lastError()));
        // The encryption flag is set only after the password exists, and the check reads it back
        // through WalletSecuritySettings.
        QSettings().setValue(QLatin1String(WalletSecuritySettings::kWalletEncryptionEnabledKey), true);
        QVERIFY(WalletSecuritySettings::walletEncryptionEnabled());
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Organization and application name fix where QSettings keeps the transfer password and
        // the encryption flag for every test.
        QCoreApplication::setOrganizationName(QStringLiteral("Solvane"));
        QCoreApplication::setApplicationName(QStringLiteral("SolvaneWallet"));
        // Both variables come from build-time macros; the missing-interpreter test changes them
        // and must put these exact values back.
        qputenv("SOLVANE_REPO_ROOT", QByteArrayLiteral(SOLVANE_SOURCE_DIR));
        qputenv("SOLVANE_WALLET_PYTHON", QByteArrayLiteral(SOLVANE_PYTHON));
        // The node has to be up before any test runs; if it fails to start, its error text is
        // shown and the whole case stops.
        QVERIFY2(m_devnet.start({ QStringLiteral("--block-interval"), QStringLiteral("0") }),
            qPrintable(m_devnet.errorText()));
        m_client = std::make_unique<SolvaneRpcClient>();
        m_client->setEndpoint(m_devnet.url());
    }

    void cleanupTestCase()
    {
        // The client is released before the node it talks to stops.
        m_client.reset();
        m_devnet.stop();
    }

    void init()
    {
        // Wipes the transfer password and encryption flag left by an earlier test, so each test
        // starts unencrypted and unlocked.
        QSettings().clear();
        m_tmp = std::make_unique<QTemporaryDir>();
        QVERIFY(m_tmp->isValid());
    }

    void cleanup() { m_tmp.reset(); }

    void firstStartCreatesTheEmptyStore()
    {
        // The folder does not exist yet; opening creates the missing parents and writes an empty
        // store with mode 0600.
        const QString store = storePath(QStringLiteral("not/yet/there"));
        auto engine = newEngine();
        QSignalSpy unlocked(engine.get(), &WalletEngine::walletUnlocked);
        QSignalSpy locked(engine.get(), &WalletEngine::walletLocked);
        QVERIFY2(engine->openWallet(store), qPrintable(engine->lastError()));

        const QString mismatch = engine_store::emptyStoreMismatch(engine_store::readFile(store));
        QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
        QCOMPARE(engine_store::modeOf(store), 0600);
        QVERIFY(engine->isLoaded());
        QVERIFY(!engine->isLocked());
        QCOMPARE(engine->walletPath(), store);
        QCOMPARE(engine->dataDir(), QFileInfo(store).absolutePath());
        QVERIFY(engine->listAccounts().isEmpty());
        QVERIFY(engine->lastError().isEmpty());
        // An unencrypted store opens unlocked, giving one walletUnlocked and no walletLocked, and
        // no .bak file appears because nothing was replaced.
        QCOMPARE(unlocked.count(), 1);
        QCOMPARE(locked.count(), 0);
        QVERIFY(QDir(engine->dataDir()).entryList({ QStringLiteral("*.bak") }, QDir::Files).isEmpty());
    }

    void unreadableStoreIsSetAsideAndRebuilt()
    {
        const QString store = storePath();
        QVERIFY(QDir().mkpath(QFileInfo(store).absolutePath()));
        // The store is not JSON; opening renames it into a corrupt backup and writes a new empty
        // store in its place, with no error reported.
        QVERIFY(engine_store::writeFile(store, "{not json"));
        auto engine = newEngine();
        QVERIFY2(engine->openWallet(store), qPrintable(engine->lastError()));

        const QDir dir = QFileInfo(store).absoluteDir();
        const QStringList backups = dir.entryList({ QStringLiteral("wallets.json.corrupt.*.bak") }, QDir::Files);
        QCOMPARE(backups.size(), 1);
        // The backup name holds a stamp of eight digits, T, six digits and Z between fixed parts;
        // its bytes are the old content and its mode is 0600.
        QVERIFY2(QRegularExpression(QStringLiteral("^wallets\\.json\\.corrupt\\.\\d{8}T\\d{6}Z\\.bak$"))
                     .match(backups.first())
                     .hasMatch(),
            qPrintable(backups.first()));
        QCOMPARE(engine_store::readFile(dir.filePath(backups.first())), QByteArray("{not json"));
        QCOMPARE(engine_store::modeOf(dir.filePath(backups.first())), 0600);
        const QString mismatch = engine_store::emptyStoreMismatch(engine_store::readFile(store));
        QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
        QVERIFY(engine->lastError().isEmpty());
    }

    void unreadableAddressBookDoesNotStopTheOpen()
    {
        const QString store = storePath();
        QVERIFY(QDir().mkpath(QFileInfo(store).absolutePath()));
        // A truncated address book beside an otherwise missing store.
        QVERIFY(engine_store::writeFile(QFileInfo(store).absolutePath() + QStringLiteral("/address_book.json"), "{"));
        auto engine = newEngine();
        QSignalSpy errors(engine.get(), &WalletEngine::error);
        QVERIFY(engine->openWallet(store));
        // The bad book is reported once through the error signal, yet open still succeeds and
        // lastError stays empty; the longer text, with the book's path, waits in storeNotice.
        QCOMPARE(errors.count(), 1);
        QCOMPARE(errors.first().first().toString(), QStringLiteral("Failed to load address book."));
        QVERIFY(engine->lastError().isEmpty());
        // Said when the window shows, with the start's other words on the store.
        const QString book = QFileInfo(store).absolutePath() + QStringLiteral("/address_book.json");
        QVERIFY2(engine->storeNotice().startsWith(QStringLiteral("The address book could not be read, so no contacts "
                                                                 "were loaded from it:\n")
                     + book + QStringLiteral("\n\nInvalid JSON: ")),
            qPrintable(engine->storeNotice()));
    }

    void missingInterpreterLeavesTheStoreAlone()
    {
        const QString store = storePath();
        QVERIFY(QDir().mkpath(QFileInfo(store).absolutePath()));
        QVERIFY(engine_store::writeFile(store, "{not json"));
        // PATH and the repo root point at the empty temporary directory so no interpreter can be
        // found through them.
        const QByteArray savedPath = qgetenv("PATH");
        qunsetenv("SOLVANE_WALLET_PYTHON");
        qputenv("SOLVANE_REPO_ROOT", m_tmp->path().toLocal8Bit());
        qputenv("PATH", m_tmp->path().toLocal8Bit());
        // A test binary built inside a source tree always finds that tree's own interpreter; there an
        // interpreter that cannot start stands in for a missing one (a failure without a recovery phrase).
        const bool insideTree = !SolvaneWalletBackend::findPythonInterpreter().isEmpty();
        const QString notAProgram = m_tmp->filePath(QStringLiteral("not-a-program"));
        // Inside a source tree the search still succeeds, so an executable file holding plain text
        // is named as the interpreter; starting it fails.
        if (insideTree) {
            QVERIFY(engine_store::writeFile(notAProgram, "not a program"));
            QVERIFY(QFile::setPermissions(notAProgram, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
            qputenv("SOLVANE_WALLET_PYTHON", notAProgram.toLocal8Bit());
        }
        auto engine = newEngine();
        // The environment is restored before any check, because a failing QVERIFY returns at once
        // and would leave every later test without its interpreter settings.
        const bool opened = engine->openWallet(store);
        qputenv("PATH", savedPath);
        qputenv("SOLVANE_REPO_ROOT", QByteArrayLiteral(SOLVANE_SOURCE_DIR));
        qputenv("SOLVANE_WALLET_PYTHON", QByteArrayLiteral(SOLVANE_PYTHON));

        QVERIFY(!opened);
        // Only a truly missing interpreter yields the full message with the store path; the
        // inside-tree case only needs some error text.
        if (!insideTree) {
            QCOMPARE(engine->lastError(),
                QStringLiteral("Bundled Python runtime was not found for the Solvane wallet backend.\n\n"
                               "The canonical wallets.json store exists at:\n%1\n\n"
                               "Reinstall the wallet package, or set SOLVANE_WALLET_PYTHON to a valid Python 3.10+ "
                               "interpreter.")
                    .arg(store));
        } else {
            QVERIFY(!engine->lastError().isEmpty());
        }
        QVERIFY(!engine->isLoaded());
        QVERIFY(engine->isLocked());
        // Unlike the unreadable-store case, no corrupt backup is made: the folder holds
        // wallets.json alone with its bytes unchanged, and the engine stays unloaded and locked.
        QCOMPARE(engine_store::readFile(store), QByteArray("{not json"));
        QCOMPARE(QDir(QFileInfo(store).absolutePath()).entryList(QDir::Files), QStringList({ "wallets.json" }));
    }

    // A writer killed while it wrote the store left a whole copy of its keys beside it; the next start clears it
    // away. Whatever merely bears such a name, and whatever a link points to, is left as it is.
    void openSweepsWhatAKilledWriterLeft_data()
    {
        QTest::addColumn<QString>("folder"); // "data", or "linked": where the file a linked store points to is
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("removed");
        // Only a regular file owned by the running user and named as a temporary of the store is
        // removed, whether it sits beside the link or beside the file the link points to; links,
        // folders, files of another owner and temporaries of other files stay.
        QTest::newRow("the bridge's temporary") << "data"
                                                << ".wallets.json.0123456789ab.tmp"
                                                << "file" << true;
        QTest::newRow("a backup's temporary") << "data"
                                              << ".wallets.json.bak.2026-01-01T00-00-00Z-2.0123456789ab.tmp"
                                              << "file" << true;
        QTest::newRow("the import's earlier temporary") << "data"
                                                        << ".wallets.json.tmp"
                                                        << "file" << true;
        QTest::newRow("beside the file a linked store points to") << "linked"
                                                                  << ".store.json.0123456789ab.tmp"
                                                                  << "file" << true;
        QTest::newRow("beside the link itself") << "data"
                                                << ".wallets.json.0123456789ab.tmp"
                                                << "file, store linked" << true;
        QTest::newRow("a link under such a name") << "data"
                                                  << ".wallets.json.0123456789ab.tmp"
                                                  << "link" << false;
        QTest::newRow("a folder under such a name") << "data"
                                                    << ".wallets.json.0123456789ab.tmp"
                                                    << "folder" << false;
        QTest::newRow("another user's file under such a name") << "data"
                                                               << ".wallets.json.0123456789ab.tmp"
                                                               << "other user" << false;
        QTest::newRow("another file's temporary") << "data"
                                                  << ".address_book.json.0123456789ab.tmp"
                                                  << "file" << false;
    }

    void openSweepsWhatAKilledWriterLeft()
    {
        QFETCH(QString, folder);
        QFETCH(QString, name);
        QFETCH(QString, kind);
        QFETCH(bool, removed);
        // Changing a file's owner works only as root, so that row is skipped otherwise.
        if (kind == QLatin1String("other user") && ::geteuid() != 0)
            QSKIP("planting a file of another user needs root");
        const QString store = storePath();
        const QString dataDir = QFileInfo(store).absolutePath();
        const QString linkedDir = m_tmp->filePath(QStringLiteral("linked"));
        QVERIFY(QDir().mkpath(dataDir) && QDir().mkpath(linkedDir));
        const QByteArray emptyStore = engine_store::emptyStore(QStringLiteral("2026-01-01T00:00:00Z"));
        // For these rows the store path is a symlink to linked/store.json, so the data folder
        // holds the link and the linked folder holds its target.
        if (folder == QLatin1String("linked") || kind == QLatin1String("file, store linked")) {
            QVERIFY(engine_store::writeFile(linkedDir + QStringLiteral("/store.json"), emptyStore));
            QVERIFY(QFile::link(linkedDir + QStringLiteral("/store.json"), store));
        } else {
            QVERIFY(engine_store::writeFile(store, emptyStore));
        }
        // Stands for a copy of the store that holds keys.
        const QByteArray keys("{\"wallets\": [{\"secret_key_hex\": \"00ff\"}]}\n");
        const QString planted = (folder == QLatin1String("linked") ? linkedDir : dataDir) + QLatin1Char('/') + name;
        // The key copy also sits at elsewhere.json, the target of the link row; it is checked
        // unchanged afterwards, so no row may reach through a link.
        const QString elsewhere = m_tmp->filePath(QStringLiteral("elsewhere.json"));
        QVERIFY(engine_store::writeFile(elsewhere, keys));
        if (kind == QLatin1String("link"))
            QVERIFY(QFile::link(elsewhere, planted));
        else if (kind == QLatin1String("folder"))
            QVERIFY(QDir().mkdir(planted));
        else
            QVERIFY(engine_store::writeFile(planted, keys));
        if (kind == QLatin1String("other user"))
            QVERIFY(::chown(QFile::encodeName(planted).constData(), 12345, 12345) == 0);

        auto engine = newEngine();
        QVERIFY2(engine->openWallet(store), qPrintable(engine->lastError()));

        const QFileInfo left(planted);
        // exists() follows links, so isSymLink() is added to count a planted link as still
        // present.
        QCOMPARE(left.exists() || left.isSymLink(), !removed);
        QCOMPARE(engine_store::readFile(elsewhere), keys);
        // A folder has no content to compare; every other kept entry must still hold the key copy.
        if (!removed && kind != QLatin1String("folder"))
            QCOMPARE(engine_store::readFile(planted), keys);
        // The sweep leaves the store itself, or the file its link points to, exactly as written.
        QCOMPARE(engine_store::readFile(store), emptyStore);
    }

    void accountsFollowTheBridge()
    {
        auto engine = newEngine();
        QVERIFY2(engine->openWallet(storePath()), qPrintable(engine->lastError()));
        QStringList events;
        connect(engine.get(), &WalletEngine::accountRemoved, this, [&](QString id) { events << "removed " + id; });
        connect(engine.get(), &WalletEngine::accountAdded, this,
            [&](WalletAccount account) { events << "added " + account.label; });
        connect(engine.get(), &WalletEngine::accountUpdated, this,
            [&](WalletAccount account) { events << "updated " + account.label; });

        // The returned account has an id, an address with the expected prefix and a public key,
        // but an empty secret key.
        const WalletAccount alice = engine->createAccount(QStringLiteral("Alice"), 4097);
        QVERIFY2(alice.address.startsWith(QLatin1String("slvn1")), qPrintable(engine->lastError()));
        QCOMPARE(alice.algId, 4097);
        QCOMPARE(alice.algName, QStringLiteral("dilithium3"));
        QVERIFY(!alice.publicKey.isEmpty());
        QVERIFY(alice.secretKey.isEmpty());
        QVERIFY(!alice.accountId.isEmpty());
        const WalletAccount bob = engine->createAccount(QStringLiteral("Bob"), 4097);
        QVERIFY(!bob.address.isEmpty());
        // The first account gets an update right after its add, the second only an add; both are
        // then tracked, one balance key each.
        QCOMPARE(events, QStringList({ "added Alice", "updated Alice", "added Bob" }));
        QCOMPARE(addressesOf(engine->listAccounts()), QStringList({ alice.address, bob.address }));
        QVERIFY(engine->balanceTracker()->isTracking());
        QCOMPARE(engine->getBalances().keys().size(), 2);

        events.clear();
        QVERIFY(engine->renameAccount(bob.accountId, QStringLiteral("Robert")));
        QCOMPARE(engine->getAccount(bob.accountId).label, QStringLiteral("Robert"));
        // Lookup by id is case-sensitive: the upper-cased id finds nothing and returns an account
        // with an empty id.
        QVERIFY(engine->getAccount(bob.accountId.toUpper()).accountId.isEmpty());
        const WalletAccount defaulted = engine->setDefaultAccount(bob.accountId);
        QVERIFY(defaulted.isDefault);
        QVERIFY(engine->getAccount(bob.accountId).isDefault);
        QVERIFY(!engine->getAccount(alice.accountId).isDefault);
        QVERIFY(engine->removeAccount(alice.accountId));
        // The exact signal order across rename, set-default and remove is pinned here, including
        // the updates for the account that is not being changed.
        QCOMPARE(events,
            QStringList({ "updated Alice", "updated Robert", "updated Alice", "updated Robert",
                "removed " + alice.accountId, "updated Robert" }));

        // Removing an id that is already gone fails and leaves error text.
        QVERIFY(!engine->removeAccount(alice.accountId));
        QVERIFY(!engine->lastError().isEmpty());

        // Another engine on the same store lists what the bridge kept, without account signals.
        auto reopened = newEngine();
        // The second engine reads only Bob back from the file, and opening emits no accountAdded.
        QSignalSpy added(reopened.get(), &WalletEngine::accountAdded);
        QVERIFY(reopened->openWallet(storePath()));
        QCOMPARE(addressesOf(reopened->listAccounts()), QStringList({ bob.address }));
        QCOMPARE(added.count(), 0);
    }

    // The key made on a pool thread, its reply taken back on the GUI thread: the same record and signals as
    // createAccount; a store locked in between lists nothing until it is unlocked again.
    void createInTwoSteps_data()
    {
        QTest::addColumn<bool>("lockedMeanwhile");
        QTest::newRow("store stays open") << false;
        QTest::newRow("store locked meanwhile") << true;
    }

    void createInTwoSteps()
    {
        QFETCH(bool, lockedMeanwhile);
        auto engine = newEngine();
        QVERIFY2(engine->openWallet(storePath()), qPrintable(engine->lastError()));
        QSignalSpy added(engine.get(), &WalletEngine::accountAdded);
        WalletEngine* raw = engine.get();
        QString error = QStringLiteral("untouched");
        // The bridge call runs on a pool thread and writes its error through the pointer;
        // waitForFinished returns before error is read, so the captured reference stays valid.
        QFuture<QJsonObject> job = QtConcurrent::run(
            [raw, &error] { return raw->createAccountOnBridge(QStringLiteral("Pooled"), 4098, &error); });
        job.waitForFinished();
        QCOMPARE(error, QString());
        if (lockedMeanwhile)
            engine->lockWallet();

        // The reply is turned into an account on the GUI thread, and alg id 4098 comes back with
        // the sphincs_shake_128s name. If the store was locked in between, the account is returned
        // but not listed, signalled or tracked until unlock.
        const WalletAccount created = engine->finishCreateAccount(job.result());
        QVERIFY(created.address.startsWith(QLatin1String("slvn1")));
        QCOMPARE(created.algName, QStringLiteral("sphincs_shake_128s"));
        QCOMPARE(
            addressesOf(engine->listAccounts()), lockedMeanwhile ? QStringList() : QStringList({ created.address }));
        QCOMPARE(added.count(), lockedMeanwhile ? 0 : 1);
        QCOMPARE(engine->balanceTracker()->isTracking(), !lockedMeanwhile);
        if (lockedMeanwhile) {
            QVERIFY(engine->unlockWallet(QString()));
            QCOMPARE(addressesOf(engine->listAccounts()), QStringList({ created.address }));
        }

        // A refusal gives its own text too, and nothing reaches the bridge.
        engine->lockWallet();
        // Locked, the bridge step fails with its own text, and finishing on the empty reply
        // returns an account with no address.
        const QJsonObject refused = engine->createAccountOnBridge(QStringLiteral("Late"), 4097, &error);
        QCOMPARE(error, QStringLiteral("Wallet store is locked."));
        QVERIFY(engine->finishCreateAccount(refused).address.isEmpty());
    }

    void unlockNeedsTheTransferPassword_data()
    {
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("unlocks");
        QTest::newRow("right") << QString::fromLatin1(kTransferPassword) << true;
        QTest::newRow("wrong") << "wrong horse battery" << false;
        QTest::newRow("empty") << QString() << false;
        // The password is not trimmed: the right one with one trailing space fails.
        QTest::newRow("trailing blank") << QString::fromLatin1(kTransferPassword) + QLatin1Char(' ') << false;
    }

    void unlockNeedsTheTransferPassword()
    {
        QFETCH(QString, password);
        QFETCH(bool, unlocks);
        QString address;
        {
            auto plain = newEngine();
            QVERIFY(plain->openWallet(storePath()));
            // The account is made while encryption is still off; the block ends that engine before
            // the settings change.
            address = plain->createAccount(QStringLiteral("Main"), 4097).address;
            QVERIFY(!address.isEmpty());
        }
        turnOnWalletEncryption();

        auto engine = newEngine();
        QSignalSpy locked(engine.get(), &WalletEngine::walletLocked);
        QSignalSpy unlocked(engine.get(), &WalletEngine::walletUnlocked);
        QVERIFY(engine->openWallet(storePath()));
        QVERIFY(engine->isLoaded());
        // With encryption on, open loads the store but leaves it locked: no accounts, no balance
        // tracking, one walletLocked and no walletUnlocked.
        QVERIFY(engine->isLocked());
        QVERIFY(engine->listAccounts().isEmpty());
        QVERIFY(!engine->balanceTracker()->isTracking());
        QCOMPARE(locked.count(), 1);
        QCOMPARE(unlocked.count(), 0);

        QCOMPARE(engine->unlockWallet(password), unlocks);
        QCOMPARE(engine->isLocked(), !unlocks);
        QCOMPARE(unlocked.count(), unlocks ? 1 : 0);
        if (!unlocks) {
            // A wrong, empty or padded password fails with this text and the list stays empty.
            QCOMPARE(engine->lastError(), QStringLiteral("Wallet password is incorrect."));
            QVERIFY(engine->listAccounts().isEmpty());
            return;
        }
        QCOMPARE(addressesOf(engine->listAccounts()), QStringList({ address }));
        QVERIFY(engine->balanceTracker()->isTracking());
        // Unlocking an already unlocked store returns true for any password and emits no second
        // walletUnlocked.
        QVERIFY(engine->unlockWallet(QStringLiteral("anything")));
        QCOMPARE(unlocked.count(), 1);

        engine->lockWallet();
        // One walletLocked came from opening and one from the first lockWallet; the second lock on
        // a locked store emits nothing, so the total is 2.
        engine->lockWallet();
        QCOMPARE(locked.count(), 2);
        QVERIFY(engine->listAccounts().isEmpty());
        QVERIFY(!engine->balanceTracker()->isTracking());

        // Without wallet encryption the lock takes no password at all.
        QSettings().setValue(QLatin1String(WalletSecuritySettings::kWalletEncryptionEnabledKey), false);
        // With the flag off, an empty password unlocks and the stored account is listed again.
        QVERIFY(engine->unlockWallet(QString()));
        QCOMPARE(addressesOf(engine->listAccounts()), QStringList({ address }));
    }

    void changePasswordNeedsLengthAndTheCurrentPassword()
    {
        WalletEngine engine(nullptr);
        // seven77 has 7 characters, one short of the minimum, and the failed change stores no
        // password.
        QVERIFY(!engine.changePassword(QString(), QStringLiteral("seven77")));
        QCOMPARE(engine.lastError(), QStringLiteral("Password must be at least 8 characters."));
        QVERIFY(!WalletSecuritySettings::hasTransferPassword());

        QVERIFY(engine.changePassword(QString(), QStringLiteral("first password")));
        QVERIFY(WalletSecuritySettings::verifyTransferPassword(QStringLiteral("first password")));
        // Once a password exists the current one must match; after a change only the new one
        // verifies.
        QVERIFY(!engine.changePassword(QStringLiteral("not the one"), QStringLiteral("second password")));
        QCOMPARE(engine.lastError(), QStringLiteral("Current password is incorrect."));
        QVERIFY(engine.changePassword(QStringLiteral("first password"), QStringLiteral("second password")));
        QVERIFY(WalletSecuritySettings::verifyTransferPassword(QStringLiteral("second password")));
        QVERIFY(!WalletSecuritySettings::verifyTransferPassword(QStringLiteral("first password")));
    }

    void importWhileLockedShowsTheAccountsAtUnlock()
    {
        QStringList imported;
        {
            auto source = newEngine();
            QVERIFY(source->openWallet(storePath(QStringLiteral("source"))));
            // The accounts go into a separate store under the source folder, which is then
            // imported.
            imported << source->createAccount(QStringLiteral("One"), 4097).address
                     << source->createAccount(QStringLiteral("Two"), 4097).address;
            QVERIFY(!imported.contains(QString()));
        }
        turnOnWalletEncryption();
        auto engine = newEngine();
        QVERIFY(engine->openWallet(storePath()));
        QVERIFY(engine->isLocked());
        QSignalSpy added(engine.get(), &WalletEngine::accountAdded);

        // Importing into a locked store succeeds, but nothing is listed, tracked or signalled
        // until unlock, after which both addresses appear in the order they were created.
        QVERIFY2(engine->importWalletsFile(storePath(QStringLiteral("source")), true), qPrintable(engine->lastError()));
        QVERIFY(engine->listAccounts().isEmpty());
        QVERIFY(!engine->balanceTracker()->isTracking());
        QCOMPARE(added.count(), 0);

        QVERIFY(engine->unlockWallet(QLatin1String(kTransferPassword)));
        QCOMPARE(addressesOf(engine->listAccounts()), imported);
    }

    void contactsAreCheckedByTheBridge()
    {
        auto engine = newEngine();
        QVERIFY(engine->openWallet(storePath()));
        const QString first = engine->createAccount(QStringLiteral("A"), 4097).address;
        const QString second = engine->createAccount(QStringLiteral("B"), 4097).address;
        QVERIFY(!first.isEmpty() && !second.isEmpty());
        // Right alphabet and length, wrong checksum: refused before any bridge process.
        const QString forged = mutatedLastCharacter(first);
        QSignalSpy added(engine.get(), &WalletEngine::contactAdded);
        QSignalSpy updated(engine.get(), &WalletEngine::contactUpdated);
        QSignalSpy removed(engine.get(), &WalletEngine::contactRemoved);

        // The forged address is refused with this text and no contactAdded is emitted.
        QVERIFY(!engine->addContact(QStringLiteral("Forged"), forged, QString()));
        QCOMPARE(engine->lastError(), QStringLiteral("Invalid Solvane address."));
        QCOMPARE(added.count(), 0);
        QVERIFY(engine->addContact(QStringLiteral("Friend"), first, QStringLiteral("lunch")));
        QCOMPARE(added.count(), 1);
        QCOMPARE(added.first().first().value<Contact>().address, first);
        QVERIFY(engine->updateContact(first, QStringLiteral("Old friend"), QString()));
        QCOMPARE(updated.count(), 1);
        const QByteArray book = engine_store::readFile(engine->dataDir() + QStringLiteral("/address_book.json"));
        // The update is on disk at once: the book file holds the address and the new label.
        QVERIFY2(book.contains(first.toUtf8()) && book.contains("Old friend"), book.constData());

        const QString csv = m_tmp->filePath(QStringLiteral("contacts.csv"));
        QVERIFY(engine_store::writeFile(csv,
            QStringLiteral("label,address,note,created_at\nSecond,%1,,\nForged,%2,,\n").arg(second, forged).toUtf8()));
        // One CSV row is valid and one has the forged address, giving 1 imported and 1 skipped;
        // with Friend that makes 2 contacts.
        const ContactImportResult result = engine->importContactsFile(csv, false);
        QVERIFY2(result.success, qPrintable(result.error));
        QCOMPARE(result.imported, 1);
        QCOMPARE(result.skipped, 1);
        QCOMPARE(engine->listContacts(QString()).size(), 2);
        // The search text matches the label Second regardless of case.
        QCOMPARE(engine->listContacts(QStringLiteral("SECOND")).size(), 1);

        QVERIFY(engine->removeContact(second));
        QCOMPARE(removed.count(), 1);
        const QString exported = m_tmp->filePath(QStringLiteral("out.csv"));
        const ContactExportResult written = engine->exportContactsFile(exported);
        QVERIFY(written.success);
        // After Second is removed only Friend is left to export.
        QCOMPARE(written.exported, 1);
    }

    void balancesAreRelayedFromTheNode()
    {
        auto engine = newEngine();
        QVERIFY(engine->openWallet(storePath()));
        const QString address = engine->createAccount(QStringLiteral("Funded"), 4097).address;
        QVERIFY(!address.isEmpty());
        QSignalSpy balances(engine.get(), &WalletEngine::balanceUpdated);
        QString error;
        // The devnet's dev.fund call credits the address with 2500000000; any failure comes back
        // as text in error.
        m_devnet.call(QStringLiteral("dev.fund"), QJsonArray { address, QStringLiteral("2500000000") }, &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        engine->refreshBalances();
        // Balances arrive by signal, so the test polls for up to 30 s; the first signal carries
        // the address and the funded amount, which getBalance then also returns.
        QTRY_VERIFY_WITH_TIMEOUT(!balances.isEmpty(), kBalanceWaitMs);
        QCOMPARE(balances.first().at(0).toString(), address);
        QCOMPARE(balances.first().at(1).value<Balance>().amount, quint64(2500000000));
        QCOMPARE(engine->getBalance(address).amount, quint64(2500000000));
    }

    void sendRunsFromAPoolThread()
    {
        auto engine = newEngine();
        QVERIFY(engine->openWallet(storePath()));
        const QString sender = engine->createAccount(QStringLiteral("Sender"), 4097).address;
        const QString recipient = engine->createAccount(QStringLiteral("Recipient"), 4097).address;
        QVERIFY(!sender.isEmpty() && !recipient.isEmpty());
        QString error;
        m_devnet.call(QStringLiteral("dev.fund"), QJsonArray { sender, QStringLiteral("5000000000") }, &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));

        const QJsonObject request { { QStringLiteral("from_address"), sender },
            { QStringLiteral("to_address"), recipient }, { QStringLiteral("amount"), QStringLiteral("1.000000000") },
            { QStringLiteral("gas_limit"), 21000 }, { QStringLiteral("max_fee"), 1 } };
        WalletEngine* shared = engine.get();
        // The request is captured by value because the lambda runs on a pool thread;
        // QTRY_VERIFY_WITH_TIMEOUT keeps processing events while it polls for up to 180 s.
        QFuture<QJsonObject> job = QtConcurrent::run([shared, request] { return shared->submitTransaction(request); });
        QTRY_VERIFY_WITH_TIMEOUT(job.isFinished(), kBridgeWaitMs);
        const QJsonObject result = job.result();
        // A successful submission returns a tx_hash starting with 0x and leaves lastError empty.
        QVERIFY2(result.value(QStringLiteral("tx_hash")).toString().startsWith(QLatin1String("0x")),
            qPrintable(engine->lastError()));
        QVERIFY(engine->lastError().isEmpty());

        // A refusal by the node comes back as an empty result and the bridge's text.
        QJsonObject tooMuch = request;
        // Same sender, recipient, gas limit and fee; only the amount changes.
        tooMuch.insert(QStringLiteral("amount"), QStringLiteral("1000.000000000"));
        job = QtConcurrent::run([shared, tooMuch] { return shared->submitTransaction(tooMuch); });
        QTRY_VERIFY_WITH_TIMEOUT(job.isFinished(), kBridgeWaitMs);
        QVERIFY(job.result().isEmpty());
        QVERIFY(!engine->lastError().isEmpty());
    }
};

SOLVANE_TEST(TestWalletEngine)
#include "TestWalletEngine.moc"
