#include "Robustness.h"
#include "TestRegistry.h"

#include "support/DirSnapshot.h"
#include "support/KeyMaterial.h"

#include "wallet/WalletEngine.h"
#include "wallet/WalletImporter.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
const int kWaitMs = 60000;
const int kGoneMs = 10000;
const char kOpenedPhrase[] = "could not be read whole";

QByteArray entryText(const KeyMaterial::Pair& pair, const QString& label)
{
    const QJsonObject entry { { QStringLiteral("address"), pair.address },
        { QStringLiteral("algorithm_id"), pair.algId }, { QStringLiteral("label"), label },
        { QStringLiteral("public_key_hex"), pair.publicKeyHex },
        { QStringLiteral("secret_key_hex"), pair.secretKeyHex }, { QStringLiteral("wallet_id"), pair.address } };
    return QJsonDocument(entry).toJson(QJsonDocument::Compact);
}

QByteArray storeText(const QList<QByteArray>& members)
{
    QByteArray text = R"({"format": "solvane.wallets", "version": 2, "default": null)";
    for (const QByteArray& member : members)
        text += ", " + member;
    return text + "}\n";
}

QByteArray walletsMember(const QList<QByteArray>& entries)
{
    return "\"wallets\": [" + entries.join(", ") + "]";
}

// Every secret_key_hex value of a JSON text, under a name given twice or not.
QSet<QString> secretsIn(const QByteArray& text)
{
    static const QRegularExpression secret(QStringLiteral("\"secret_key_hex\"\\s*:\\s*\"([0-9a-fA-F]+)\""));
    QSet<QString> found;
    auto it = secret.globalMatch(QString::fromUtf8(text));
    while (it.hasNext())
        found.insert(it.next().captured(1).toLower());
    return found;
}

QStringList copiesIn(const QString& dir, const QString& name)
{
    return QDir(dir).entryList({ name + QStringLiteral(".corrupt.*.bak") }, QDir::Files | QDir::Hidden);
}

// The children of a process, read from /proc: the bridge a wallet started.
QList<pid_t> childrenOf(pid_t parent)
{
    QList<pid_t> children;
    for (const QString& name : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool number = false;
        const pid_t pid = name.toInt(&number);
        if (!number)
            continue;
        QFile status(QStringLiteral("/proc/%1/status").arg(name));
        if (!status.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray& line : status.readAll().split('\n')) {
            if (line.startsWith("PPid:") && line.mid(5).trimmed().toInt() == parent)
                children << pid;
        }
    }
    return children;
}

bool isRunning(pid_t pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray text = stat.readAll();
    const int close = text.lastIndexOf(')');
    return close > 0 && text.mid(close + 2, 1) != "Z" && text.mid(close + 2, 1) != "X";
}
} // namespace

// The wallet store at its edges, opened and written through the engine and the real bridge as at start-up:
// a member named twice, an entry that shows its secret, a store behind a link, a store that is not a
// regular file, and a wallet killed while its bridge waits. No key is lost in any of them.
class TestStoreEdges : public QObject
{
    Q_OBJECT

private:
    QList<KeyMaterial::Pair> m_pairs;
    QTemporaryDir m_root;
    int m_case = 0;

    QString freshDir()
    {
        const QString dir = m_root.filePath(QStringLiteral("case-%1").arg(++m_case));
        QDir().mkpath(dir);
        return dir;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_root.isValid());
        QString error;
        m_pairs = KeyMaterial::make({ 4097, 4097, 4097 }, &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
    }

