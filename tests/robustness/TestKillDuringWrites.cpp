#include "DevnetProcess.h"
#include "Robustness.h"
#include "SqliteShell.h"
#include "TestRegistry.h"
#include "WriteScript.h"

#include "app/DataDirLock.h"
#include "wallet/AddressBook.h"
#include "wallet/EncryptedKeystore.h"
#include "wallet/WalletEngine.h"
#include "wallet/WalletImporter.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <csignal>
#include <functional>
#include <limits>
#include <sys/stat.h>
#include <sys/types.h>

namespace {
const int kStartWaitMs = 30000;

// One run of a process that the test kills: its output so far and the steps it acknowledged.
struct KilledRun {
    QStringList lines;
    int lastAck = -1;
    QString failure;
};

KilledRun readRun(const QByteArray& output)
{
    KilledRun run;
    const QString out = QString::fromUtf8(output);
    for (const QString& line : out.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        run.lines << line;
        if (line.startsWith(QLatin1String("ack ")))
            run.lastAck = line.mid(4).toInt();
        else if (line.startsWith(QLatin1String("failed ")))
            run.failure = line.mid(7);
    }
    return run;
}

void killNow(QProcess& process)
{
    if (process.state() != QProcess::NotRunning)
        ::kill(pid_t(process.processId()), SIGKILL);
    process.waitForFinished(kStartWaitMs);
}

QJsonDocument strictJson(const QString& path, QString* error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("%1 cannot be read").arg(path);
        return {};
    }
    QJsonParseError parse;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &parse);
    if (parse.error != QJsonParseError::NoError || !document.isObject())
        *error = QStringLiteral("%1 does not parse: %2").arg(QFileInfo(path).fileName(), parse.errorString());
    return document;
}

// Files of the data directory that hold keys and are neither the store nor a backup the wallet keeps: what a
// writer killed half-way can have left. Each is named with its inode and change time, so that a file of the same
// name made afresh by a later write counts as another file.
QStringList keyLeftovers(const QString& dataDir, const QString& storeName = QStringLiteral("wallets.json"))
{
    QStringList found;
    const QFileInfoList entries = QDir(dataDir).entryInfoList(QDir::Files | QDir::Hidden | QDir::System);
    for (const QFileInfo& entry : entries) {
        if (entry.fileName() == storeName || entry.fileName().startsWith(storeName + QStringLiteral(".bak.")))
            continue;
        QFile file(entry.filePath());
        if (!file.open(QIODevice::ReadOnly) || !file.readAll().contains("secret_key_hex"))
            continue;
        struct stat st {
        };
        if (::lstat(QFile::encodeName(entry.filePath()).constData(), &st) == 0)
            found << QStringLiteral("%1 (inode %2, changed %3.%4)")
                         .arg(entry.fileName())
                         .arg(quint64(st.st_ino))
                         .arg(qint64(st.st_ctim.tv_sec))
                         .arg(qint64(st.st_ctim.tv_nsec), 9, 10, QLatin1Char('0'));
    }
    return found;
}

// The temporary files a keystore writer killed half-way left beside the keystore (each a whole keystore, perhaps
// under an older password), named with their inodes as keyLeftovers names its files.
QStringList keystoreTemporaries(const QString& dataDir)
{
    QStringList found;
    for (const QString& name :
        QDir(dataDir).entryList({ QStringLiteral(".keystore.json.*.tmp") }, QDir::Files | QDir::Hidden)) {
        struct stat st {
        };
        if (::lstat(QFile::encodeName(QDir(dataDir).filePath(name)).constData(), &st) == 0)
            found << QStringLiteral("%1 (inode %2)").arg(name).arg(quint64(st.st_ino));
    }
    return found;
}

// Files beside the wallet's own that hold no keys (the address book's and the database's): only counted.
int otherLeftovers(const QString& dataDir)
{
    static const QSet<QString> kOwn { QStringLiteral("address_book.json"), QStringLiteral("wallet.db"),
        QStringLiteral("wallet.db-journal"), QStringLiteral("wallets.json"), QStringLiteral("wallets.json.lock"),
        QFileInfo(DataDirLock::lockFilePath(dataDir)).fileName() };
    int count = 0;
    for (const QFileInfo& entry : QDir(dataDir).entryInfoList(QDir::Files | QDir::Hidden | QDir::System))
        count += kOwn.contains(entry.fileName()) || entry.fileName().startsWith(QLatin1String("wallets.json.")) ? 0 : 1;
    return count;
}

