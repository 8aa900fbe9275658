/*
 * Tests the parts of ReceiveQrService around rendering: amount normalisation, the order of input
 * checks, payment URI building and saving the PNG. NoInterpreterService makes generate stop where
 * it would start the renderer, so the checks and the URI are seen without Python. One test renders
 * with the real renderer from a RendererTree and decodes the image with zbarimg to prove the URI
 * survives exactly. savePng is checked for overwriting, its error texts, a blocked parent path and
 * a write cut short under a FileSizeLimit.
 */
#include "FileSizeLimit.h"
#include "RendererTree.h"
#include "TestRegistry.h"

#include "ui/transactions/ReceiveQrService.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

namespace {
const QString kAddress = QStringLiteral("slvn1kmnd0g9kz59h9n88axrn4ld4n8ah2gj6kyetvk");

// Stops before any process would run: a request that passes the checks reports its URI with
// RendererUnavailable, so the whole pipeline up to the renderer is seen without one.
class NoInterpreterService : public ReceiveQrService
{
public:
    QString resolvePythonInterpreter() const override { return QString(); }
};

// Runs zbarimg on the saved file and returns its raw decoded text with the trailing newline
// trimmed. On a 30-second timeout or a non-zero exit it returns empty text and puts zbarimg's
// stderr in error, which must not be null.
QString zbarDecode(const QString& path, QString* error)
{
    QProcess zbar;
    zbar.start(QStringLiteral("zbarimg"), { QStringLiteral("--raw"), QStringLiteral("-q"), path });
    // -q silences status lines and --raw prints only the decoded data, so stdout is the URI alone.
    if (!zbar.waitForFinished(30000) || zbar.exitCode() != 0) {
        *error = QString::fromUtf8(zbar.readAllStandardError());
        return QString();
    }
    return QString::fromUtf8(zbar.readAllStandardOutput()).trimmed();
}
} // namespace

