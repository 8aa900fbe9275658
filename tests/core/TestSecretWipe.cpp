#include "TestRegistry.h"

#include "core/SecretWipe.h"

#include <QTest>

// A wipe leaves the holder empty and must not reach a copy that shares the buffer: that copy belongs to
// someone who has not finished with it (an account record handed out by value, a settings value).
class TestSecretWipe : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void wipe_data()
    {
        QTest::addColumn<QString>("secret");
        QTest::newRow("empty") << QString();
        QTest::newRow("one character") << QStringLiteral("x");
        QTest::newRow("key hex") << QStringLiteral("00ff7a9c3e");
        QTest::newRow("beyond Latin-1") << QStringLiteral("pässwörd€");
    }

    void wipe()
    {
        QFETCH(QString, secret);
        QByteArray bytes = secret.toUtf8();
        const QByteArray sharedBytes = bytes;
        SecretWipe::wipe(bytes);
        QVERIFY(bytes.isEmpty());
        QCOMPARE(sharedBytes, secret.toUtf8());

        QString text = secret;
        const QString sharedText = text;
        SecretWipe::wipe(text);
        QVERIFY(text.isEmpty());
        QCOMPARE(sharedText, secret);
    }
};

SOLVANE_TEST(TestSecretWipe)
#include "TestSecretWipe.moc"