// What changes the moment a writer makes a new backup: the names of the store's backups, or the file that the
// keystore's backup name stands for.
QString backupState(const QString& mode, const QString& dataDir)
{
    if (mode == QLatin1String("keystore")) {
        // A keystore missing from its path counts as a change too: the kill then falls in that very moment.
        struct stat st {
        };
        const QByteArray backup = QFile::encodeName(dataDir + QStringLiteral("/keystore.json.backup"));
        const QByteArray keystore = QFile::encodeName(dataDir + QStringLiteral("/keystore.json"));
        if (::lstat(keystore.constData(), &st) != 0)
            return QStringLiteral("no keystore");
        return ::lstat(backup.constData(), &st) == 0 ? QString::number(quint64(st.st_ino)) : QString();
    }
    return QDir(dataDir).entryList({ QStringLiteral("wallets.json.bak.*") }, QDir::Files).join(QLatin1Char('/'));
}

QStringList backups(const QString& dataDir)
{
    QStringList found;
    for (const QString& name : QDir(dataDir).entryList({ QStringLiteral("wallets.json.bak.*") }, QDir::Files))
        found << QDir(dataDir).filePath(name);
    return found;
}

QJsonArray accounts(int count)
{
    QJsonArray list;
    for (int i = 0; i < count; ++i)
        list.append(WriteScript::storeAccount(i));
    return list;
}

bool writeJson(const QString& path, const QJsonObject& object)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(QJsonDocument(object).toJson()) > 0;
}

void registerAccountKeys(int count, int from = 0)
{
    for (int i = from; i < count; ++i)
        Robustness::registerSecret("key", QByteArray::fromHex(WriteScript::storeSecretHex(i).toLatin1()));
}
} // namespace