class TestReceiveQrService : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // An amount is valid when empty or blank (normalised to empty), or ASCII digits with at most
    // one point and up to 9 digits after it, blanks only at the ends, and at least one digit
    // before any point. Normalising drops leading zeros of the integer part (keeping one 0),
    // trailing fraction zeros and a point left bare: 007.5000 gives 7.5, 0.000 gives 0.
    void normalizeAmount_data()
    {
        QTest::addColumn<QString>("amount");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<QString>("normalized");

        QTest::newRow("empty") << "" << true << "";
        QTest::newRow("blanks only") << "   " << true << "";
        QTest::newRow("whole") << "12" << true << "12";
        QTest::newRow("leading and trailing zeros") << "007.5000" << true << "7.5";
        QTest::newRow("blanks around") << " 007.50 " << true << "7.5";
        QTest::newRow("point without fraction") << "1." << true << "1";
        QTest::newRow("zero with zero fraction") << "0.000" << true << "0";
        QTest::newRow("all zeros") << "000" << true << "0";
        QTest::newRow("zero") << "0" << true << "0";
        QTest::newRow("nine decimals") << "0.000000001" << true << "0.000000001";
        // 21 digits is beyond any 64-bit integer and still comes back unchanged, so no integer
        // range bounds the amount.
        QTest::newRow("more digits than any balance") << "123456789012345678901" << true << "123456789012345678901";
        QTest::newRow("no integer part") << ".5" << false << "";
        QTest::newRow("lone point") << "." << false << "";
        QTest::newRow("ten decimals") << "1.0000000001" << false << "";
        QTest::newRow("exponent") << "1e3" << false << "";
        QTest::newRow("sign") << "-1" << false << "";
        QTest::newRow("plus sign") << "+1" << false << "";
        QTest::newRow("comma") << "1,5" << false << "";
        QTest::newRow("second point") << "1.2.3" << false << "";
        QTest::newRow("inner blank") << "1 000" << false << "";
        QTest::newRow("Arabic-Indic digits") << QString::fromUtf8("\xd9\xa1\xd9\xa2") << false << "";
        QTest::newRow("full-width digits") << QString::fromUtf8("\xef\xbc\x91") << false << "";
    }

    void normalizeAmount()
    {
        QFETCH(QString, amount);
        QFETCH(bool, valid);
        QFETCH(QString, normalized);

        // ok starts as the opposite of the expected answer, so the comparison fails if
        // normalizeAmount leaves it unset.
        bool ok = !valid;
        QCOMPARE(ReceiveQrService::normalizeAmount(amount, &ok), normalized);
        QCOMPARE(ok, valid);
        // The overload without ok must return the same text.
        QCOMPARE(ReceiveQrService::normalizeAmount(amount), normalized);
    }

    // Check order and the payment URI together: what generate reports before a renderer would run.
    void checksAndPaymentUri_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("amount");
        QTest::addColumn<QString>("memo");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("payload");

        // Every successful row expects this prefix with the address percent-encoded, plus a query
        // string only when amount or memo is present.
        const QString base = QStringLiteral("solvane:") + kAddress;
        const int unavailable = ReceiveQrResult::RendererUnavailable;
        QTest::newRow("address only: no query") << kAddress << ""
                                                << "" << unavailable << base;
        QTest::newRow("blank amount and memo: no query") << kAddress << "  "
                                                         << " \t " << unavailable << base;
        QTest::newRow("address trimmed") << "  " + kAddress + "\n"
                                         << ""
                                         << "" << unavailable << base;
        QTest::newRow("amount normalised, memo trimmed")
            << kAddress << " 007.50 "
            << " thanks " << unavailable << base + "?amount=7.5&memo=thanks";
        // 0 is a valid amount and is kept, not treated as absent.
        QTest::newRow("amount 0 is kept") << kAddress << "0"
                                          << "" << unavailable << base + "?amount=0";
        QTest::newRow("amount with a bare point") << kAddress << "1."
                                                  << "" << unavailable << base + "?amount=1";
        QTest::newRow("memo alone") << kAddress << ""
                                    << "rent" << unavailable << base + "?memo=rent";
        QTest::newRow("ampersand and blanks in the memo")
            << kAddress << "1"
            << "tea & cake" << unavailable << base + "?amount=1&memo=tea%20%26%20cake";
        // A non-ASCII memo is encoded as its UTF-8 bytes in uppercase hex.
        QTest::newRow("non-ASCII memo as UTF-8")
            << kAddress << "" << QString::fromUtf8("caf\xc3\xa9") << unavailable << base + "?memo=caf%C3%A9";
        // A typed percent sign becomes %25, so the memo is encoded once from its literal text and
        // never decoded first.
        QTest::newRow("a typed percent sequence stays text") << kAddress << ""
                                                             << "%41" << unavailable << base + "?memo=%2541";
        // The plus is encoded as %2B, so it cannot be read back as a space.
        QTest::newRow("a plus stays a plus") << kAddress << ""
                                             << "+" << unavailable << base + "?memo=%2B";
        QTest::newRow("separators inside the memo") << kAddress << ""
                                                    << "a=b#c?d/e" << unavailable << base + "?memo=a%3Db%23c%3Fd%2Fe";
        // The address is percent-encoded as well, so a blank or question mark in it cannot start a
        // query; its form is not checked at this stage.
        QTest::newRow("an address that is not one is encoded too")
            << "slvn1 x?memo=evil"
            << ""
            << "" << unavailable << "solvane:slvn1%20x%3Fmemo%3Devil";

        QTest::newRow("no address") << ""
                                    << "1"
                                    << "m" << int(ReceiveQrResult::MissingAddress) << "";
        // The address is checked first: a blank address with the invalid amount .5 still gives
        // MissingAddress.
        QTest::newRow("address of blanks, even with an invalid amount")
            << "   "
            << ".5"
            << "" << int(ReceiveQrResult::MissingAddress) << "";
        QTest::newRow(".5 without an address") << ""
                                               << ".5"
                                               << "" << int(ReceiveQrResult::MissingAddress) << "";
        // An invalid amount is reported before the missing interpreter is.
        QTest::newRow("invalid amount before the interpreter") << kAddress << ".5"
                                                               << "m" << int(ReceiveQrResult::InvalidAmount) << "";
        QTest::newRow("exponent") << kAddress << "1e3"
                                  << "" << int(ReceiveQrResult::InvalidAmount) << "";
        QTest::newRow("ten decimals") << kAddress << "0.1234567891"
                                      << "" << int(ReceiveQrResult::InvalidAmount) << "";
    }

    void checksAndPaymentUri()
    {
        QFETCH(QString, address);
        QFETCH(QString, amount);
        QFETCH(QString, memo);
        QFETCH(int, status);
        QFETCH(QString, payload);

        // Every row stops before any renderer runs, so no image exists whatever the status.
        const ReceiveQrResult result = NoInterpreterService().generate({ address, amount, memo, 512 });
        QCOMPARE(int(result.status), status);
        QCOMPARE(result.payload, payload);
        QVERIFY(result.image.isNull());
        // Each check has its own fixed message and details; the default branch covers the rows
        // that reached the missing interpreter.
        switch (status) {
        case ReceiveQrResult::MissingAddress:
            QCOMPARE(result.message, QStringLiteral("Select a wallet to generate a receive QR."));
            QCOMPARE(result.details, QStringLiteral("The receive screen does not have an address to encode yet."));
            break;
        case ReceiveQrResult::InvalidAmount:
            QCOMPARE(result.message, QStringLiteral("Enter a valid amount to include it in the QR."));
            QCOMPARE(
                result.details, QStringLiteral("Amounts must be decimal SVQ values with up to 9 fractional digits."));
            break;
        default:
            QCOMPARE(result.message, QStringLiteral("QR renderer unavailable in this build."));
            QCOMPARE(result.details, QStringLiteral("No Python interpreter was found for the bundled wallet runtime."));
        }
    }

    void buildPayloadDoesNotNormalise()
    {
        // buildPayload trims all three fields but leaves the amount as typed, so 007.50 stays
        // 007.50, unlike generate, which sends 7.5.
        QCOMPARE(ReceiveQrService::buildPayload({ " " + kAddress, " 007.50 ", " hi ", 512 }),
            QStringLiteral("solvane:") + kAddress + QStringLiteral("?amount=007.50&memo=hi"));
    }

    void realRenderDecodesToTheExactUri()
    {
        // Skipped when zbarimg is not on the path, since the image cannot be decoded without it.
        if (QStandardPaths::findExecutable(QStringLiteral("zbarimg")).isEmpty())
            QSKIP("zbarimg is not installed (scripts/setup.sh installs zbar-tools)");
        RendererTree tree;
        QVERIFY(tree.isValid());
        QVERIFY(tree.useRealRenderer());

        // The memo mixes an ampersand, a comma, a non-ASCII letter, a typed percent sequence and a
        // plus, each of which the URI encoding must keep intact.
        const QString memo = QString::fromUtf8("tea & cake, caf\xc3\xa9 %41 +1");
        const ReceiveQrResult result = ReceiveQrService().generate({ kAddress, "007.50", memo, 512 });
        QVERIFY2(result.status == ReceiveQrResult::Success, qPrintable(result.message + " / " + result.details));
        const QString uri = QStringLiteral("solvane:") + kAddress
            + QStringLiteral("?amount=7.5&memo=tea%20%26%20cake%2C%20caf%C3%A9%20%2541%20%2B1");
        QCOMPARE(result.payload, uri);
        QCOMPARE(result.image.size(), QSize(512, 512));
        // Success leaves both message and details empty.
        QVERIFY(result.message.isEmpty() && result.details.isEmpty());

        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("receive.png"));
        QString error;
        QVERIFY2(ReceiveQrService::savePng(result.image, path, &error), qPrintable(error));
        QCOMPARE(zbarDecode(path, &error), uri);
    }

    void savePng()
    {
        QTemporaryDir dir;
        QImage image(40, 30, QImage::Format_RGB32);
        image.fill(Qt::darkCyan);
        const QString path = dir.filePath(QStringLiteral("qr.png"));
        QFile old(path);
        // An older file at the path checks that a successful save replaces it.
        QVERIFY(old.open(QIODevice::WriteOnly) && old.write("an older file") > 0);
        old.close();

        QString error = QStringLiteral("untouched");
        QVERIFY(ReceiveQrService::savePng(image, path, &error));
        QImage saved;
        QVERIFY(saved.load(path, "PNG"));
        // Converting the loaded image back to RGB32 compares pixels, not the format the PNG loader
        // chose.
        QCOMPARE(saved.convertToFormat(QImage::Format_RGB32), image);
        // Only qr.png remains after the save, so no extra file is left beside it.
        QVERIFY(QDir(dir.path()).entryList(QDir::Files) == QStringList { QStringLiteral("qr.png") });

        QVERIFY(!ReceiveQrService::savePng(QImage(), path, &error));
        QCOMPARE(error, QStringLiteral("No QR image is available to save."));
        // The error argument may be omitted.
        QVERIFY(!ReceiveQrService::savePng(QImage(), path));

        // A parent that is a file cannot hold the new file; root ignores permissions, this it cannot ignore.
        const QString blocked = path + QStringLiteral("/inside.png");
        error.clear();
        QVERIFY(!ReceiveQrService::savePng(image, blocked, &error));
        QVERIFY(!error.isEmpty());
        QVERIFY(!QFile::exists(blocked));
        // The failed save leaves the earlier image loadable at its path.
        QVERIFY(saved.load(path, "PNG"));

        // A disk that fills while the image is written keeps the previous image and leaves no cut-off file.
        QImage large(400, 400, QImage::Format_RGB32);
        // A varying pixel pattern keeps the PNG from compressing under the 1024-byte limit, so the
        // write must fail part way.
        for (int y = 0; y < large.height(); ++y)
            for (int x = 0; x < large.width(); ++x)
                large.setPixel(x, y, qRgb((x * 7) % 256, (y * 13) % 256, (x * y) % 256));
        error.clear();
        {
            // The braces end the limit before the checks below read and list files.
            const FileSizeLimit limit(1024);
            QVERIFY(limit.isActive());
            QVERIFY(!ReceiveQrService::savePng(large, path, &error));
        }
        QVERIFY(!error.isEmpty());
        QVERIFY(saved.load(path, "PNG"));
        QCOMPARE(saved.convertToFormat(QImage::Format_RGB32), image);
        // Hidden files are listed too, so a leftover dot-file from the cut-off write would show.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList { QStringLiteral("qr.png") });
    }
};

SOLVANE_TEST(TestReceiveQrService)
#include "TestReceiveQrService.moc"
