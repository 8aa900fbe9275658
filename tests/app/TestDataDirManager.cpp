/*
 * Exercises DataDirManager against a fresh temporary directory for each test and each data row. It
 * checks where the data folder comes from: the environment variable first, then the stored
 * setting, with relative paths taken against the working directory. It checks which modes the
 * start gives the folder and the wallet's files, and how creation and the writability probe fail.
 * It also covers the per-user fallback under TMPDIR when the home location cannot be made, what
 * setDataDir emits and saves, and when a folder counts as initialized. init and cleanup reset the
 * variable and the settings, and cleanup puts HOME and TMPDIR back.
 */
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
// QVERIFY in a void helper returns only from the helper, so a failed open does not stop the
// calling test; the file is flushed and closed when f leaves scope.
void writeFile(const QString& path, const QByteArray& data = "x")
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(data);
}

// lstat reports a link's own mode, not its target's; -1 means nothing is there, and the mask keeps
// only permission and special bits, so results compare directly with 0700 or 0644.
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
    // Made in init and deleted in cleanup, so every test function and data row starts with an
    // empty directory that is removed afterwards.
    QTemporaryDir* m_tmp = nullptr;
    // Saved once here and written back in cleanup, because fallbackDirectory points HOME and
    // TMPDIR into the temporary directory.
    QByteArray m_savedHome;
    QByteArray m_savedTmp;

    QString path(const QString& name) const { return m_tmp->filePath(name); }

