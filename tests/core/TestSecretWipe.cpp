#include "TestRegistry.h"

#include "core/SecretWipe.h"

#include <QTest>

// A wipe overwrites every byte of the holder's own buffer and leaves the holder empty; it must not reach a
// copy that shares the buffer: that copy belongs to someone who has not finished with it (an account record
// handed out by value, a settings value). The holder keeps its zeroed buffer, so the test reads the very
// memory the secret was in.
class TestSecretWipe : public QObject
{
    Q_OBJECT

private:
    static bool allZero(const char* data, qsizetype size)
    {
        for (qsizetype i = 0; i < size; ++i) {
            if (data[i] != 0)
                return false;
        }
        return true;
    }

private Q_SLOTS:
    void wipe_data()
    {
        QTest::addColumn<QString>("secret");
        QTest::addColumn<int>("spare"); // room reserved beyond the secret, as a buffer read in pieces has
        QTest::newRow("empty") << QString() << 0;
        QTest::newRow("one character") << QStringLiteral("x") << 0;
        QTest::newRow("key hex") << QStringLiteral("00ff7a9c3e") << 0;
        QTest::newRow("beyond Latin-1") << QStringLiteral("pässwörd€") << 0;
        QTest::newRow("a long key with room to spare") << QString(4032, QLatin1Char('7')) << 4096;
    }

    void wipe()
    {
        QFETCH(QString, secret);
        QFETCH(int, spare);

        QByteArray bytes;
        bytes.reserve(secret.toUtf8().size() + spare);
        bytes.append(secret.toUtf8());
        const char* buffer = bytes.constData();
        const qsizetype size = bytes.size();
        SecretWipe::wipe(bytes);
        QVERIFY(bytes.isEmpty());
        if (size > 0) {
            QCOMPARE(bytes.constData(), buffer); // the same memory, still the holder's
            QVERIFY2(allZero(buffer, size), "a byte of the secret survived the wipe");
        }

        QString text;
        text.reserve(secret.size() + spare);
        text.append(secret);
        const QChar* units = text.constData();
        const qsizetype length = text.size();
        SecretWipe::wipe(text);
        QVERIFY(text.isEmpty());
        if (length > 0) {
            QCOMPARE(text.constData(), units);
            QVERIFY2(allZero(reinterpret_cast<const char*>(units), length * qsizetype(sizeof(QChar))),
                "a character of the secret survived the wipe");
        }
    }

    // The callers' other way in: a secret someone else still holds a copy of.
    void sharedCopyKeepsItsBytes_data() { wipe_data(); }

    void sharedCopyKeepsItsBytes()
    {
        QFETCH(QString, secret);
        QByteArray bytes = secret.toUtf8();
        const QByteArray sharedBytes = bytes;
        SecretWipe::wipe(bytes);
        QVERIFY(bytes.isEmpty());
        QCOMPARE(sharedBytes, secret.toUtf8());
        if (!secret.isEmpty()) {
            // The holder's own copy, made by the wipe before it overwrote it, is zeros.
            QVERIFY(bytes.capacity() >= sharedBytes.size());
            QVERIFY(allZero(bytes.constData(), sharedBytes.size()));
        }

        QString text = secret;
        const QString sharedText = text;
        SecretWipe::wipe(text);
        QVERIFY(text.isEmpty());
        QCOMPARE(sharedText, secret);
    }
};

SOLVANE_TEST(TestSecretWipe)
#include "TestSecretWipe.moc"