    // Each store holds three accounts; the open shows some of them and says why the others are not shown,
    // and the first rename keeps every key: in the store, or in the copy kept beside it before the write.
    void storeReadInPart_data()
    {
        QTest::addColumn<QByteArray>("store");
        QTest::addColumn<QStringList>("shown"); // labels
        QTest::addColumn<QString>("notice");
        QTest::addColumn<bool>("copied");
        const KeyMaterial::Pair& a = m_pairs.at(0);
        const KeyMaterial::Pair& b = m_pairs.at(1);
        const KeyMaterial::Pair& c = m_pairs.at(2);
        QTest::newRow("two wallets arrays")
            << storeText(
                   { walletsMember({ entryText(a, "A"), entryText(b, "B") }), walletsMember({ entryText(c, "C") }) })
            << QStringList { "C" } << QStringLiteral("%1. It names \"wallets\" more than once").arg(kOpenedPhrase)
            << true;
        QByteArray twice = entryText(b, "B");
        twice.replace(
            "\"secret_key_hex\":", "\"secret_key_hex\":\"" + a.secretKeyHex.toLatin1() + "\",\"secret_key_hex\":");
        QTest::newRow("an entry naming its secret key twice")
            << storeText({ walletsMember({ entryText(a, "A"), twice, entryText(c, "C") }) }) << QStringList { "A", "C" }
            << QStringLiteral("Wallet 1 \"B\" (%1) names \"secret_key_hex\" more than once.").arg(b.address) << false;
        QByteArray shown = entryText(b, "B");
        shown.replace(b.publicKeyHex.toLatin1(), b.secretKeyHex.toLatin1());
        QTest::newRow("an entry whose public key is its secret key")
            << storeText({ walletsMember({ entryText(a, "A"), shown, entryText(c, "C") }) }) << QStringList { "A", "C" }
            << QStringLiteral("Wallet 1 \"B\" (%1) holds secret key material where only public values belong.")
                   .arg(b.address)
            << false;
    }

    void storeReadInPart()
    {
        QFETCH(QByteArray, store);
        QFETCH(QStringList, shown);
        QFETCH(QString, notice);
        QFETCH(bool, copied);
        const QString dir = freshDir();
        const QString path = dir + QStringLiteral("/wallets.json");
        QVERIFY(DirSnapshot::write(path, store));

        WalletEngine engine(nullptr);
        QVERIFY2(engine.openWallet(path), qPrintable(engine.lastError()));
        QStringList labels;
        for (const WalletAccount& account : engine.listAccounts())
            labels << account.label;
        QCOMPARE(labels, shown);
        QVERIFY2(engine.storeNotice().contains(notice), qPrintable(engine.storeNotice()));
        QCOMPARE(DirSnapshot::read(path), store);
        QCOMPARE(copiesIn(dir, QStringLiteral("wallets.json")), QStringList());

        QVERIFY2(engine.renameAccount(engine.listAccounts().last().accountId, QStringLiteral("Renamed")),
            qPrintable(engine.lastError()));
        const QStringList copies = copiesIn(dir, QStringLiteral("wallets.json"));
        QCOMPARE(copies.size(), copied ? 1 : 0);
        QSet<QString> kept = secretsIn(DirSnapshot::read(path));
        for (const QString& copy : copies) {
            QCOMPARE(DirSnapshot::read(QDir(dir).filePath(copy)), store);
            QCOMPARE(DirSnapshot::modeOf(QDir(dir).filePath(copy)), 0600);
            kept |= secretsIn(DirSnapshot::read(QDir(dir).filePath(copy)));
        }
        QCOMPARE(kept, secretsIn(store));
    }

