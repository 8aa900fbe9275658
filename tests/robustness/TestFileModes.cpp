#include "TestRegistry.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

namespace {
struct Creation {
    bool isDir = false;
    int mode = 0;
    QString path; // relative to the writer's root
};
} // namespace

// Every file that holds keys, contacts or records is owner-only from the moment it is created, and every
// folder the wallet makes is too. The real writes run in the writer tool under the modewatch library, which
// notes each creation's mode before anything could chmod it; a chmod afterwards would leave a window in
// which another user can open the file and keep the descriptor.
class TestFileModes : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_root;
    QList<Creation> m_created;

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_root.isValid());
        const QString writerRoot = m_root.filePath(QStringLiteral("root"));
        const QString log = m_root.filePath(QStringLiteral("modes.log"));
        QProcess writer;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(ROBUSTNESS_MODEWATCH));
        env.insert(QStringLiteral("SOLVANE_MODEWATCH_LOG"), log);
        env.insert(QStringLiteral("SOLVANE_REPO_ROOT"), QStringLiteral(SOLVANE_SOURCE_DIR));
        env.insert(QStringLiteral("SOLVANE_WALLET_PYTHON"), QStringLiteral(SOLVANE_PYTHON));
        writer.setProcessEnvironment(env);
        writer.setProcessChannelMode(QProcess::MergedChannels);
        // The usual desktop umask: a file created with the default 0666 shows as 0644.
        const mode_t previous = ::umask(022);
        writer.start(QStringLiteral(ROBUSTNESS_WRITER), { writerRoot });
        const bool finished = writer.waitForFinished(180000);
        ::umask(previous);
        const QByteArray output = writer.readAll();
        QVERIFY2(finished, "the writer did not finish");
        QVERIFY2(writer.exitCode() == 0, output.constData());

        QFile file(log);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QString prefix = writerRoot + QLatin1Char('/');
        for (const QByteArray& line : file.readAll().split('\n')) {
            const QList<QByteArray> fields = line.split(' ');
            if (fields.size() < 3)
                continue;
            const QString path = QString::fromLocal8Bit(line.mid(fields.at(0).size() + fields.at(1).size() + 2));
            if (path != writerRoot && !path.startsWith(prefix))
                continue;
            m_created.append({ fields.at(0) == "dir", fields.at(1).toInt(nullptr, 8), path.mid(prefix.size()) });
        }
    }

    void createdOwnerOnly_data()
    {
        QTest::addColumn<bool>("isDir");
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<QString>("knownFault");

        const QString none;
        QTest::newRow("data directory and its folders") << true << "^(data(/wallet(/logs)?)?)?$" << none;
        QTest::newRow("folder made to open a store in") << true << "^opened$" << none;
        QTest::newRow("folder made for a new wallet") << true << "^created$" << none;
        QTest::newRow("folder made for a contacts export") << true << "^exports$" << none;
        QTest::newRow("wallet store, its temporaries and backups")
            << false << "^(data/wallet|opened|created)/\\.?wallets\\.json(?!\\.lock$)" << none;
        QTest::newRow("the bridge's store lock") << false << "/wallets\\.json\\.lock$" << none;
        QTest::newRow("the data directory's lock") << false << "^data/wallet/solvane-wallet\\.lock$" << none;
        QTest::newRow("address book") << false << "^data/wallet/\\.?address_book\\.json" << none;
        QTest::newRow("activity database and its journals") << false << "^data/wallet/wallet\\.db" << none;
        QTest::newRow("contacts exports") << false << "^exports/\\.?contacts\\." << none;
        QTest::newRow("secret backup") << false << "^exports/\\.?secret-backup\\.json" << none;
        QTest::newRow("store export") << false << "^exports/\\.?wallets-copy\\.json" << none;
        QTest::newRow("encrypted keystore") << false << "^exports/\\.?keystore\\.json" << none;
        QTest::newRow("settings folder") << true << "^config(/Solvane)?$" << none;
        QTest::newRow("settings file, with the transfer password's verifier")
            << false << "^config/Solvane/SolvaneWallet\\.conf(?!\\.lock$)" << none;
    }

    void createdOwnerOnly()
    {
        QFETCH(bool, isDir);
        QFETCH(QString, pattern);
        QFETCH(QString, knownFault);
        const QRegularExpression expression(pattern);
        QVERIFY(expression.isValid());
        const int wanted = isDir ? 0700 : 0600;
        QStringList matched;
        QStringList wrong;
        for (const Creation& creation : m_created) {
            if (creation.isDir != isDir || !expression.match(creation.path).hasMatch())
                continue;
            matched << creation.path;
            if (creation.mode != wanted)
                wrong << QStringLiteral("%1 created %2").arg(creation.path, QString::number(creation.mode, 8));
        }
        QVERIFY2(!matched.isEmpty(), "the writer created nothing of this kind");
        const QByteArray fault = knownFault.toUtf8();
        if (!fault.isEmpty())
            QEXPECT_FAIL("", fault.constData(), Continue);
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join(QStringLiteral(", "))));
    }

    // Whatever kind a file is, nothing under the data directory may be readable by others.
    void nothingElseOpen()
    {
        QStringList open;
        for (const Creation& creation : m_created) {
            if ((creation.mode & 077) == 0)
                continue;
            // The settings' lock file holds a process id and a host name only, inside the owner's folder.
            static const QRegularExpression known(
                QStringLiteral("^(opened|created|exports)$|wallet\\.db|^config/Solvane/SolvaneWallet\\.conf\\.lock$"));
            if (!known.match(creation.path).hasMatch())
                open << QStringLiteral("%1 created %2").arg(creation.path, QString::number(creation.mode, 8));
        }
        QVERIFY2(open.isEmpty(), qPrintable(open.join(QStringLiteral(", "))));
    }
};

SOLVANE_TEST(TestFileModes)
#include "TestFileModes.moc"