// kill -9 of the wallet's writers (the address book, the activity database, the File-menu import of the store)
// and of the wallet bridge while it rewrites the store, at random moments. After every kill each file parses
// and holds the state before or after the interrupted step, every acknowledged step is in it, and whatever the
// killed writer left beside the files is gone once the next write has been made.
class TestKillDuringWrites : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_tmp;
    QString m_dataDir;
    QString m_scratch;
    // Where the store's file is: the data directory, or the folder a link there points into.
    QString m_storeFolder;
    QString m_storeName;
    quint32 m_seed = 0;

    // Which of the states after `acked` and after `acked + 1` steps the files hold: that count, or -1 with
    // *error telling what the files hold instead.
    int stepsInFiles(const QString& mode, int acked, QString* error)
    {
        if (mode == QLatin1String("book")) {
            const QString path = m_dataDir + QStringLiteral("/address_book.json");
            QMap<QString, QString> found;
            if (QFileInfo::exists(path)) {
                strictJson(path, error);
                if (!error->isEmpty())
                    return -1;
                QList<Contact> contacts;
                QString readError;
                if (!AddressBook::readContactsFile(path, &contacts, &readError)) {
                    *error = readError;
                    return -1;
                }
                for (const Contact& contact : contacts)
                    found.insert(contact.address, contact.label + QLatin1Char('|') + contact.note);
            }
            for (int n : { acked, acked + 1 }) {
                if (found == WriteScript::bookAfter(n))
                    return n;
            }
            *error = QStringLiteral("the address book holds %1 contacts, neither the state after step %2 nor after %3")
                         .arg(found.size())
                         .arg(acked)
                         .arg(acked + 1);
            return -1;
        }
        if (mode == QLatin1String("db")) {
            const QString path = m_dataDir + QStringLiteral("/wallet.db");
            const QString report = SqliteShell::integrityReport(path).trimmed();
            if (report != QLatin1String("ok")) {
                *error = QStringLiteral("integrity and foreign-key checks: ") + report;
                return -1;
            }
            const QString out = SqliteShell::run(path,
                QStringLiteral("SELECT 'tx ' || txid || ' ' || state FROM wallet_tx; "
                               "SELECT 'entry ' || txid || ' ' || type || ' ' || delta FROM wallet_ledger_entry;"),
                error);
            if (out.isNull())
                return -1;
            QStringList lines = out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
            lines.sort();
            for (int n : { acked, acked + 1 }) {
                if (lines == WriteScript::dbAfter(n))
                    return n;
            }
            *error = QStringLiteral("the database holds %1 lines, neither the state after step %2 nor after %3:\n%4")
                         .arg(lines.size())
                         .arg(acked)
                         .arg(acked + 1)
                         .arg(lines.mid(qMax(0, lines.size() - 6)).join(QLatin1Char('\n')));
            return -1;
        }
        if (mode == QLatin1String("keystore")) {
            // Whichever version the file holds opens with that version's password to that version's payload.
            const QString path = m_dataDir + QStringLiteral("/keystore.json");
            EncryptedKeystore keystore;
            if (!keystore.load(path)) {
                *error = QFileInfo::exists(path) ? QStringLiteral("the keystore does not load")
                                                 : QStringLiteral("there is no keystore at its path");
                return -1;
            }
            for (int n : { acked, acked + 1 }) {
                QByteArray payload;
                if (keystore.unlock(WriteScript::keystorePassword(n), payload)
                    && payload == WriteScript::keystorePayload(n))
                    return n;
            }
            *error = QStringLiteral("the keystore opens with the password of neither step %1 nor step %2")
                         .arg(acked)
                         .arg(acked + 1);
            return -1;
        }
        // The store, written by the File-menu import ("import") or by the bridge ("bridge").
        const QJsonObject store = strictJson(m_dataDir + QStringLiteral("/wallets.json"), error).object();
        if (!error->isEmpty())
            return -1;
        const QJsonArray wallets = store.value(QStringLiteral("wallets")).toArray();
        for (const QString& backup : backups(m_dataDir)) {
            const QJsonArray held = strictJson(backup, error).object().value(QStringLiteral("wallets")).toArray();
            if (!error->isEmpty())
                return -1;
            if (mode == QLatin1String("import") && held != accounts(held.size())) {
                *error = QStringLiteral("%1 holds other accounts than the store had").arg(backup);
                return -1;
            }
        }
        for (int n : { acked, acked + 1 }) {
            if (mode == QLatin1String("import") && wallets == accounts(n))
                return n;
            if (mode == QLatin1String("bridge")) {
                QJsonArray expected = accounts(WriteScript::kRenamedAccounts);
                const QStringList labels = WriteScript::labelsAfterRenames(n);
                for (int j = 0; j < expected.size(); ++j) {
                    QJsonObject account = expected.at(j).toObject();
                    account.insert(QStringLiteral("label"), labels.at(j));
                    expected.replace(j, account);
                }
                if (wallets == expected)
                    return n;
            }
        }
        *error = QStringLiteral("the store holds %1 accounts, neither the state after step %2 nor after %3")
                     .arg(wallets.size())
                     .arg(acked)
                     .arg(acked + 1);
        return -1;
    }

    // Runs the bridge on one rename and kills it after `killAfterUs` microseconds (never when negative).
    KilledRun runBridge(int step, qint64 killAfterUs)
    {
        return runBridgeOp(QStringLiteral("rename_wallet"),
            { { QStringLiteral("wallet_id"),
                  WriteScript::storeAccount(step % WriteScript::kRenamedAccounts).value(QStringLiteral("wallet_id")) },
                { QStringLiteral("label"), QStringLiteral("Name %1").arg(step) } },
            step, killAfterUs);
    }

    // Runs the bridge on one operation of the store in the data directory; `step` is acknowledged when it
    // answers success.
    // With `killWhen`, the kill falls the moment it holds (or the bridge ends first) instead.
    KilledRun runBridgeOp(
        const QString& op, QJsonObject args, int step, qint64 killAfterUs, const std::function<bool()>& killWhen = {})
    {
        QProcess bridge;
        QProcessEnvironment env = DevnetProcess::pythonEnvironment();
        bridge.setProcessEnvironment(env);
        bridge.start(DevnetProcess::python(), { QStringLiteral("-m"), QStringLiteral("solvane.qt_wallet_bridge") });
        KilledRun run;
        if (!bridge.waitForStarted(kStartWaitMs)) {
            run.failure = bridge.errorString();
            return run;
        }
        args.insert(QStringLiteral("wallet_file"), m_dataDir + QStringLiteral("/wallets.json"));
        const QJsonObject request { { QStringLiteral("op"), op }, { QStringLiteral("args"), args } };
        bridge.write(QJsonDocument(request).toJson(QJsonDocument::Compact));
        // Handed to the pipe now: the sleep below runs no event loop that would do it later.
        bridge.waitForBytesWritten(kStartWaitMs);
        bridge.closeWriteChannel();
        if (killWhen) {
            QDeadlineTimer limit(kStartWaitMs);
            while (!killWhen() && !limit.hasExpired() && !bridge.waitForFinished(0)) { }
            killNow(bridge);
        } else if (killAfterUs >= 0) {
            QThread::usleep(static_cast<unsigned long>(killAfterUs));
            killNow(bridge);
        } else {
            bridge.waitForFinished(kStartWaitMs);
        }
        const QJsonObject reply = QJsonDocument::fromJson(bridge.readAllStandardOutput()).object();
        if (reply.value(QStringLiteral("ok")).toBool())
            run.lastAck = step;
        else if (killAfterUs < 0)
            run.failure = QString::fromUtf8(QJsonDocument(reply).toJson(QJsonDocument::Compact))
                + QString::fromUtf8(bridge.readAllStandardError());
        return run;
    }

    // A file of keys that a kill left must be gone once a later run has acknowledged a write: empty, or the
    // file that outlived it.
    QString keysLeftBehind(const QStringList& before, const KilledRun& run)
    {
        if (run.lastAck < 0)
            return QString();
        const QStringList now = keyLeftovers(m_storeFolder, m_storeName);
        for (const QString& name : before) {
            if (now.contains(name))
                return QStringLiteral("%1 outlived the next write").arg(name);
        }
        return QString();
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_tmp.isValid());
        m_seed = Robustness::seed();
    }

    void init()
    {
        m_dataDir = m_tmp.filePath(
            QStringLiteral("data-%1").arg(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('-')));
        m_scratch = m_dataDir + QStringLiteral("-scratch");
        m_storeFolder = m_dataDir;
        m_storeName = QStringLiteral("wallets.json");
        QVERIFY(QDir().mkpath(m_dataDir));
        QVERIFY(QDir().mkpath(m_scratch));
    }

    void writerKilled_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<int>("maxDelayUs"); // 0: killed the moment a new backup appears
        QTest::addColumn<int>("accounts"); // in the store before the first step
        QTest::addColumn<int>("shortKills");
        QTest::addColumn<int>("longKills");
        QTest::newRow("address book") << "book" << 40000 << 0 << 12 << 250;
        QTest::newRow("activity database") << "db" << 40000 << 0 << 12 << 250;
        QTest::newRow("File-menu import of the store") << "import" << 40000 << 0 << 12 << 250;
        // A store big enough that its backup takes a while to write, so the kill lands in the middle of it.
        QTest::newRow("File-menu import, killed while it backs the store up") << "import" << 0 << 5000 << 3 << 20;
        // A save spends most of its time deriving the key, so the kills spread over a whole save.
        QTest::newRow("encrypted keystore") << "keystore" << 400000 << 0 << 12 << 250;
        // The moment between the backup and the new file, in which no keystore may be missing at its path.
        QTest::newRow("encrypted keystore, killed as it keeps its backup") << "keystore" << 0 << 0 << 12 << 100;
    }

    void writerKilled()
    {
        QFETCH(QString, mode);
        QFETCH(int, maxDelayUs);
        QFETCH(int, accounts);
        QFETCH(int, shortKills);
        QFETCH(int, longKills);
        QRandomGenerator random(m_seed ^ qHash(QString::fromLatin1(QTest::currentDataTag())));
        const int kills = Robustness::cases(shortKills, longKills);
        if (mode == QLatin1String("import")) {
            QJsonObject store = WriteScript::emptyStore();
            store.insert(QStringLiteral("wallets"), ::accounts(accounts));
            QVERIFY(writeJson(m_dataDir + QStringLiteral("/wallets.json"), store));
        } else if (mode == QLatin1String("keystore")) {
            QVERIFY(EncryptedKeystore::create(m_dataDir + QStringLiteral("/keystore.json"),
                WriteScript::keystorePayload(0), WriteScript::keystorePassword(0)));
        }

        int applied = accounts;
        int acknowledged = 0;
        if (mode == QLatin1String("import"))
            registerAccountKeys(accounts);
        for (int kill = 0; kill < kills; ++kill) {
            const QStringList before = keyLeftovers(m_dataDir);
            const QStringList temporariesBefore = keystoreTemporaries(m_dataDir);
            QProcess writer;
            writer.start(
                QStringLiteral(SOLVANE_ROBUSTNESS_WRITER), { mode, m_dataDir, m_scratch, QString::number(applied) });
            QVERIFY2(writer.waitForStarted(kStartWaitMs), qPrintable(writer.errorString()));
            // Every other kill falls after the first step is acknowledged, so that a slow machine still sees
            // writes go through; the others may fall anywhere, in the first step's write too.
            const QByteArray awaited = kill % 2 == 1 ? QByteArrayLiteral("ack ") : QByteArrayLiteral("ready");
            QByteArray output;
            QDeadlineTimer ready(kStartWaitMs);
            while (!output.contains(awaited) && writer.state() == QProcess::Running && !ready.hasExpired()) {
                writer.waitForReadyRead(100);
                output += writer.readAllStandardOutput();
            }
            if (maxDelayUs > 0) {
                QThread::usleep(random.bounded(maxDelayUs));
            } else {
                const QString known = backupState(mode, m_dataDir);
                QDeadlineTimer appeared(kStartWaitMs);
                while (backupState(mode, m_dataDir) == known && !appeared.hasExpired()
                    && writer.state() == QProcess::Running) { }
                QVERIFY2(backupState(mode, m_dataDir) != known, "the writer made no backup to be killed in");
            }
            killNow(writer);
            const KilledRun run = readRun(output + writer.readAllStandardOutput());
            if (mode == QLatin1String("import"))
                registerAccountKeys(qMax(applied, run.lastAck + 1) + 1, applied);
            QVERIFY2(run.failure.isEmpty(), qPrintable(QStringLiteral("kill %1: %2").arg(kill).arg(run.failure)));
            QVERIFY2(run.lines.value(0) == QLatin1String("ready"),
                qPrintable(
                    QStringLiteral("kill %1: the writer said %2").arg(kill).arg(run.lines.join(QLatin1Char('/')))));
            const int acked = run.lastAck >= 0 ? run.lastAck + 1 : applied;
            acknowledged += run.lastAck >= 0 ? run.lastAck + 1 - applied : 0;
            QString error;
            const int found = stepsInFiles(mode, acked, &error);
            QVERIFY2(
                found >= 0, qPrintable(QStringLiteral("kill %1 after step %2: %3").arg(kill).arg(acked).arg(error)));
            const QString left = keysLeftBehind(before, run);
            QVERIFY2(left.isEmpty(), qPrintable(QStringLiteral("kill %1: %2").arg(kill).arg(left)));
            // The keystore was loaded just now to look at it, which clears the version a killed write kept.
            if (mode == QLatin1String("keystore")) {
                const QFileInfo kept(m_dataDir + QStringLiteral("/keystore.json.backup"));
                QVERIFY2(!kept.exists() && !kept.isSymLink(),
                    qPrintable(QStringLiteral("kill %1: the keystore's backup outlived the next load").arg(kill)));
                QCOMPARE(keystoreTemporaries(m_dataDir), QStringList());
            }
            // The writer loaded the keystore before its first save, which clears what the last kill left.
            if (run.lastAck >= 0) {
                const QStringList temporariesNow = keystoreTemporaries(m_dataDir);
                for (const QString& temporary : temporariesBefore)
                    QVERIFY2(!temporariesNow.contains(temporary),
                        qPrintable(QStringLiteral("kill %1: %2 outlived the next save").arg(kill).arg(temporary)));
            }
            applied = found;
        }
        Robustness::report(QStringLiteral("%1: %2 kills, %3 steps acknowledged, %4 in the files, %5 other files left "
                                          "beside them")
                               .arg(QString::fromLatin1(QTest::currentDataTag()))
                               .arg(kills)
                               .arg(acknowledged)
                               .arg(applied)
                               .arg(otherLeftovers(m_dataDir)));
    }

    // What the File-menu import clears away before it writes: the temporaries that a killed writer of the store
    // left under the writers' own names, and nothing else.
    void staleTemporariesGoAtTheNextImport_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("removed");
        QTest::newRow("the bridge's store temporary") << ".wallets.json.0123456789ab.tmp"
                                                      << "file" << true;
        QTest::newRow("a backup's temporary") << ".wallets.json.bak.2026-01-01T00-00-00Z.0123456789ab.tmp"
                                              << "file" << true;
        QTest::newRow("a second backup's temporary") << ".wallets.json.bak.2026-01-01T00-00-00Z-2.0123456789ab.tmp"
                                                     << "file" << true;
        QTest::newRow("a link under such a name") << ".wallets.json.0123456789ab.tmp"
                                                  << "link" << false;
        QTest::newRow("a folder under such a name") << ".wallets.json.0123456789ab.tmp"
                                                    << "folder" << false;
        QTest::newRow("a copy the user made") << "wallets.json.backup"
                                              << "file" << false;
        QTest::newRow("another file's temporary") << ".other.json.0123456789ab.tmp"
                                                  << "file" << false;
        QTest::newRow("a token of another form") << ".wallets.json.0123456789AB.tmp"
                                                 << "file" << false;
    }

    void staleTemporariesGoAtTheNextImport()
    {
        QFETCH(QString, name);
        QFETCH(QString, kind);
        QFETCH(bool, removed);
        const QString store = m_dataDir + QStringLiteral("/wallets.json");
        const QString source = m_scratch + QStringLiteral("/source.json");
        const QString obstacle = m_dataDir + QLatin1Char('/') + name;
        const QString elsewhere = m_scratch + QStringLiteral("/elsewhere.json");
        QVERIFY(writeJson(store, WriteScript::emptyStore()));
        QVERIFY(writeJson(source, WriteScript::importSource(0)));
        QVERIFY(writeJson(elsewhere, WriteScript::importSource(1)));
        registerAccountKeys(2);
        if (kind == QLatin1String("file"))
            QVERIFY(writeJson(obstacle, WriteScript::importSource(1)));
        else if (kind == QLatin1String("link"))
            QVERIFY(QFile::link(elsewhere, obstacle));
        else
            QVERIFY(QDir().mkdir(obstacle));

        const WalletImportResult result = WalletImporter().importWallets(source, store, WalletImporter::Merge);
        QVERIFY2(result.success, qPrintable(result.error));
        QFileInfo left(obstacle);
        QCOMPARE(left.exists() || left.isSymLink(), !removed);
        QString error;
        QCOMPARE(strictJson(elsewhere, &error).object(), WriteScript::importSource(1));
    }

    // Killed the moment its temporary beside the store holds the keys, a bridge leaves a whole copy of the store's keys
    // there; the next start of the wallet clears it away, and the store holds the state before or after the write.
    void startClearsWhatAKilledBridgeLeft()
    {
        registerAccountKeys(WriteScript::kRenamedAccounts);
        QJsonObject store = WriteScript::emptyStore();
        store.insert(QStringLiteral("wallets"), accounts(WriteScript::kRenamedAccounts));
        const QString storePath = m_dataDir + QStringLiteral("/wallets.json");
        QVERIFY(writeJson(storePath, store));
        const auto temporaryHoldsKeys = [this] { return !keyLeftovers(m_dataDir).isEmpty(); };
        // The kill may come after the rename all the same; a few tries give one that comes before it.
        const int kTries = 20;
        int applied = 0;
        QStringList left;
        for (int tries = 0; tries < kTries && left.isEmpty(); ++tries) {
            const KilledRun run = runBridgeOp(QStringLiteral("rename_wallet"),
                { { QStringLiteral("wallet_id"),
                      WriteScript::storeAccount(applied % WriteScript::kRenamedAccounts)
                          .value(QStringLiteral("wallet_id")) },
                    { QStringLiteral("label"), QStringLiteral("Name %1").arg(applied) } },
                applied, 0, temporaryHoldsKeys);
            QString error;
            applied = stepsInFiles(QStringLiteral("bridge"), run.lastAck >= 0 ? run.lastAck + 1 : applied, &error);
            QVERIFY2(applied >= 0, qPrintable(error));
            left = keyLeftovers(m_dataDir);
        }
        QVERIFY2(!left.isEmpty(), "no kill fell before the bridge's rename");

        qputenv("SOLVANE_REPO_ROOT", QByteArrayLiteral(SOLVANE_SOURCE_DIR));
        qputenv("SOLVANE_WALLET_PYTHON", QByteArrayLiteral(SOLVANE_PYTHON));
        WalletEngine engine(nullptr);
        QVERIFY2(engine.openWallet(storePath), qPrintable(engine.lastError()));
        QCOMPARE(keyLeftovers(m_dataDir), QStringList());
        QString error;
        QCOMPARE(stepsInFiles(QStringLiteral("bridge"), applied, &error), applied);
    }

    void bridgeKilledDuringStoreWrites_data()
    {
        QTest::addColumn<bool>("linked");
        QTest::newRow("the store in the data directory") << false;
        // The writes land beside the file the link points to, and the link stays.
        QTest::newRow("the store behind a link") << true;
    }

    void bridgeKilledDuringStoreWrites()
    {
        QFETCH(bool, linked);
        QRandomGenerator random(m_seed ^ 0xb1d9e);
        registerAccountKeys(WriteScript::kRenamedAccounts);
        QJsonObject store = WriteScript::emptyStore();
        store.insert(QStringLiteral("wallets"), accounts(WriteScript::kRenamedAccounts));
        const QString link = m_dataDir + QStringLiteral("/wallets.json");
        if (linked) {
            m_storeFolder = m_scratch + QStringLiteral("/linked");
            m_storeName = QStringLiteral("store.json");
            QVERIFY(QDir().mkpath(m_storeFolder));
            QVERIFY(QFile::link(m_storeFolder + QLatin1Char('/') + m_storeName, link));
        }
        QVERIFY(writeJson(m_storeFolder + QLatin1Char('/') + m_storeName, store));

        // A few whole renames first, to learn how long a bridge run takes here.
        qint64 runUs = std::numeric_limits<qint64>::max();
        for (int step = 0; step < 3; ++step) {
            QElapsedTimer clock;
            clock.start();
            const KilledRun whole = runBridge(step, -1);
            runUs = qMin(runUs, clock.nsecsElapsed() / 1000);
            QVERIFY2(whole.failure.isEmpty() && whole.lastAck == step, qPrintable(whole.failure));
        }

        const int kills = Robustness::cases(12, 250);
        int applied = 3;
        int acknowledged = 3;
        for (int kill = 0; kill < kills; ++kill) {
            const QStringList before = keyLeftovers(m_dataDir);
            // The store is written at the end of a run, so most kills fall in its second half.
            const KilledRun run = runBridge(applied, runUs / 3 + qint64(random.bounded(quint64(runUs))));
            const int acked = run.lastAck >= 0 ? run.lastAck + 1 : applied;
            acknowledged += run.lastAck >= 0 ? 1 : 0;
            QString error;
            const int found = stepsInFiles(QStringLiteral("bridge"), acked, &error);
            QVERIFY2(
                found >= 0, qPrintable(QStringLiteral("kill %1 after step %2: %3").arg(kill).arg(acked).arg(error)));
            const QString left = keysLeftBehind(before, run);
            QVERIFY2(left.isEmpty(), qPrintable(QStringLiteral("kill %1: %2").arg(kill).arg(left)));
            applied = found;
        }
        // A last whole write clears whatever the last kill left.
        const KilledRun last = runBridge(applied, -1);
        QVERIFY2(last.failure.isEmpty(), qPrintable(last.failure));
        QCOMPARE(keyLeftovers(m_storeFolder, m_storeName), QStringList());
        QCOMPARE(keyLeftovers(m_dataDir), QStringList());
        if (linked)
            QCOMPARE(QFileInfo(link).symLinkTarget(), m_storeFolder + QLatin1Char('/') + m_storeName);
        Robustness::report(QStringLiteral("bridge%1: %2 kills, %3 renames acknowledged, %4 in the store")
                               .arg(linked ? QStringLiteral(", store behind a link") : QString())
                               .arg(kills)
                               .arg(acknowledged)
                               .arg(applied + 1));
    }

    // A secret export killed at any moment leaves no copy of the key in the user's folder once the wallet
    // has started again: a finished backup, or nothing.
    void bridgeKilledDuringSecretExports()
    {
        QRandomGenerator random(m_seed ^ 0x5ec2e7);
        registerAccountKeys(WriteScript::kRenamedAccounts);
        QJsonObject store = WriteScript::emptyStore();
        store.insert(QStringLiteral("wallets"), accounts(WriteScript::kRenamedAccounts));
        QVERIFY(writeJson(m_dataDir + QStringLiteral("/wallets.json"), store));
        const QString exports = m_scratch + QStringLiteral("/exports");
        QVERIFY(QDir().mkpath(exports));
        const auto temporaryAppeared = [&exports] {
            return !QDir(exports).entryList({ QStringLiteral(".*.tmp") }, QDir::Files | QDir::Hidden).isEmpty();
        };
        const auto exportTo = [&](int step, qint64 killAfterUs, bool atTheTemporary = false) {
            return runBridgeOp(QStringLiteral("export_secret"),
                { { QStringLiteral("wallet_id"),
                      WriteScript::storeAccount(step % WriteScript::kRenamedAccounts)
                          .value(QStringLiteral("wallet_id")) },
                    { QStringLiteral("destination"), exports + QStringLiteral("/backup-%1.json").arg(step) } },
                step, killAfterUs, atTheTemporary ? std::function<bool()>(temporaryAppeared) : std::function<bool()>());
        };

        qint64 runUs = std::numeric_limits<qint64>::max();
        for (int step = 0; step < 3; ++step) {
            QElapsedTimer clock;
            clock.start();
            const KilledRun whole = exportTo(step, -1);
            runUs = qMin(runUs, clock.nsecsElapsed() / 1000);
            QVERIFY2(whole.failure.isEmpty() && whole.lastAck == step, qPrintable(whole.failure));
        }
        const int kills = Robustness::cases(12, 250);
        int leftByKills = 0;
        int finished = 3;
        for (int kill = 0; kill < kills; ++kill) {
            const int step = 3 + kill;
            // Every other kill falls the moment the temporary file of the key appears, the others anywhere.
            const KilledRun run = exportTo(step, runUs / 3 + qint64(random.bounded(quint64(runUs))), kill % 2 == 0);
            finished += run.lastAck == step ? 1 : 0;
            for (const QString& name : QDir(exports).entryList(QDir::Files | QDir::Hidden))
                leftByKills += name.endsWith(QLatin1String(".tmp")) ? 1 : 0;
            // The next start.
            const KilledRun start = runBridgeOp(QStringLiteral("init_store"), {}, step, -1);
            QVERIFY2(start.failure.isEmpty(), qPrintable(start.failure));
            for (const QString& name : QDir(exports).entryList(QDir::Files | QDir::Hidden | QDir::System)) {
                QVERIFY2(QRegularExpression(QStringLiteral("^backup-\\d+\\.json$")).match(name).hasMatch(),
                    qPrintable(QStringLiteral("kill %1: %2 is left in the export folder").arg(kill).arg(name)));
                QString error;
                const QJsonArray held
                    = strictJson(exports + QLatin1Char('/') + name, &error).object().value("wallets").toArray();
                QVERIFY2(error.isEmpty() && held.size() == 1, qPrintable(error));
            }
            QCOMPARE(QDir(m_dataDir).entryList({ QStringLiteral(".secret-export.*") }, QDir::Files | QDir::Hidden),
                QStringList());
        }
        Robustness::report(QStringLiteral("secret exports: %1 kills, %2 exports finished, %3 key files left by a kill, "
                                          "0 left after the next start")
                               .arg(kills)
                               .arg(finished)
                               .arg(leftByKills));
    }
};

SOLVANE_TEST(TestKillDuringWrites)
#include "TestKillDuringWrites.moc"