private Q_SLOTS:
    void initTestCase()
    {
        // The default QSettings() used throughout is keyed by these two names.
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
        // Drops any dataDir/customPath left by an earlier test or run, so the resolution rows see
        // only what they set; sync writes the empty state out.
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

        // "@cwd" is replaced before "@", since the plain "@" pass would otherwise eat the marker's
        // first character; "@cwd/rel/dir" becomes the temporary path plus "/rel/dir", because
        // expand runs only after the current directory is moved there.
        const auto expand = [this](QString s) {
            s.replace(QStringLiteral("@cwd"), QDir::currentPath());
            s.replace(QStringLiteral("@"), m_tmp->path());
            return s;
        };
        const QString cwd = QDir::currentPath();
        // Relative paths resolve, and are created, inside the temporary directory; the scope guard
        // restores the old directory even when a QCOMPARE returns early.
        QDir::setCurrent(m_tmp->path());
        const auto restore = qScopeGuard([cwd] { QDir::setCurrent(cwd); });

        // An empty stored column means no setting at all. In the "empty env ignored" row, envSet
        // true with empty text sets the variable to an empty string, and that must be passed over
        // for the stored path.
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
        // The first manager makes the custom folder owner-only. The tree is then removed, and a
        // second manager is built. The tree is removed again behind that manager's back, and
        // ensureDirectoriesExist must still remake the folder and its logs at 0700.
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
        // Each name the wallet writes is expected at 0600 after the start, including its backup,
        // corrupt, lock and temporary variants; a user's file and a near name stay 0644.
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
        // The default data folder is emptied first and removed at the end, since the narrowing of
        // an old readable folder is checked there.
        const QString dir = DataDirManager::getDefaultDataDir();
        QVERIFY(QDir(dir).removeRecursively());
        // umask 022 yields a 0755 folder and a 0644 file, the readable state to be narrowed. The
        // old mask is restored before any QVERIFY can return early, which is why made is checked
        // only afterwards.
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

        DataDirManager manager;
        QCOMPARE(manager.getDataDir(), dir);
        QVERIFY(manager.ensureDirectoriesExist());
        QCOMPARE(modeOf(dir), 0700);
        QCOMPARE(modeOf(dir + QStringLiteral("/logs")), 0700);
        QCOMPARE(modeOf(dir + QLatin1Char('/') + name), mode);
        // The link's target keeps 0644, so the narrowing must not follow links out of the folder.
        QCOMPARE(modeOf(path(QStringLiteral("elsewhere.json"))), 0644);
        QVERIFY(QDir(dir).removeRecursively());
    }

    // A folder the user named that was there before (a project or group folder) keeps the mode it has, and
    // so does its "logs"; the wallet's files in it are still narrowed, and one warning says when others may
    // read the folder. A folder the wallet makes there is its own: owner-only.
    void chosenFolderKeepsItsMode_data()
    {
        QTest::addColumn<QString>("namedBy");
        QTest::addColumn<int>("mode"); // of the folder before the start; 0: the wallet makes it
        QTest::addColumn<bool>("warned");
        for (const char* namedBy : { "environment", "settings" }) {
            QTest::addRow("%s, a group folder", namedBy) << namedBy << 0775 << true;
            QTest::addRow("%s, readable by all", namedBy) << namedBy << 0755 << true;
            QTest::addRow("%s, readable by the group", namedBy) << namedBy << 0750 << true;
            QTest::addRow("%s, the user's alone", namedBy) << namedBy << 0700 << false;
            QTest::addRow("%s, made by the wallet", namedBy) << namedBy << 0 << false;
        }
    }

    void chosenFolderKeepsItsMode()
    {
        QFETCH(QString, namedBy);
        QFETCH(int, mode);
        QFETCH(bool, warned);
        const QString dir = path(QStringLiteral("shared/wallet"));
        // With a mode given, the folder exists beforehand with that mode, along with a 0775 logs
        // folder and a 0644 wallets.json; with mode 0 nothing is made, and the wallet creates the
        // folder itself.
        if (mode != 0) {
            QVERIFY(QDir().mkpath(dir + QStringLiteral("/logs")));
            QVERIFY(::chmod(QFile::encodeName(dir).constData(), static_cast<mode_t>(mode)) == 0);
            QVERIFY(::chmod(QFile::encodeName(dir + QStringLiteral("/logs")).constData(), 0775) == 0);
            writeFile(dir + QStringLiteral("/wallets.json"));
            QVERIFY(::chmod(QFile::encodeName(dir + QStringLiteral("/wallets.json")).constData(), 0644) == 0);
        }
        if (namedBy == QLatin1String("environment"))
            qputenv("SOLVANE_WALLET_DATA_DIR", dir.toLocal8Bit());
        else
            QSettings().setValue(QStringLiteral("dataDir/customPath"), dir);

        // Static so that the capture-less lambda, which must convert to the QtMessageHandler
        // function pointer, can reach it; cleared because it outlives each row.
        static QStringList warnings;
        warnings.clear();
        const QtMessageHandler previous
            = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& text) {
                  if (type == QtWarningMsg)
                      warnings << text;
              });
        bool prepared = false;
        {
            DataDirManager manager;
            prepared = manager.ensureDirectoriesExist();
        }
        qInstallMessageHandler(previous);

        QVERIFY(prepared);
        // A folder that was there keeps its mode, and its logs keep 0775; a folder the wallet made
        // is 0700 with 0700 logs. wallets.json, present only when the folder existed, is narrowed
        // to 0600.
        QCOMPARE(modeOf(dir), mode != 0 ? mode : 0700);
        QCOMPARE(modeOf(dir + QStringLiteral("/logs")), mode != 0 ? 0775 : 0700);
        if (mode != 0)
            QCOMPARE(modeOf(dir + QStringLiteral("/wallets.json")), 0600);
        QCOMPARE(warnings.size(), warned ? 1 : 0);
        if (warned) {
            QVERIFY2(warnings.first().contains(dir), qPrintable(warnings.first()));
            // arg(mode, 0, 8) prints the mode in octal, so 0750 gives "750", and with the leading
            // "0" the warning must contain "0750".
            QVERIFY2(warnings.first().contains(QStringLiteral("0%1").arg(mode, 0, 8)), qPrintable(warnings.first()));
        }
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
        // A regular file standing where a parent folder should be makes the data folder impossible
        // to create; a regular file named logs blocks the logs folder. Either way
        // ensureDirectoriesExist must return false.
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
        // victim.txt holds known bytes and is read back at the end. The probe-symlink row links
        // the probe name .write_test to it, and validation must refuse rather than write through
        // the link.
        const QString victim = path(QStringLiteral("victim.txt"));
        writeFile(victim, "precious");
        if (setup == QLatin1String("relative")) {
            dir = QStringLiteral("some/relative");
        } else if (setup == QLatin1String("file-parent")) {
            writeFile(path(QStringLiteral("plain")));
            dir = path(QStringLiteral("plain/sub"));
        } else if (setup == QLatin1String("proc")) {
            // /proc exists but takes no new files; the last check confirms that no probe was left
            // in it.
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
        // Starts as "untouched" so that a passing validation can be shown to leave error as it
        // was.
        QString error = QStringLiteral("untouched");
        QCOMPARE(manager.validateDataDir(dir, error), ok);
        QCOMPARE(error, ok ? QStringLiteral("untouched") : reason);

        QFile v(victim);
        QVERIFY(v.open(QIODevice::ReadOnly));
        QCOMPARE(v.readAll(), QByteArray("precious"));
        // After success the probe is gone, even a leftover probe that was there before, and a
        // folder that had to be created is owner-only.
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

        // USER is trimmed, so " alice " gives the suffix "alice". A blank USER falls back to
        // LOGNAME, and with neither set the suffix is "user".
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
        // A link at the fallback name, or a fallback folder readable by the group, must not be
        // used. For these rows the expected name is built from the trimmed USER only to check that
        // the result lies elsewhere, under HOME.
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
        // USER and LOGNAME are restored by this guard, since cleanup puts back only HOME and
        // TMPDIR.
        const auto restore = qScopeGuard([&] {
            qputenv("USER", savedUser);
            qputenv("LOGNAME", savedLogname);
        });
        qputenv("USER", user.toLocal8Bit());
        qputenv("LOGNAME", logname.toLocal8Bit());

        const QString fallback = tmp + QLatin1Char('/')
            + (expectedName.isEmpty() ? QStringLiteral("solvane-wallet-data-") + user.trimmed() : expectedName);
        if (fallbackState == QLatin1String("private")) {
            // "private" means the fallback already exists at 0700 and must be reused as it is.
            QVERIFY(QDir().mkdir(fallback, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        } else if (fallbackState == QLatin1String("symlink")) {
            QVERIFY(QDir().mkpath(path(QStringLiteral("elsewhere"))));
            QVERIFY(QFile::link(path(QStringLiteral("elsewhere")), fallback));
        } else if (fallbackState == QLatin1String("open")) {
            QVERIFY(QDir().mkpath(fallback));
            // Mode 0750 here: the group may read and enter, which makes the folder unfit as the
            // fallback.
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
        // A relative choice is made absolute against the current directory, here the temporary
        // one. That absolute path is both the signal's argument and the value saved under
        // dataDir/customPath.
        QSignalSpy changed(&manager, &DataDirManager::dataDirChanged);
        QVERIFY(manager.setDataDir(QStringLiteral("chosen"), true));
        const QString expected = path(QStringLiteral("chosen"));
        QCOMPARE(changed.count(), 1);
        QCOMPARE(changed.at(0).at(0).toString(), expected);
        QCOMPARE(QSettings().value(QStringLiteral("dataDir/customPath")).toString(), expected);

        writeFile(path(QStringLiteral("plain")));
        // With checking on, a path below a regular file is refused and emits nothing. With the
        // second argument false, the same path is taken and the signal fires a second time.
        QVERIFY(!manager.setDataDir(path(QStringLiteral("plain/x")), true));
        QCOMPARE(changed.count(), 1);
        QVERIFY(manager.setDataDir(path(QStringLiteral("plain/x")), false));
        QCOMPARE(changed.count(), 2);

        // Set after the choice was saved, the environment variable still wins in getDataDir.
        qputenv("SOLVANE_WALLET_DATA_DIR", path(QStringLiteral("env")).toLocal8Bit());
        QCOMPARE(manager.getDataDir(), path(QStringLiteral("env")));
    }

    void setDataDirReportsUnwritableSettings()
    {
        writeFile(path(QStringLiteral("plain")));
        // User settings placed below a regular file cannot be saved, so setDataDir must fail
        // without emitting; the guard resets the settings path from XDG_CONFIG_HOME.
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
        // A logs folder that is empty does not make the folder initialized, but one log file in it
        // does, as does any one of the three data files.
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
        // A trailing slash names a folder, and logs already exists from the mkpath above, so
        // nothing is written for that row.
        if (!entry.isEmpty() && !entry.endsWith(QLatin1Char('/')))
            writeFile(dir + QLatin1Char('/') + entry);
        qputenv("SOLVANE_WALLET_DATA_DIR", dir.toLocal8Bit());
        DataDirManager manager;
        QCOMPARE(manager.isDataDirInitialized(), expected);
    }
};

SOLVANE_TEST(TestDataDirManager)
#include "TestDataDirManager.moc"
