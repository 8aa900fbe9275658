#include "TestRegistry.h"

#include "app/DataDirManager.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

namespace {
void writeFile(const QString& path, const QByteArray& data = "x")
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(data);
}

int modeOf(const QString& path)
{
    struct stat st;
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return -1;
    return st.st_mode & 07777;
}
} // namespace

class TestDataDirManager : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir* m_tmp = nullptr;
    QByteArray m_savedHome;
    QByteArray m_savedTmp;

    QString path(const QString& name) const { return m_tmp->filePath(name); }

private Q_SLOTS:
    void initTestCase()
    {
        QCoreApplication::setOrganizationName(QStringLiteral("Solvane"));
        QCoreApplication::setApplicationName(QStringLiteral("SolvaneWallet"));
        m_savedHome = qgetenv("HOME");
        m_savedTmp = qgetenv("TMPDIR");
    }

    void init()
    {
        m_tmp = new QTemporaryDir;
        QVERIFY(m_tmp->isValid());
        qunsetenv("SOLVANE_WALLET_DATA_DIR");
        QSettings().clear();
        QSettings().sync();
    }

    void cleanup()
    {
        qputenv("HOME", m_savedHome);
        qputenv("TMPDIR", m_savedTmp);
        qunsetenv("SOLVANE_WALLET_DATA_DIR");
        QSettings().clear();
        delete m_tmp;
        m_tmp = nullptr;
    }

    void resolution_data()
    {
        QTest::addColumn<QString>("env");
        QTest::addColumn<bool>("envSet");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("expected");

        QTest::newRow("env absolute") << "@/from-env" << true << ""
                                      << "@/from-env";
        QTest::newRow("env relative made absolute") << "rel/dir" << true << ""
                                                    << "@cwd/rel/dir";
        QTest::newRow("env wins over stored") << "@/from-env" << true << "@/stored"
                                              << "@/from-env";
        QTest::newRow("empty env ignored") << "" << true << "@/stored"
                                           << "@/stored";
        QTest::newRow("stored relative made absolute") << "" << false << "stored-rel"
                                                       << "@cwd/stored-rel";
    }

    void resolution()
    {
        QFETCH(QString, env);
        QFETCH(bool, envSet);
        QFETCH(QString, stored);
        QFETCH(QString, expected);

        const auto expand = [this](QString s) {
            s.replace(QStringLiteral("@cwd"), QDir::currentPath());
            s.replace(QStringLiteral("@"), m_tmp->path());
            return s;
        };
        const QString cwd = QDir::currentPath();
        QDir::setCurrent(m_tmp->path());
        const auto restore = qScopeGuard([cwd] { QDir::setCurrent(cwd); });

        if (!stored.isEmpty())
            QSettings().setValue(QStringLiteral("dataDir/customPath"), expand(stored));
        if (envSet)
            qputenv("SOLVANE_WALLET_DATA_DIR", expand(env).toLocal8Bit());

        DataDirManager manager;
        QCOMPARE(manager.getDataDir(), expand(expected));
        QCOMPARE(manager.getWalletsFilePath(), expand(expected) + QStringLiteral("/wallets.json"));
        QCOMPARE(manager.getLogsDir(), expand(expected) + QStringLiteral("/logs"));
        QVERIFY2(QFileInfo(expand(expected)).isDir(), "the constructor creates the resolved directory");
    }

    void deletedCustomDirIsCreatedAgain()
    {
        const QString dir = path(QStringLiteral("custom/wallet"));
        QSettings().setValue(QStringLiteral("dataDir/customPath"), dir);
        {
            DataDirManager manager;
            QVERIFY(QFileInfo(dir).isDir());
            QCOMPARE(modeOf(dir), 0700);
        }
        QVERIFY(QDir(path(QStringLiteral("custom"))).removeRecursively());
        DataDirManager manager;
        QVERIFY(QDir(path(QStringLiteral("custom"))).removeRecursively());
        QVERIFY(manager.ensureDirectoriesExist());
        QVERIFY(QFileInfo(dir + QStringLiteral("/logs")).isDir());
        QCOMPARE(modeOf(dir + QStringLiteral("/logs")), 0700);
    }

    // A directory left by a version that made everything readable: the start narrows the directory and the
    // wallet's own files in it, and nothing else.
    void startNarrowsWhatTheWalletMade_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("mode"); // after the start
        for (const char* name : { "wallets.json", "wallets.json.lock", "wallets.json.bak.20260102T030405Z",
                 "wallets.json.corrupt.20260102T030405Z.bak", "address_book.json",
                 "address_book.json.corrupt.20260102T030405Z-007.bak", "solvane-wallet.lock",
                 ".wallets.json.0123456789ab.tmp", ".alice-wallet.json.0123456789ab.tmp", "alice-wallet.json",
                 "wallet-public.json", "solvane-address-book.csv", "solvane-wallet-settings.json",
                 "wallet-history.csv" })
            QTest::newRow(name) << QString::fromLatin1(name) << 0600;
        QTest::newRow("a file of the user's own") << "notes.txt" << 0644;
        QTest::newRow("a name the wallet never writes") << "wallets.json.old" << 0644;
    }

    void startNarrowsWhatTheWalletMade()
    {
        QFETCH(QString, name);
        QFETCH(int, mode);
        const QString dir = path(QStringLiteral("wallet"));
        const mode_t previous = ::umask(022);
        const bool made = QDir().mkpath(dir + QStringLiteral("/logs"));
        writeFile(dir + QLatin1Char('/') + name);
        // A link in the directory points elsewhere: what it points to is not the wallet's to narrow.
        writeFile(path(QStringLiteral("elsewhere.json")));
        QFile::link(path(QStringLiteral("elsewhere.json")), dir + QStringLiteral("/linked-wallet.json"));
        ::umask(previous);
        QVERIFY(made);
        QCOMPARE(modeOf(dir), 0755);
        QCOMPARE(modeOf(dir + QLatin1Char('/') + name), 0644);

        qputenv("SOLVANE_WALLET_DATA_DIR", dir.toLocal8Bit());
        DataDirManager manager;
        QVERIFY(manager.ensureDirectoriesExist());
        QCOMPARE(modeOf(dir), 0700);
        QCOMPARE(modeOf(dir + QStringLiteral("/logs")), 0700);
        QCOMPARE(modeOf(dir + QLatin1Char('/') + name), mode);
        QCOMPARE(modeOf(path(QStringLiteral("elsewhere.json"))), 0644);
    }

    void ensureDirectoriesExistFailures_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::newRow("data dir below a regular file") << "file-parent";
        QTest::newRow("logs is a regular file") << "logs-file";
    }

    void ensureDirectoriesExistFailures()
    {
        QFETCH(QString, setup);
        QString dir;
        if (setup == QLatin1String("file-parent")) {
            writeFile(path(QStringLiteral("plain")));
            dir = path(QStringLiteral("plain/wallet"));
        } else {
            dir = path(QStringLiteral("wallet"));
            QVERIFY(QDir().mkpath(dir));
            writeFile(dir + QStringLiteral("/logs"));
        }
        qputenv("SOLVANE_WALLET_DATA_DIR", dir.toLocal8Bit());
        DataDirManager manager;
        QVERIFY(!manager.ensureDirectoriesExist());
    }

    void validateDataDir_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("reason");

        QTest::newRow("relative") << "relative" << false << "Path must be absolute.";
        QTest::newRow("below a regular file") << "file-parent" << false << "Cannot create directory.";
        QTest::newRow("not writable") << "proc" << false << "Directory is not writable.";
        QTest::newRow("planted probe symlink") << "probe-symlink" << false << "Directory is not writable.";
        QTest::newRow("probe is a directory") << "probe-dir" << false << "Directory is not writable.";
        QTest::newRow("own leftover probe") << "probe-leftover" << true << "";
        QTest::newRow("missing dir is created") << "missing" << true << "";
    }

    void validateDataDir()
    {
        QFETCH(QString, setup);
        QFETCH(bool, ok);
        QFETCH(QString, reason);

        QString dir = path(QStringLiteral("target"));
        const QString victim = path(QStringLiteral("victim.txt"));
        writeFile(victim, "precious");
        if (setup == QLatin1String("relative")) {
            dir = QStringLiteral("some/relative");
        } else if (setup == QLatin1String("file-parent")) {
            writeFile(path(QStringLiteral("plain")));
            dir = path(QStringLiteral("plain/sub"));
        } else if (setup == QLatin1String("proc")) {
            dir = QStringLiteral("/proc");
        } else if (setup == QLatin1String("probe-symlink")) {
            QVERIFY(QDir().mkpath(dir));
            QVERIFY(QFile::link(victim, dir + QStringLiteral("/.write_test")));
        } else if (setup == QLatin1String("probe-dir")) {
            QVERIFY(QDir().mkpath(dir + QStringLiteral("/.write_test")));
        } else if (setup == QLatin1String("probe-leftover")) {
            QVERIFY(QDir().mkpath(dir));
            writeFile(dir + QStringLiteral("/.write_test"));
        }

        DataDirManager manager;
        QString error = QStringLiteral("untouched");
        QCOMPARE(manager.validateDataDir(dir, error), ok);
        QCOMPARE(error, ok ? QStringLiteral("untouched") : reason);

        QFile v(victim);
        QVERIFY(v.open(QIODevice::ReadOnly));
        QCOMPARE(v.readAll(), QByteArray("precious"));
        if (ok) {
            QVERIFY(!QFileInfo::exists(dir + QStringLiteral("/.write_test")));
            if (setup == QLatin1String("missing"))
                QCOMPARE(modeOf(dir), 0700);
        }
        if (setup == QLatin1String("proc"))
            QVERIFY(!QFileInfo::exists(QStringLiteral("/proc/.write_test")));
    }

    void fallbackDirectory_data()
    {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("logname");
        QTest::addColumn<QString>("fallbackState");
        QTest::addColumn<QString>("expectedName");
        QTest::addColumn<bool>("fallbackUsed");

        QTest::newRow("USER") << " alice "
                              << "bob"
                              << "missing"
                              << "solvane-wallet-data-alice" << true;
        QTest::newRow("LOGNAME when USER blank") << "  "
                                                 << "bob"
                                                 << "missing"
                                                 << "solvane-wallet-data-bob" << true;
        QTest::newRow("neither set") << ""
                                     << ""
                                     << "missing"
                                     << "solvane-wallet-data-user" << true;
        QTest::newRow("existing private dir") << "carol"
                                              << ""
                                              << "private"
                                              << "solvane-wallet-data-carol" << true;
        QTest::newRow("symlink refused") << "dave"
                                         << ""
                                         << "symlink"
                                         << "" << false;
        QTest::newRow("group access refused") << "erin"
                                              << ""
                                              << "open"
                                              << "" << false;
    }

    void fallbackDirectory()
    {
        QFETCH(QString, user);
        QFETCH(QString, logname);
        QFETCH(QString, fallbackState);
        QFETCH(QString, expectedName);
        QFETCH(bool, fallbackUsed);

        // A home below a regular file makes the per-user data location impossible to create.
        writeFile(path(QStringLiteral("home-file")));
        qputenv("HOME", path(QStringLiteral("home-file/home")).toLocal8Bit());
        const QString tmp = path(QStringLiteral("tmp"));
        QVERIFY(QDir().mkpath(tmp));
        qputenv("TMPDIR", tmp.toLocal8Bit());
        const QByteArray savedUser = qgetenv("USER");
        const QByteArray savedLogname = qgetenv("LOGNAME");
        const auto restore = qScopeGuard([&] {
            qputenv("USER", savedUser);
            qputenv("LOGNAME", savedLogname);
        });
        qputenv("USER", user.toLocal8Bit());
        qputenv("LOGNAME", logname.toLocal8Bit());

        const QString fallback = tmp + QLatin1Char('/')
            + (expectedName.isEmpty() ? QStringLiteral("solvane-wallet-data-") + user.trimmed() : expectedName);
        if (fallbackState == QLatin1String("private")) {
            QVERIFY(QDir().mkdir(fallback, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        } else if (fallbackState == QLatin1String("symlink")) {
            QVERIFY(QDir().mkpath(path(QStringLiteral("elsewhere"))));
            QVERIFY(QFile::link(path(QStringLiteral("elsewhere")), fallback));
        } else if (fallbackState == QLatin1String("open")) {
            QVERIFY(QDir().mkpath(fallback));
            QVERIFY(QFile::setPermissions(
                fallback, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup));
        }

        const QString result = DataDirManager::getDefaultDataDir();
        if (fallbackUsed) {
            QCOMPARE(result, fallback);
            QCOMPARE(modeOf(fallback), 0700);
        } else {
            QVERIFY(result != fallback);
            QVERIFY(result.startsWith(path(QStringLiteral("home-file/home"))));
        }
    }

    void setDataDir()
    {
        const QString cwd = QDir::currentPath();
        QDir::setCurrent(m_tmp->path());
        const auto restore = qScopeGuard([cwd] { QDir::setCurrent(cwd); });

        DataDirManager manager;
        QSignalSpy changed(&manager, &DataDirManager::dataDirChanged);
        QVERIFY(manager.setDataDir(QStringLiteral("chosen"), true));
        const QString expected = path(QStringLiteral("chosen"));
        QCOMPARE(changed.count(), 1);
        QCOMPARE(changed.at(0).at(0).toString(), expected);
        QCOMPARE(QSettings().value(QStringLiteral("dataDir/customPath")).toString(), expected);

        writeFile(path(QStringLiteral("plain")));
        QVERIFY(!manager.setDataDir(path(QStringLiteral("plain/x")), true));
        QCOMPARE(changed.count(), 1);
        QVERIFY(manager.setDataDir(path(QStringLiteral("plain/x")), false));
        QCOMPARE(changed.count(), 2);

        qputenv("SOLVANE_WALLET_DATA_DIR", path(QStringLiteral("env")).toLocal8Bit());
        QCOMPARE(manager.getDataDir(), path(QStringLiteral("env")));
    }

    void setDataDirReportsUnwritableSettings()
    {
        writeFile(path(QStringLiteral("plain")));
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, path(QStringLiteral("plain/config")));
        const auto restore = qScopeGuard([] {
            QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, qEnvironmentVariable("XDG_CONFIG_HOME"));
        });
        qputenv("SOLVANE_WALLET_DATA_DIR", path(QStringLiteral("data")).toLocal8Bit());
        DataDirManager manager;
        QSignalSpy changed(&manager, &DataDirManager::dataDirChanged);
        QVERIFY(!manager.setDataDir(path(QStringLiteral("chosen")), true));
        QCOMPARE(changed.count(), 0);
    }

    void isDataDirInitialized_data()
    {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<bool>("expected");
        QTest::newRow("empty") << "" << false;
        QTest::newRow("wallets.json") << "wallets.json" << true;
        QTest::newRow("wallet.db") << "wallet.db" << true;
        QTest::newRow("address_book.json") << "address_book.json" << true;
        QTest::newRow("empty logs") << "logs/" << false;
        QTest::newRow("non-empty logs") << "logs/old.log" << true;
    }

    void isDataDirInitialized()
    {
        QFETCH(QString, entry);
        QFETCH(bool, expected);
        const QString dir = path(QStringLiteral("data"));
        QVERIFY(QDir().mkpath(dir + QStringLiteral("/logs")));
        if (!entry.isEmpty() && !entry.endsWith(QLatin1Char('/')))
            writeFile(dir + QLatin1Char('/') + entry);
        qputenv("SOLVANE_WALLET_DATA_DIR", dir.toLocal8Bit());
        DataDirManager manager;
        QCOMPARE(manager.isDataDirInitialized(), expected);
    }
};

SOLVANE_TEST(TestDataDirManager)
#include "TestDataDirManager.moc"
