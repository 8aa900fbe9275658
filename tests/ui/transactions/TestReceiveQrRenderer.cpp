/*
 * Runs ReceiveQrService::generate with small Python scripts written into a RendererTree as the
 * renderer, and checks how each reply, crash, missing interpreter or hang maps to a
 * ReceiveQrResult. Most scripts read the JSON request from standard input and write a chosen
 * reply, which fixes the status, message, details and image the service derives. One script
 * records the arguments, environment and request bytes it was given. Two small subclasses override
 * the virtual baseEnvironment and resolvePythonInterpreter hooks to show that generate goes
 * through them.
 */
#include "RendererTree.h"
#include "TestRegistry.h"

#include "ui/transactions/ReceiveQrService.h"

#include <QBuffer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTest>

#include <cerrno>
#include <signal.h>

namespace {
const QString kAddress = QStringLiteral("slvn1kmnd0g9kz59h9n88axrn4ld4n8ah2gj6kyetvk");
// The URI expected from kRequest: the amount 1.50 normalised to 1.5 and the memo percent-encoded,
// blanks as %20 and the ampersand as %26.
const QString kUri = QStringLiteral("solvane:") + kAddress + QStringLiteral("?amount=1.5&memo=tea%20%26%20cake");
// The last field is the pixel size; every renderer outcome tested here still expects kUri as the
// payload.
const ReceiveQrRequest kRequest { kAddress, QStringLiteral("1.50"), QStringLiteral("tea & cake"), 512 };

// A real 8x8 PNG, so a success reply carries an image the service can decode; replies checks that
// size to show the image came through.
QByteArray pngBase64()
{
    QImage image(8, 8, QImage::Format_RGB32);
    image.fill(Qt::black);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return png.toBase64();
}

// A renderer script that reads the request and prints `reply` verbatim, with optional extra lines before.
QByteArray replying(const QByteArray& reply, const QByteArray& before = QByteArray())
{
    // Draining standard input first consumes the whole request before the reply is written. reply
    // is inserted as a Python expression, so it must already be a valid quoted literal.
    return "import sys\nsys.stdin.read()\n" + before + "sys.stdout.write(" + reply + ")\n";
}

QByteArray readAll(const QString& path)
{
    QFile file(path);
    // An unopenable file gives an empty array, so a renderer that never wrote its record shows up
    // as an empty JSON object rather than an error.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool processGone(qint64 pid)
{
    // Signal 0 sends nothing and only checks existence; the process counts as gone only when kill
    // fails with ESRCH, so a permission error is not mistaken for an exit, and an unreaped zombie
    // still counts as present.
    return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

// Adds one marker variable on top of the service's own environment, so request can tell whether
// the child environment is built through this override.
class EnvironmentService : public ReceiveQrService
{
public:
    QProcessEnvironment baseEnvironment() const override
    {
        QProcessEnvironment env = ReceiveQrService::baseEnvironment();
        env.insert(QStringLiteral("QR_TEST_MARK"), QStringLiteral("from the derived service"));
        return env;
    }
};

// Points the service at an interpreter path chosen by the caller, used to make the process fail to
// start.
class MissingInterpreterService : public ReceiveQrService
{
public:
    explicit MissingInterpreterService(QString path)
        : m_path(std::move(path))
    {
    }
    QString resolvePythonInterpreter() const override { return m_path; }

private:
    QString m_path;
};
} // namespace

class TestReceiveQrRenderer : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Anything on stdout that is not a JSON object gives RenderFailed with the invalid-response
    // message; details are stderr when it has text, otherwise stdout, trimmed. An object needs ok
    // to be the boolean true. Otherwise a string error_summary becomes the message (default text
    // when absent or not a string), error_details the details, and only the exact lowercase
    // dependency_missing kind gives DependencyMissing.
    void replies_data()
    {
        QTest::addColumn<QByteArray>("script");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("details"); // a regular expression over the whole text

        const int failed = ReceiveQrResult::RenderFailed;
        const QString invalid = QStringLiteral("The QR renderer returned an invalid response.");
        const QString notPng = QStringLiteral("The QR renderer did not return a valid PNG.");
        const QString notPngDetails
            = QRegularExpression::escape("The helper process completed, but the image payload could not be decoded.");
        const QByteArray png = pngBase64();

        // Empty stdout and stderr give the invalid-response message with empty details.
        QTest::newRow("no output at all") << QByteArray("import sys\nsys.stdin.read()\n") << failed << invalid << "";
        QTest::newRow("junk, no stderr") << replying("'  not json at all \\n'") << failed << invalid
                                         << "not json at all";
        // Details hold the whole traceback, matched across lines by (.|\n)*.
        QTest::newRow("traceback on stderr, nothing on stdout")
            << QByteArray("import sys\nsys.stdin.read()\nraise RuntimeError('renderer broke')\n") << failed << invalid
            << "Traceback \\(most recent call last\\):\n(.|\n)*RuntimeError: renderer broke";
        QTest::newRow("JSON array, stderr wins")
            << replying("'[1, 2]'", "sys.stderr.write('  warned\\n')\n") << failed << invalid << "warned";
        QTest::newRow("JSON array, no stderr") << replying("'[1, 2]'") << failed << invalid << "\\[1, 2\\]";
        // A printed line before the JSON stops stdout from parsing as a whole, so the reply must
        // be the only text on stdout.
        QTest::newRow("log line before the reply") << replying("'{\"ok\": true}'", "print('rendering', flush=True)\n")
                                                   << failed << invalid << "rendering\n\\{\"ok\": true\\}";

        QTest::newRow("dependency_missing with its texts")
            << replying("'{\"ok\": false, \"error_kind\": \"dependency_missing\", \"error_summary\": \"Need qrcode.\", "
                        "\"error_details\": \"No module named qrcode\"}'")
            << int(ReceiveQrResult::DependencyMissing) << "Need qrcode."
            << "No module named qrcode";
        QTest::newRow("dependency_missing without texts")
            << replying("'{\"ok\": false, \"error_kind\": \"dependency_missing\"}'")
            << int(ReceiveQrResult::DependencyMissing) << "QR generation failed."
            << "";
        // Differing only in case, this kind falls to RenderFailed, yet its summary is still used
        // as the message.
        QTest::newRow("kind compared case-sensitively")
            << replying("'{\"ok\": false, \"error_kind\": \"Dependency_Missing\", \"error_summary\": \"S\"}'") << failed
            << "S"
            << "";
        QTest::newRow("another kind") << replying("'{\"ok\": false, \"error_kind\": \"invalid_request\", "
                                                  "\"error_summary\": \"Bad size.\", \"error_details\": \"64\"}'")
                                      << failed << "Bad size."
                                      << "64";
        // A number as error_summary gives the default message, while error_details still passes
        // through.
        QTest::newRow("summary that is not text")
            << replying("'{\"ok\": false, \"error_summary\": 7, \"error_details\": \"d\"}'") << failed
            << "QR generation failed."
            << "d";
        // Without ok, or with ok as the string true, a valid PNG is not enough: the reply is a
        // failure with the default message and empty details.
        QTest::newRow("no ok at all") << replying("'{\"png_base64\": \"" + png + "\"}'") << failed
                                      << "QR generation failed."
                                      << "";
        QTest::newRow("ok as the text true")
            << replying("'{\"ok\": \"true\", \"png_base64\": \"" + png + "\"}'") << failed << "QR generation failed."
            << "";

        QTest::newRow("success") << replying("'{\"ok\": true, \"png_base64\": \"" + png + "\"}'")
                                 << int(ReceiveQrResult::Success) << ""
                                 << "";
        // The exit code is not consulted once stdout holds a valid success reply.
        QTest::newRow("non-zero exit with a valid reply")
            << QByteArray(replying("'{\"ok\": true, \"png_base64\": \"" + png + "\"}'") + "sys.exit(3)\n")
            << int(ReceiveQrResult::Success) << ""
            << "";
        // ok true with an empty, missing or undecodable png_base64 gives the not-a-PNG message and
        // its fixed details.
        QTest::newRow("ok with an empty PNG")
            << replying("'{\"ok\": true, \"png_base64\": \"\"}'") << failed << notPng << notPngDetails;
        QTest::newRow("ok without png_base64") << replying("'{\"ok\": true}'") << failed << notPng << notPngDetails;
        QTest::newRow("ok with bytes that are not a PNG")
            << replying("'{\"ok\": true, \"png_base64\": \"aGVsbG8gd29ybGQ=\"}'") << failed << notPng << notPngDetails;
    }

    void replies()
    {
        QFETCH(QByteArray, script);
        QFETCH(int, status);
        QFETCH(QString, message);
        QFETCH(QString, details);

        RendererTree tree;
        QVERIFY(tree.isValid());
        QVERIFY(tree.setRenderer(script));

        // A fresh service for each row, called while tree holds this row's script.
        const ReceiveQrResult result = ReceiveQrService().generate(kRequest);
        QCOMPARE(int(result.status), status);
        QCOMPARE(result.message, message);
        // anchoredPattern makes the expression match the whole details text, so an empty pattern
        // demands empty details.
        const QRegularExpression pattern(QRegularExpression::anchoredPattern(details));
        QVERIFY2(pattern.match(result.details).hasMatch(), qPrintable(result.details));
        // The payload is the built URI in every outcome, failures included.
        QCOMPARE(result.payload, kUri);
        // An image exists exactly when the status is Success, and then it is the 8x8 PNG the
        // script sent.
        QCOMPARE(result.image.isNull(), status != ReceiveQrResult::Success);
        if (!result.image.isNull())
            QCOMPARE(result.image.size(), QSize(8, 8));
    }

    // Here 64 is sent as 128, while 128 and 512 pass through unchanged.
    void request_data()
    {
        QTest::addColumn<int>("pixelSize");
        QTest::addColumn<int>("sent");
        QTest::newRow("the screen's size") << 512 << 512;
        QTest::newRow("raised to the smallest size") << 64 << 128;
        QTest::newRow("the smallest size") << 128 << 128;
    }

    // The renderer is run as the bridge is: "-m" from the tree, the tree alone on PYTHONPATH (nothing
    // inherited), the current directory off the module path, one compact request on standard input.
    void request()
    {
        QFETCH(int, pixelSize);
        QFETCH(int, sent);

        RendererTree tree;
        QVERIFY(tree.isValid());
        // The script writes what it received to seen.json in the directory named by
        // SOLVANE_REPO_ROOT, then answers with a failure whose summary is "seen", so
        // result.message proves the reply was read.
        QVERIFY(
            tree.setRenderer("import json, os, sys\n"
                             "raw = sys.stdin.buffer.read()\n"
                             "seen = {'raw': raw.decode(), 'argv0': sys.argv[0], 'safe_path': sys.flags.safe_path,\n"
                             "        'pythonpath': os.environ.get('PYTHONPATH'),\n"
                             "        'mark': os.environ.get('QR_TEST_MARK')}\n"
                             "open(os.path.join(os.environ['SOLVANE_REPO_ROOT'], 'seen.json'), 'w').write("
                             "json.dumps(seen))\n"
                             "sys.stdout.write('{\"ok\": false, \"error_summary\": \"seen\"}')\n"));
        const QByteArray savedPath = qgetenv("PYTHONPATH");
        // The inherited value has empty entries, which Python reads as the current directory, so a
        // leak into the child would show. The saved value is put back before the first QCOMPARE,
        // because a failing comparison returns from the test early.
        qputenv("PYTHONPATH", "/inherited/one::/inherited/two:");

        ReceiveQrRequest request = kRequest;
        request.pixelSize = pixelSize;
        const ReceiveQrResult result = ReceiveQrService().generate(request);
        // seen.json is read after each run because the second run overwrites it.
        const QJsonObject seen = QJsonDocument::fromJson(readAll(tree.filePath("seen.json"))).object();
        const ReceiveQrResult marked = EnvironmentService().generate(request);
        const QJsonObject seenMarked = QJsonDocument::fromJson(readAll(tree.filePath("seen.json"))).object();
        qputenv("PYTHONPATH", savedPath);

        QCOMPARE(result.message, QStringLiteral("seen"));
        const QJsonObject expected { { "payload", kUri }, { "pixel_size", sent } };
        // The request is compact JSON holding only payload and pixel_size; amount and memo travel
        // inside the payload URI.
        QCOMPARE(seen.value("raw").toString().toUtf8(), QJsonDocument(expected).toJson(QJsonDocument::Compact));
        QCOMPARE(seen.value("argv0").toString(), tree.filePath("python/solvane/wallet_qr.py"));
        // Python's safe_path flag true means the current directory is kept off sys.path.
        QCOMPARE(seen.value("safe_path"), QJsonValue(true));
        // Only the tree's python and sdk/python directories, in that order; nothing from the
        // inherited value.
        QCOMPARE(seen.value("pythonpath").toString(), tree.filePath("python") + ":" + tree.filePath("sdk/python"));
        // The base service sets no QR_TEST_MARK, so the marker seen below comes from the override
        // alone.
        QVERIFY(seen.value("mark").isNull());
        // The process environment is taken through the virtual table.
        QCOMPARE(marked.message, QStringLiteral("seen"));
        QCOMPARE(seenMarked.value("mark").toString(), QStringLiteral("from the derived service"));
    }

    // A missing interpreter path makes generate report the start failure with non-empty details
    // while still returning the URI.
    void interpreterThatCannotStart()
    {
        RendererTree tree;
        QVERIFY(tree.isValid());
        const ReceiveQrResult result = MissingInterpreterService(tree.filePath("no-such-python")).generate(kRequest);
        QCOMPARE(int(result.status), int(ReceiveQrResult::RenderFailed));
        QCOMPARE(result.message, QStringLiteral("Failed to start the QR renderer."));
        QVERIFY(!result.details.isEmpty());
        QCOMPARE(result.payload, kUri);
    }

    void hangingRendererIsKilled()
    {
        RendererTree tree;
        QVERIFY(tree.isValid());
        // The script writes its pid before blocking, so once generate times out the test can check
        // the process is no longer running.
        QVERIFY(tree.setRenderer("import os, sys, time\n"
                                 "open(os.path.join(os.environ['SOLVANE_REPO_ROOT'], 'pid'), 'w').write("
                                 "str(os.getpid()))\n"
                                 "sys.stdin.read()\n"
                                 "time.sleep(600)\n"));

        const ReceiveQrResult result = ReceiveQrService().generate(kRequest);
        QCOMPARE(int(result.status), int(ReceiveQrResult::RenderFailed));
        QCOMPARE(result.message, QStringLiteral("Timed out while generating the QR image."));
        QCOMPARE(
            result.details, QStringLiteral("The QR helper process did not return a PNG within the expected timeout."));
        QCOMPARE(result.payload, kUri);
        const qint64 pid = readAll(tree.filePath("pid")).toLongLong();
        QVERIFY(pid > 0);
        // Passing here right after generate returns means the child was both killed and reaped,
        // since kill with signal 0 still succeeds on an unreaped zombie.
        QVERIFY(processGone(pid));
    }
};

SOLVANE_TEST(TestReceiveQrRenderer)
#include "TestReceiveQrRenderer.moc"
