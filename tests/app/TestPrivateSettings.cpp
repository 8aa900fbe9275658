#include "ModalDriver.h"
#include "TestRegistry.h"

#include "app/PrivateSettings.h"
#include "app/WalletMain.h"
#include "wallet/WalletSecuritySettings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

namespace {
int modeOf(const QString& path)
{
    struct stat st {
    };
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

bool writeFile(const QString& path, const QByteArray& bytes, int mode)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size()
        && ::chmod(QFile::encodeName(path).constData(), mode_t(mode)) == 0;
}

// Sets the umask for the object's lifetime: the usual desktop one makes new files 0644.
class Umask
{
public:
    explicit Umask(mode_t mask)
        : m_saved(::umask(mask))
    {
    }
    ~Umask() { ::umask(m_saved); }

private:
    mode_t m_saved;
};

const QByteArray kOlderSettings = "[WalletQt]\nsecurity\\transferPasswordSalt=c2FsdA==\n";
} // namespace

// The settings file holds the transfer password's salt and verifier: readable by others, it lets them guess
// the password offline. It and its folder are owner-only from the first start on, and older ones are narrowed.
class TestPrivateSettings : public QObject
{
    Q_OBJECT

private:
    QString m_file;
    QString m_folder;

private Q_SLOTS:
    void initTestCase()
    {
        QCoreApplication::setOrganizationName(QStringLiteral("Solvane"));
        QCoreApplication::setApplicationName(QStringLiteral("SolvaneWallet"));
        m_file = QSettings().fileName();
        m_folder = QFileInfo(m_file).absolutePath();
    }

    void init()
    {
        QDir(m_folder).removeRecursively();
        ModalDriver::cancelPending();
    }

    void prepared_data()
    {
        QTest::addColumn<QString>("before"); // "nothing", "readable" (an older version's 0755 and 0644) or "link"
        QTest::addColumn<bool>("prepared");
        QTest::newRow("first start") << "nothing" << true;
        QTest::newRow("readable folder and file of an older version") << "readable" << true;
        // A link is not ours to change, nor what it points to.
        QTest::newRow("a link in the file's place") << "link" << false;
    }

    void prepared()
    {
        QFETCH(QString, before);
        QFETCH(bool, prepared);
        const Umask mask(022);
        QTemporaryDir elsewhere;
        const QString target = elsewhere.filePath(QStringLiteral("settings.conf"));
        if (before != QLatin1String("nothing")) {
            QVERIFY(QDir().mkpath(m_folder));
            QVERIFY(::chmod(QFile::encodeName(m_folder).constData(), 0755) == 0);
        }
        if (before == QLatin1String("readable"))
            QVERIFY(writeFile(m_file, kOlderSettings, 0644));
        if (before == QLatin1String("link")) {
            QVERIFY(writeFile(target, kOlderSettings, 0644));
            QVERIFY(QFile::link(target, m_file));
        }

        QCOMPARE(PrivateSettings::prepare(), prepared);
        QCOMPARE(modeOf(m_folder), 0700);
        if (before == QLatin1String("link")) {
            QCOMPARE(modeOf(target), 0644);
            return;
        }
        QCOMPARE(modeOf(m_file), 0600);
        QFile kept(m_file);
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), before == QLatin1String("readable") ? kOlderSettings : QByteArray());

        // Every save writes the file anew, and keeps it owner-only.
        {
            QSettings settings;
            settings.setValue(QLatin1String(WalletSecuritySettings::kTransferPasswordHashKey), QStringLiteral("ab12"));
            settings.sync();
            QCOMPARE(settings.status(), QSettings::NoError);
        }
        QCOMPARE(modeOf(m_file), 0600);
        QCOMPARE(QSettings().value(QLatin1String(WalletSecuritySettings::kTransferPasswordHashKey)).toString(),
            QStringLiteral("ab12"));
    }

    // The wallet's own start narrows what an older version left readable, before anything else happens (here
    // the start ends at once, at a data directory it cannot prepare).
    void walletStartNarrowsOlderFiles()
    {
        QVERIFY(QDir().mkpath(m_folder));
        QVERIFY(::chmod(QFile::encodeName(m_folder).constData(), 0755) == 0);
        QVERIFY(writeFile(m_file, kOlderSettings, 0644));
        QTemporaryDir tmp;
        QVERIFY(writeFile(tmp.filePath(QStringLiteral("plain")), QByteArray(), 0600));
        const QByteArray savedDataDir = qgetenv("SOLVANE_WALLET_DATA_DIR");
        qputenv("SOLVANE_WALLET_DATA_DIR", QFile::encodeName(tmp.filePath(QStringLiteral("plain/data"))));

        ModalDriver::answerNextMessageBox(QMessageBox::Ok);
        QByteArray arg0("solvane-wallet");
        char* argv[] = { arg0.data(), nullptr };
        int argc = 1;
        QCOMPARE(walletMain(argc, argv), 1);
        qputenv("SOLVANE_WALLET_DATA_DIR", savedDataDir);
        QCOMPARE(modeOf(m_folder), 0700);
        QCOMPARE(modeOf(m_file), 0600);
    }
};

SOLVANE_TEST(TestPrivateSettings)
#include "TestPrivateSettings.moc"