    // The store behind a link stays behind it: writes land beside the file it points to, and an unreadable
    // one is set aside there, with the empty store put in its place, where the link still points.
    void linkedStoreStaysALink()
    {
        const QString dir = freshDir();
        const QString elsewhere = dir + QStringLiteral("/elsewhere");
        QVERIFY(QDir().mkpath(elsewhere));
        const QString target = elsewhere + QStringLiteral("/store.json");
        const QString link = dir + QStringLiteral("/wallets.json");
        QVERIFY(DirSnapshot::write(target, storeText({ walletsMember({ entryText(m_pairs.at(0), "A") }) })));
        QVERIFY(QFile::link(QStringLiteral("elsewhere/store.json"), link));

        WalletEngine engine(nullptr);
        QVERIFY2(engine.openWallet(link), qPrintable(engine.lastError()));
        QVERIFY2(
            engine.renameAccount(m_pairs.at(0).address, QStringLiteral("Renamed")), qPrintable(engine.lastError()));
        QCOMPARE(QFileInfo(link).symLinkTarget(), target);
        const QJsonObject written = QJsonDocument::fromJson(DirSnapshot::read(target)).object();
        QCOMPARE(written.value(QStringLiteral("wallets")).toArray().at(0).toObject().value(QStringLiteral("label")),
            QJsonValue(QStringLiteral("Renamed")));
        QCOMPARE(QDir(elsewhere).entryList(QDir::Files | QDir::Hidden), QStringList { QStringLiteral("store.json") });

        const QByteArray unreadable = "{ \"wallets\": [ " + entryText(m_pairs.at(1), "B");
        QVERIFY(DirSnapshot::write(target, unreadable));
        WalletEngine reopened(nullptr);
        QVERIFY2(reopened.openWallet(link), qPrintable(reopened.lastError()));
        QCOMPARE(QFileInfo(link).symLinkTarget(), target);
        const QStringList asides = copiesIn(elsewhere, QStringLiteral("store.json"));
        QCOMPARE(asides.size(), 1);
        QCOMPARE(DirSnapshot::read(QDir(elsewhere).filePath(asides.first())), unreadable);
        QVERIFY2(reopened.storeNotice().contains(QDir(elsewhere).filePath(asides.first())),
            qPrintable(reopened.storeNotice()));
        QCOMPARE(QJsonDocument::fromJson(DirSnapshot::read(target)).object().value(QStringLiteral("format")),
            QJsonValue(QStringLiteral("solvane.wallets")));

        // The file gone (its volume not mounted): the open stops there, and the link is left as it was.
        QVERIFY(QDir(elsewhere).removeRecursively());
        WalletEngine dangling(nullptr);
        QVERIFY(!dangling.openWallet(link));
        QCOMPARE(dangling.lastError(),
            QStringLiteral("The wallet store %1 is a link to %2, which does not exist; the wallet does not put a new "
                           "store in its place.")
                .arg(link, target));
        QCOMPARE(QFileInfo(link).symLinkTarget(), target);
        QVERIFY(!QFileInfo::exists(elsewhere));
    }

