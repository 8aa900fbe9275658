#include "TestRegistry.h"

#include "node/RpcSettings.h"

#include <QTest>

class TestRpcSettings : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void canonicalValues()
    {
        QCOMPARE(RpcSettings::canonicalRpcUrl(), QStringLiteral("https://rpc.solvane.network/rpc"));
        QCOMPARE(RpcSettings::canonicalNetwork(), QStringLiteral("mainnet"));
        QCOMPARE(RpcSettings::canonicalChainId(), 1);
        QVERIFY(RpcSettings::isDefault(RpcSettings().load()));
        QVERIFY(RpcSettings::isDefault(RpcSettings().defaults()));
    }

    void toDisplayUrl_data()
    {
        QTest::addColumn<QString>("scheme");
        QTest::addColumn<int>("port");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("username");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("expected");

        const QString h = QStringLiteral("https://rpc.solvane.network");
        QTest::newRow("default") << "https" << 443 << "/rpc"
                                 << ""
                                 << "" << h + "/rpc";
        QTest::newRow("other port kept") << "https" << 8443 << "/rpc"
                                         << ""
                                         << "" << h + ":8443/rpc";
        QTest::newRow("capital scheme drops 443") << "HTTPS" << 443 << "/rpc"
                                                  << ""
                                                  << "" << h + "/rpc";
        QTest::newRow("http 80 dropped") << "http" << 80 << "/rpc"
                                         << ""
                                         << ""
                                         << "http://rpc.solvane.network/rpc";
        QTest::newRow("http 443 kept") << "http" << 443 << "/rpc"
                                       << ""
                                       << ""
                                       << "http://rpc.solvane.network:443/rpc";
        QTest::newRow("port zero dropped") << "https" << 0 << "/rpc"
                                           << ""
                                           << "" << h + "/rpc";
        QTest::newRow("negative port dropped") << "https" << -5 << "/rpc"
                                               << ""
                                               << "" << h + "/rpc";
        QTest::newRow("path without slash") << "https" << 443 << "rpc"
                                            << ""
                                            << "" << h + "/rpc";
        QTest::newRow("root path") << "https" << 443 << "/"
                                   << ""
                                   << "" << h;
        QTest::newRow("blank path") << "https" << 443 << "   "
                                    << ""
                                    << "" << h;
        QTest::newRow("user, empty password") << "https" << 443 << "/rpc"
                                              << "alice"
                                              << ""
                                              << "https://alice:@rpc.solvane.network/rpc";
        QTest::newRow("user and password") << "https" << 443 << "/rpc"
                                           << "alice"
                                           << "s3cret"
                                           << "https://alice:s3cret@rpc.solvane.network/rpc";
        QTest::newRow("password without user dropped") << "https" << 443 << "/rpc"
                                                       << ""
                                                       << "s3cret" << h + "/rpc";
    }

    void toDisplayUrl()
    {
        QFETCH(QString, scheme);
        QFETCH(int, port);
        QFETCH(QString, path);
        QFETCH(QString, username);
        QFETCH(QString, password);
        QFETCH(QString, expected);

        RpcEndpointSettings s = RpcSettings::defaultSettings();
        s.scheme = scheme;
        s.port = port;
        s.path = path;
        s.username = username;
        s.password = password;
        QCOMPARE(RpcSettings::toDisplayUrl(s), expected);
        QVERIFY(!RpcSettings::redactedUrl(RpcSettings::toUrl(s)).contains(QStringLiteral("s3cret")));
        QVERIFY(!RpcSettings::redactedUrl(RpcSettings::toUrl(s)).contains(QStringLiteral("alice")));
    }

    void isDefault_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<bool>("expected");
        QTest::newRow("unchanged") << "" << true;
        QTest::newRow("scheme case differs") << "scheme" << false;
        QTest::newRow("host differs") << "host" << false;
        QTest::newRow("port differs") << "port" << false;
        QTest::newRow("path differs") << "path" << false;
        QTest::newRow("user set") << "username" << false;
        QTest::newRow("password set") << "password" << false;
    }

    void isDefault()
    {
        QFETCH(QString, field);
        QFETCH(bool, expected);
        RpcEndpointSettings s = RpcSettings::defaultSettings();
        if (field == QLatin1String("scheme"))
            s.scheme = QStringLiteral("HTTPS");
        else if (field == QLatin1String("host"))
            s.host = QStringLiteral("RPC.solvane.network");
        else if (field == QLatin1String("port"))
            s.port = 8443;
        else if (field == QLatin1String("path"))
            s.path = QStringLiteral("/RPC");
        else if (field == QLatin1String("username"))
            s.username = QStringLiteral("u");
        else if (field == QLatin1String("password"))
            s.password = QStringLiteral("p");
        QCOMPARE(RpcSettings::isDefault(s), expected);
    }
};

SOLVANE_TEST(TestRpcSettings)
#include "TestRpcSettings.moc"