    // Opening a named pipe would wait for a writer that never comes (for a minute in the bridge's time
    // limit before the window shows); such a store is refused before any bridge runs.
    void storeThatIsNotARegularFileIsRefusedAtOnce_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("said");
        QTest::newRow("a named pipe") << "fifo"
                                      << "a named pipe";
        QTest::newRow("a link to a named pipe") << "link to fifo"
                                                << "a named pipe";
        QTest::newRow("a folder") << "folder"
                                  << "a folder";
        QTest::newRow("a link to a device") << "link to device"
                                            << "a device";
    }

    void storeThatIsNotARegularFileIsRefusedAtOnce()
    {
        QFETCH(QString, kind);
        QFETCH(QString, said);
        const QString dir = freshDir();
        const QString path = dir + QStringLiteral("/wallets.json");
        const QString fifo = dir + QStringLiteral("/pipe");
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        if (kind == QLatin1String("fifo"))
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        else if (kind == QLatin1String("link to fifo"))
            QVERIFY(QFile::link(fifo, path));
        else if (kind == QLatin1String("folder"))
            QVERIFY(QDir().mkdir(path));
        else
            QVERIFY(QFile::link(QStringLiteral("/dev/zero"), path));

        WalletEngine engine(nullptr);
        QVERIFY(!engine.openWallet(path));
        QCOMPARE(engine.lastError(),
            QStringLiteral("The wallet store %1 is %2, not a regular file; the wallet opens its store only from a "
                           "regular file.")
                .arg(path, said));
        QVERIFY(!engine.isLoaded());
        // No bridge has opened the store: it would have made the lock beside it.
        QVERIFY(!QFileInfo::exists(path + QStringLiteral(".lock")));
    }

    // The File-menu import reads the file itself: a named pipe there would hold the window for ever.
    void fileMenuImportOfANamedPipeIsRefusedAtOnce()
    {
        const QString dir = freshDir();
        const QString store = dir + QStringLiteral("/wallets.json");
        const QByteArray text = storeText({ walletsMember({ entryText(m_pairs.at(0), "A") }) });
        QVERIFY(DirSnapshot::write(store, text));
        const QString fifo = dir + QStringLiteral("/import.json");
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);

        WalletImportResult result;
        QThread* importing
            = QThread::create([&] { result = WalletImporter().importWallets(fifo, store, WalletImporter::Merge); });
        importing->start();
        const bool returned = importing->wait(QDeadlineTimer(kGoneMs));
        if (!returned) {
            // Let the blocked read end: a writer that opens and closes the pipe.
            const int fd = ::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_CLOEXEC);
            ::close(fd);
            importing->wait();
        }
        delete importing;
        QVERIFY2(returned, "the import waited on the named pipe");
        QVERIFY(!result.success);
        QVERIFY2(result.error.contains(QStringLiteral("%1 is not a regular file").arg(fifo)), qPrintable(result.error));
        QCOMPARE(DirSnapshot::read(store), text);
    }

    // A wallet killed while its bridge waits for the store (here: on the store's lock, held by another
    // process) takes the bridge with it; the bridge is not left running on its own, adopted by init.
    void walletKilledWhileItsBridgeWaits()
    {
        const int kills = Robustness::cases(2, 20);
        int outlived = 0;
        for (int kill = 0; kill < kills; ++kill) {
            const QString dir = freshDir();
            const QString store = dir + QStringLiteral("/wallets.json");
            const QByteArray text = storeText({ walletsMember({ entryText(m_pairs.at(0), "A") }) });
            QVERIFY(DirSnapshot::write(store, text));
            const int lock = ::open(
                QFile::encodeName(store + QStringLiteral(".lock")).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
            QVERIFY(lock >= 0);
            QCOMPARE(::flock(lock, LOCK_EX), 0);

            QProcess wallet;
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(QStringLiteral("SOLVANE_WALLET_DATA_DIR"), dir);
            env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
            wallet.setProcessEnvironment(env);
            wallet.start(QStringLiteral(SOLVANE_WALLET_BINARY), {});
            QVERIFY2(wallet.waitForStarted(kWaitMs), qPrintable(wallet.errorString()));
            QList<pid_t> bridges;
            QDeadlineTimer started(kWaitMs);
            while (bridges.isEmpty() && !started.hasExpired() && wallet.state() == QProcess::Running) {
                QThread::msleep(20);
                bridges = childrenOf(pid_t(wallet.processId()));
            }
            QCOMPARE(bridges.size(), 1);
            // Into the bridge's own wait: the lock it asks for is held here.
            QThread::msleep(200 + 50 * kill);
            ::kill(pid_t(wallet.processId()), SIGKILL);
            wallet.waitForFinished(kWaitMs);

            QDeadlineTimer gone(kGoneMs);
            while (isRunning(bridges.first()) && !gone.hasExpired())
                QThread::msleep(20);
            const bool stillRunning = isRunning(bridges.first());
            if (stillRunning) {
                ++outlived;
                ::kill(bridges.first(), SIGKILL);
            }
            ::close(lock);
            QCOMPARE(DirSnapshot::read(store), text);
            QVERIFY2(!stillRunning, "the bridge outlived the wallet that started it");
        }
        Robustness::report(QStringLiteral("wallet killed while its bridge waits: %1 kills, %2 bridges outlived it")
                               .arg(kills)
                               .arg(outlived));
    }
};

SOLVANE_TEST(TestStoreEdges)
#include "TestStoreEdges.moc"
