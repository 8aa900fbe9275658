/*
 * Tests SolvaneWalletBackend by giving it a temporary source tree whose bridge script is a
 * scripted fake, then checking the reply envelopes, lastError, stage reports and bridge process
 * lifetime for each case. Before every test, init makes a fresh temp dir and an EnvironmentGuard,
 * points SOLVANE_REPO_ROOT at the fake tree and SOLVANE_WALLET_PYTHON at the build's interpreter,
 * and clears PYTHONPATH and PYTHONSAFEPATH. cleanup then drops the guard before the temp dir, so
 * the variables and the working directory are back in place before the directory is removed. Data
 * rows write JSON with single quotes, turned into real JSON by dq, and use '@' for paths that
 * expand fills in. The discovery tests call the static findRepoRoot and findPythonInterpreter
 * directly, and they skip when something beside the test executable would be found anyway.
 */
#include "TestRegistry.h"

#include "wallet/SolvaneWalletBackend.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFuture>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QtConcurrent>

#include <cerrno>
#include <memory>
#include <optional>
#include <signal.h>
#include <utility>
#include <vector>

namespace {
// The limit for calls whose bridge is meant to answer; it is large enough that only a hung bridge
// would reach it.
constexpr int kReplyLimitMs = 60000;
// The limit for rows whose fake bridge sleeps past it, so that the backend's timeout and kill path
// runs within a few seconds.
constexpr int kShortLimitMs = 3000;
// How long QTRY polling waits for the first bridge in callsRunSideBySide to write its pid file.
constexpr int kWaitMs = 60000;

// The bridge script's path relative to a tree root. makeTree writes the fake there, and
// requestArguments expects the child's argv0 to be the tree plus this path.
const char kBridgeMarker[] = "python/solvane/qt_wallet_bridge.py";

// Sets environment variables for one test and puts the old values back afterwards.
class EnvironmentGuard
{
public:
    EnvironmentGuard() = default;
    EnvironmentGuard(const EnvironmentGuard&) = delete;
    EnvironmentGuard& operator=(const EnvironmentGuard&) = delete;
    // Restores in reverse order so that a variable set twice ends with the value saved first, its
    // state before the test. For example, set("PATH", a) then set("PATH", b) saves the original
    // and then a, and the reverse pass writes a and then the original. The working directory goes
    // back to the one captured when the guard was built.
    ~EnvironmentGuard()
    {
        for (auto it = m_saved.rbegin(); it != m_saved.rend(); ++it) {
            if (it->second)
                qputenv(it->first.constData(), *it->second);
            else
                qunsetenv(it->first.constData());
        }
        QDir::setCurrent(m_savedDir);
    }

    // Saves the variable's prior state before overwriting it; the value is converted to the local
    // 8-bit encoding for the environment.
    void set(const char* name, const QString& value)
    {
        save(name);
        qputenv(name, value.toLocal8Bit());
    }

    void unset(const char* name)
    {
        save(name);
        qunsetenv(name);
    }

private:
    // The optional keeps "unset" apart from "set but empty", so a variable that held an empty
    // string is put back empty rather than removed.
    void save(const char* name)
    {
        std::optional<QByteArray> old;
        if (qEnvironmentVariableIsSet(name))
            old = qgetenv(name);
        m_saved.emplace_back(QByteArray(name), old);
    }

    // One entry per set or unset call, in call order, including repeated names.
    std::vector<std::pair<QByteArray, std::optional<QByteArray>>> m_saved;
    // Captured at construction, that is in init before any test changes directory, so every
    // QDir::setCurrent a test makes is undone.
    QString m_savedDir = QDir::currentPath();
};

// SOLVANE_SOURCE_DIR is a string literal joined at compile time, so fixtures are read from the
// source tree and not from the build directory.
QString fixture(const QString& name)
{
    return QStringLiteral(SOLVANE_SOURCE_DIR "/tests/") + name;
}

// Creates parent directories first; a failed mkpath shows up as a failed open. Returns false on an
// open failure or a short write. Permissions are set explicitly as owner read/write plus read for
// group and others, with execute for all three added when asked, so the result does not depend on
// the umask.
bool writeFile(const QString& path, const QByteArray& content, bool executable = false)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(content) != content.size())
        return false;
    file.close();
    QFile::Permissions permissions = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther;
    if (executable)
        permissions |= QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther;
    return file.setPermissions(permissions);
}

// A source tree whose bridge is the fake one, answering as each request tells it; `withSdk` false leaves out
// the second marker.
bool makeTree(const QString& root, bool withSdk = true)
{
    // Copies the scripted bridge fixture into the tree at the bridge marker's path. The empty
    // __init__.py makes python/solvane a package, and the empty answer_as_told file is written to
    // the root.
    QFile source(fixture(QStringLiteral("common/scripted_bridge.py")));
    if (!source.open(QIODevice::ReadOnly))
        return false;
    if (!writeFile(root + QStringLiteral("/python/solvane/__init__.py"), QByteArray())
        || !writeFile(root + QLatin1Char('/') + QLatin1String(kBridgeMarker), source.readAll())
        || !writeFile(root + QStringLiteral("/answer_as_told"), QByteArray()))
        return false;
    // sdk/python is the second marker. With withSdk false it is left out and the call still
    // succeeds, which builds the trees that repoRootDiscovery expects to be rejected.
    return !withSdk || QDir().mkpath(root + QStringLiteral("/sdk/python"));
}

// The fake interpreter answers by itself, so it needs no importable bridge.
bool makeFakeInterpreter(const QString& path)
{
    // Puts a shebang naming the build's interpreter in front of the fixture and marks it
    // executable, so the backend can launch it as if it were Python. childPythonPath reads back
    // the argv and PYTHONPATH it reports.
    QFile source(fixture(QStringLiteral("wallet/support/fake_interpreter.py")));
    if (!source.open(QIODevice::ReadOnly))
        return false;
    return writeFile(path, QByteArray("#!" SOLVANE_PYTHON "\n") + source.readAll(), true);
}

// Returns an empty string when the file is missing or unreadable. Trimming drops a trailing
// newline, so toLongLong on a pid file still parses.
QString readText(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()).trimmed() : QString();
}

// Signal 0 checks only that the process exists and delivers nothing. Only ESRCH counts as gone, so
// EPERM (exists but not ours) counts as alive. A child that has exited but was not yet reaped
// still exists, so this also requires the backend to have waited for it.
bool processGone(qint64 pid)
{
    return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

// JSON in tests is written with single quotes; none of the texts needs a real one.
QString dq(const char* text)
{
    // For example, dq("{'ok':true}") gives {"ok":true}.
    return QString::fromUtf8(text).replace(QLatin1Char('\''), QLatin1Char('"'));
}

// Input that is not a JSON object gives an empty QJsonObject, so a mistyped data row compares as
// {} rather than failing here.
QJsonObject parse(const QString& json)
{
    return QJsonDocument::fromJson(json.toUtf8()).object();
}

QString expand(QString text, const QString& root)
{
    // Replaces every '@'. For example, "@/python:@/sdk/python" with root /t/tree gives
    // "/t/tree/python:/t/tree/sdk/python".
    return text.replace(QLatin1Char('@'), root);
}
} // namespace

// Each private slot runs between init and cleanup, so every test starts with its own temp dir,
// fake tree and environment.
class TestSolvaneWalletBackend : public QObject
{
    Q_OBJECT

private:
    // Recreated per test; freeing it removes the directory and everything the test wrote.
    std::unique_ptr<QTemporaryDir> m_temp;
    // Freed before m_temp in cleanup, so the working directory leaves the temp dir before that dir
    // is deleted.
    std::unique_ptr<EnvironmentGuard> m_env;
    // The fake tree under the temp dir, which SOLVANE_REPO_ROOT names unless a test changes it.
    QString m_tree;

    // With no argument it returns the temp dir itself; otherwise it joins the relative path with a
    // single slash.
    QString temp(const QString& relative = QString()) const
    {
        return relative.isEmpty() ? m_temp->path() : m_temp->path() + QLatin1Char('/') + relative;
    }

    // Leaves only the test's own temp dir to search; false when the test executable itself lies inside a
    // source tree, which the upward search from the application directory would find.
    bool isolateFromSourceTrees()
    {
        // With the variable gone, findRepoRoot has only its own search to go on.
        m_env->unset("SOLVANE_REPO_ROOT");
        // The working directory moves into the temp dir, which holds the fake tree; findRepoRoot
        // is expected to ignore it, so an empty result means nothing outside the temp dir was
        // found.
        QDir::setCurrent(temp());
        return SolvaneWalletBackend::findRepoRoot().isEmpty();
    }

private Q_SLOTS:
    void init()
    {
        // A fresh temp dir per test, so files such as pid files never carry over between rows.
        m_temp = std::make_unique<QTemporaryDir>();
        QVERIFY(m_temp->isValid());
        // Built after the temp dir check, so the directory it saves is the one the test runner
        // started in.
        m_env = std::make_unique<EnvironmentGuard>();
        m_tree = temp(QStringLiteral("tree"));
        QVERIFY(makeTree(m_tree));
        // Calls made without further setup run the fake bridge from this tree.
        m_env->set("SOLVANE_REPO_ROOT", m_tree);
        m_env->set("SOLVANE_WALLET_PYTHON", QStringLiteral(SOLVANE_PYTHON));
        // Inherited PYTHONPATH and PYTHONSAFEPATH are removed so that the runner's own environment
        // cannot change what the child sees; childPythonPath compares exact values.
        m_env->unset("PYTHONPATH");
        m_env->unset("PYTHONSAFEPATH");
    }

    void cleanup()
    {
        // Order matters: the guard restores the variables and the working directory before the
        // temp dir is removed.
        m_env.reset();
        m_temp.reset();
    }

    void requestArguments_data()
    {
        // A null QString stands for a setting left empty.
        QTest::addColumn<QStringList>("settings"); // wallet file, RPC URL, explorer URL
        QTest::addColumn<QString>("callerArgs");
        QTest::addColumn<QString>("expectedArgs");

        const QStringList none { QString(), QString(), QString() };
        const QStringList all { "/data/wallets.json", "https://rpc.example/rpc", "https://explorer.example" };
        // With no settings, the args go to the bridge exactly as given, nested values and zeros
        // included.
        QTest::newRow("all settings empty: exactly the caller's object")
            << none << dq("{'address':'svq1abc','nested':{'a':[1,2]},'n':0}")
            << dq("{'address':'svq1abc','nested':{'a':[1,2]},'n':0}");
        QTest::newRow("all settings empty, no arguments") << none << "{}"
                                                          << "{}";
        // Each non-empty setting is added under its own key after the caller's keys.
        QTest::newRow("settings added")
            << all << dq("{'address':'svq1abc'}")
            << dq("{'address':'svq1abc','wallet_file':'/data/wallets.json', 'rpc_url':'https://rpc.example/rpc', "
                  "'explorer_url':'https://explorer.example'}");
        // A key the caller already sent is never overwritten by a setting.
        QTest::newRow("caller's wallet_file wins")
            << all << dq("{'wallet_file':'/contract/store.json'}")
            << dq("{'wallet_file':'/contract/store.json', 'rpc_url':'https://rpc.example/rpc', "
                  "'explorer_url':'https://explorer.example'}");
        // Presence decides and not content: an empty string or a null from the caller still keeps
        // the setting out, while explorer_url, which is absent, is filled in.
        QTest::newRow("caller's empty and null values win")
            << all << dq("{'wallet_file':'','rpc_url':null}")
            << dq("{'wallet_file':'','rpc_url':null,'explorer_url':'https://explorer.example'}");
        QTest::newRow("only the RPC URL set")
            << QStringList { QString(), "https://rpc.example/rpc", QString() } << dq("{'tx_hash':'0xab'}")
            << dq("{'tx_hash':'0xab','rpc_url':'https://rpc.example/rpc'}");
    }

    void requestArguments()
    {
        QFETCH(QStringList, settings);
        QFETCH(QString, callerArgs);
        QFETCH(QString, expectedArgs);

        // The backend is local to this row, so no setting leaks into another row.
        SolvaneWalletBackend backend;
        backend.setWalletFile(settings.at(0));
        backend.setRpcUrl(settings.at(1));
        backend.setExplorerUrl(settings.at(2));
        QCOMPARE(backend.walletFile(), settings.at(0));

        // The fake bridge echoes the request it read, its raw text and its argv0 as the result.
        const QJsonObject reply = backend.call(QStringLiteral("validate_address"), parse(callerArgs), kReplyLimitMs);
        QCOMPARE(reply.value("ok"), QJsonValue(true));
        QCOMPARE(backend.lastError(), QString());

        const QJsonObject result = reply.value("result").toObject();
        const QJsonObject expectedRequest { { "op", "validate_address" }, { "args", parse(expectedArgs) } };
        // The request must hold exactly op and args, with no other keys.
        QCOMPARE(result.value("request").toObject(), expectedRequest);
        // One compact document, nothing after it.
        QCOMPARE(
            result.value("raw").toString().toUtf8(), QJsonDocument(expectedRequest).toJson(QJsonDocument::Compact));
        // cleanPath removes "." and doubled separators, so the check is about which file ran and
        // not about how its path was spelled.
        QCOMPARE(QDir::cleanPath(result.value("argv0").toString()), m_tree + QLatin1Char('/') + kBridgeMarker);
    }

    // returnedUnchanged true means the reply must equal the parsed stdout. False means the backend
    // replaced it with a two-key error envelope whose message is lastError.
    void replyHandling_data()
    {
        // What the fake bridge does: "stdout", "stderr", "exit_code", "raise", "sleep" (see its fixture).
        QTest::addColumn<QJsonObject>("behaviour");
        QTest::addColumn<int>("limitMs");
        QTest::addColumn<bool>("returnedUnchanged");
        QTest::addColumn<QString>("lastError");
        QTest::addColumn<QString>("detailsPattern"); // empty: no "details" key

        const QString invalid = QStringLiteral("The Solvane wallet backend returned an invalid response.");
        const QString failed = QStringLiteral("Wallet backend operation failed.");
        // Escaped so that braces and quotes in raw text match literally inside the anchored
        // pattern.
        const auto exact = [](const QString& text) { return QRegularExpression::escape(text); };
        const auto out = [](const QString& text) { return QJsonObject { { "stdout", text } }; };

        // lastError stays empty on success.
        QTest::newRow("success") << out(dq("{'ok':true,'result':{'valid':true}}")) << kReplyLimitMs << true << QString()
                                 << QString();
        QTest::newRow("surrounding white space")
            << out(dq("\n  {'ok':true,'result':[]}\n\n")) << kReplyLimitMs << true << QString() << QString();
        // A well-formed failure is returned as sent, details included, and its message is copied
        // into lastError.
        QTest::newRow("bridge failure returned as sent")
            << out(dq("{'ok':false,'error':{'message':'Unknown wallet.','details':'w1'}}")) << kReplyLimitMs << true
            << "Unknown wallet." << QString();
        // A message of only white space is still accepted as the protocol's shape, but lastError
        // gets the generic failure text instead of the blank one.
        QTest::newRow("blank message") << out(dq("{'ok':false,'error':{'message':'  '}}")) << kReplyLimitMs << true
                                       << failed << QString();
        // Objects not of the protocol's shape: a failure in one sentence, the raw text only in the details.
        for (const char* shape :
            { "{'ok':false,'error':{}}", "{'ok':false,'error':{'message':7}}", "{'ok':false,'error':'Disk full'}",
                "{'ok':false,'error':['Disk full']}", "{'ok':false}", "{'result':{}}", "{'ok':'true','result':{}}",
                "{'ok':1,'result':{}}", "{'ok':null,'result':{}}", "{'ok':true}", "{'ok':true,'result':null}", "{}" }) {
            // The details hold the trimmed stdout exactly, so the user sees what the bridge
            // printed.
            QTest::addRow("not of the protocol's shape: %s", shape)
                << out(dq(shape)) << kReplyLimitMs << false << invalid << exact(dq(shape));
        }
        // A valid reply counts even though the bridge exited with code 3.
        QTest::newRow("valid object with a non-zero exit")
            << QJsonObject { { "stdout", dq("{'ok':true,'result':{}}") }, { "exit_code", 3 } } << kReplyLimitMs << true
            << QString() << QString();
        // Output before the JSON makes the whole stdout invalid; the details are the trimmed
        // stdout, without the trailing newline.
        QTest::newRow("log line before the JSON, no standard error")
            << out(dq("loading keys\n{'ok':true}\n")) << kReplyLimitMs << false << invalid
            << exact(dq("loading keys\n{'ok':true}"));
        // When standard error has text, the details are that trimmed text instead of stdout.
        QTest::newRow("log line before the JSON, standard error wins")
            << QJsonObject { { "stdout", dq("loading keys\n{'ok':true}") }, { "stderr", "  warning: slow disk\n" } }
            << kReplyLimitMs << false << invalid << exact("warning: slow disk");
        QTest::newRow("JSON array") << out(dq("[{'ok':true}]")) << kReplyLimitMs << false << invalid
                                    << exact(dq("[{'ok':true}]"));
        QTest::newRow("JSON string") << out(dq("'ok'")) << kReplyLimitMs << false << invalid << exact(dq("'ok'"));
        // Two objects back to back count as invalid rather than as the first one.
        QTest::newRow("two objects") << out(dq("{'ok':true}{'ok':true}")) << kReplyLimitMs << false << invalid
                                     << exact(dq("{'ok':true}{'ok':true}"));
        // With empty output and nothing on standard error, the error has no details key at all,
        // even with exit code 1.
        QTest::newRow("no output at all")
            << QJsonObject { { "stdout", "" }, { "exit_code", 1 } } << kReplyLimitMs << false << invalid << QString();
        // An uncaught exception prints a traceback on standard error; the pattern spans its lines
        // and must end with the exception line.
        QTest::newRow("crash with a traceback") << QJsonObject { { "raise", "store exploded" } } << kReplyLimitMs
                                                << false << invalid << "Traceback.*RuntimeError: store exploded";
        // When the limit is reached, the reply carries only the timeout message, with no details
        // key.
        QTest::newRow("timeout") << QJsonObject { { "sleep", 120 } } << kShortLimitMs << false
                                 << "Timed out waiting for the Solvane wallet backend." << QString();
    }

    void replyHandling()
    {
        QFETCH(QJsonObject, behaviour);
        QFETCH(int, limitMs);
        QFETCH(bool, returnedUnchanged);
        QFETCH(QString, lastError);
        QFETCH(QString, detailsPattern);

        const QString pidFile = temp(QStringLiteral("bridge.pid"));
        // The fake bridge writes its own pid to this file, so the test can later check that the
        // process is gone.
        QJsonObject request = behaviour;
        request.insert("pid_file", pidFile);

        SolvaneWalletBackend backend;
        const QJsonObject reply = backend.call(QStringLiteral("list_wallets"), request, limitMs);

        QCOMPARE(backend.lastError(), lastError);
        if (returnedUnchanged) {
            // The trimmed stdout parsed as an object is what the reply must equal; the rows with a
            // surrounding-space stdout depend on this trimming.
            const QString out = request.value("stdout").toString().trimmed();
            QCOMPARE(reply, QJsonDocument::fromJson(out.toUtf8()).object());
        } else {
            QCOMPARE(reply.value("ok"), QJsonValue(false));
            // Exactly ok and error, so nothing from the invalid output leaks in as extra keys.
            QCOMPARE(reply.size(), 2);
            const QJsonObject error = reply.value("error").toObject();
            QCOMPARE(error.value("message").toString(), lastError);
            if (detailsPattern.isEmpty()) {
                QVERIFY2(!error.contains("details"), qPrintable(error.value("details").toString()));
                // With no details, error holds the message alone.
                QCOMPARE(error.size(), 1);
            } else {
                const QString details = error.value("details").toString();
                // Anchored at both ends, so the whole details text must match and not just part of
                // it.
                const QRegularExpression pattern(QLatin1Char('^') + detailsPattern + QLatin1Char('$'),
                    QRegularExpression::DotMatchesEverythingOption);
                QVERIFY2(pattern.match(details).hasMatch(), qPrintable(details));
            }
        }

        // No bridge process outlives its call, also not one that had to be killed.
        const QString pid = readText(pidFile);
        // An empty pid file means the fake never started, which would make the next check pass for
        // nothing.
        QVERIFY2(!pid.isEmpty(), "the bridge never ran");
        // This holds on the timeout row too, where the backend had to kill the child and then reap
        // it.
        QVERIFY2(processGone(pid.toLongLong()), qPrintable(pid));
    }

    // The stage a bridge announced on its standard error reaches the envelope whatever it answered (nothing,
    // a failure, a success), and with the broadcast stage the transaction it named, so that a send whose
    // bridge went silent after handing its transaction to the node is not taken for one that did nothing.
    void stageOnTheEnvelope_data()
    {
        // The behaviour object is sent as the call's args, and the fake bridge follows it.
        QTest::addColumn<QJsonObject>("behaviour");
        QTest::addColumn<int>("limitMs");
        QTest::addColumn<QString>("stage"); // empty: no "stage" key
        QTest::addColumn<QString>("txHash"); // empty: no "signed_transaction"

        // A 64-digit hash in upper case; the envelope is expected to carry it lower-cased.
        const QString hash = QStringLiteral("0x") + QString(64, QLatin1Char('A'));
        // A stage line carrying a transaction: the prefix, the stage name, the hash, then the raw
        // transaction as hex.
        const QString broadcasting = QStringLiteral("solvane-bridge-stage: broadcasting %1 7b22612230ab\n").arg(hash);
        const QString announced = hash.toLower();
        QTest::newRow("killed at its limit while it broadcast")
            << QJsonObject { { "stderr", broadcasting }, { "sleep", 120 } } << kShortLimitMs << "broadcasting"
            << announced;
        // Of two stage lines the later one wins, and the transaction is still reported although
        // the bridge printed nothing and exited with code 1.
        QTest::newRow("dead without a word after a later stage") << QJsonObject {
            { "stderr", "solvane-bridge-stage: loading\n" + broadcasting }, { "stdout", "" }, { "exit_code", 1 }
        } << kReplyLimitMs << "broadcasting" << announced;
        QTest::newRow("crashed while it broadcast")
            << QJsonObject { { "stderr", broadcasting }, { "raise", "socket exploded" } } << kReplyLimitMs
            << "broadcasting" << announced;
        // Even the bridge's own failure or success reply gets the stage and the transaction added.
        QTest::newRow("a failure the bridge answered itself") << QJsonObject { { "stderr", broadcasting },
            { "stdout", dq("{'ok':false,'error':{'message':'The node refused the transaction.'}}") } }
                                                              << kReplyLimitMs << "broadcasting" << announced;
        QTest::newRow("a success") << QJsonObject { { "stderr", broadcasting },
            { "stdout", dq("{'ok':true,'result':{'tx_hash':'0x01'}}") } }
                                   << kReplyLimitMs << "broadcasting" << announced;
        // A standard error line without the stage prefix sets no stage, so the envelope has
        // neither key.
        QTest::newRow("killed at its limit before any stage") << QJsonObject { { "stderr", "reading the store\n" },
            { "sleep", 120 } } << kShortLimitMs << QString() << QString();
        // Only the broadcasting stage yields a transaction, even when another stage line carries a
        // hash of the right form.
        QTest::newRow("another stage names no transaction")
            << QJsonObject { { "stderr", "solvane-bridge-stage: loading " + hash + " ab\n" }, { "stdout", "" } }
            << kReplyLimitMs << "loading" << QString();
        // Four hex digits are not a 64-digit hash, so the stage is kept but no transaction is
        // taken.
        QTest::newRow("a hash too short is not taken")
            << QJsonObject { { "stderr", "solvane-bridge-stage: broadcasting 0xabcd ab\n" }, { "stdout", "" } }
            << kReplyLimitMs << "broadcasting" << QString();
        // Three hex digits cannot make whole bytes, so no transaction is taken from this line.
        QTest::newRow("bytes that are no hex are not taken")
            << QJsonObject { { "stderr", "solvane-bridge-stage: broadcasting " + hash + " abc\n" }, { "stdout", "" } }
            << kReplyLimitMs << "broadcasting" << QString();
    }

    void stageOnTheEnvelope()
    {
        QFETCH(QJsonObject, behaviour);
        QFETCH(int, limitMs);
        QFETCH(QString, stage);
        QFETCH(QString, txHash);

        SolvaneWalletBackend backend;
        const QJsonObject envelope = backend.call(QStringLiteral("send_transaction"), behaviour, limitMs);
        // Every envelope, including the killed and crashed ones, must still have the protocol's
        // shape, with the stage data added on top.
        QVERIFY2(SolvaneWalletBackend::isProtocolReply(envelope), qPrintable(QJsonDocument(envelope).toJson()));
        QCOMPARE(envelope.value("stage").toString(), stage);
        // The stage key is checked for presence as well as value, since value("stage") on a
        // missing key also gives an empty string.
        QCOMPARE(envelope.contains("stage"), !stage.isEmpty());
        const QJsonObject announced = envelope.value("signed_transaction").toObject();
        QCOMPARE(announced.value("tx_hash").toString(), txHash);
        QCOMPARE(envelope.contains("signed_transaction"), !txHash.isEmpty());
        // The raw transaction is passed through exactly as the bridge printed it.
        if (!txHash.isEmpty())
            QCOMPARE(announced.value("raw_transaction").toString(), QStringLiteral("7b22612230ab"));
    }

    void runnerFailures_data()
    {
        // "garbage" and "missing-shebang" pick the kind of file written at bin/python.
        QTest::addColumn<QString>("interpreter"); // what SOLVANE_WALLET_PYTHON names; empty: none at all
        QTest::addColumn<QString>("message");

        QTest::newRow("no interpreter") << QString()
                                        << "No Python interpreter was found for the Solvane wallet backend.";
        QTest::newRow("executable that is no program") << "garbage"
                                                       << "Failed to start the Solvane wallet backend bridge.";
        QTest::newRow("script for a missing interpreter") << "missing-shebang"
                                                          << "Failed to start the Solvane wallet backend bridge.";
    }

    void runnerFailures()
    {
        QFETCH(QString, interpreter);
        QFETCH(QString, message);

        const QString program = temp(QStringLiteral("bin/python"));
        // The file is marked executable, but its content is not a program the system can start.
        if (interpreter == QLatin1String("garbage"))
            QVERIFY(writeFile(program, QByteArray("\x01\x02\x03\x04not a program", 17), true));
        else if (interpreter == QLatin1String("missing-shebang"))
            QVERIFY(writeFile(program, "#!" + temp("no/such/python").toUtf8() + "\n", true));

        if (interpreter.isEmpty()) {
            // PATH names a directory that is never created, so the search through PATH finds
            // nothing.
            m_env->unset("SOLVANE_WALLET_PYTHON");
            m_env->set("PATH", temp(QStringLiteral("empty-path-dir")));
            // The interpreter search also looks next to the test executable, and that cannot be
            // switched off here, so the row is skipped rather than failed.
            if (!SolvaneWalletBackend::findPythonInterpreter().isEmpty())
                QSKIP("an interpreter lies next to the test executable, so none can be made missing");
        } else {
            m_env->set("SOLVANE_WALLET_PYTHON", program);
        }

        SolvaneWalletBackend backend;
        const QJsonObject reply = backend.call(QStringLiteral("init_store"), {}, kReplyLimitMs);
        QCOMPARE(backend.lastError(), message);
        QCOMPARE(reply.value("ok"), QJsonValue(false));
        const QJsonObject error = reply.value("error").toObject();
        QCOMPARE(error.value("message").toString(), message);
        // Finding no interpreter gives the bare error with no details; a start failure always
        // carries some details.
        if (interpreter.isEmpty())
            QCOMPARE(reply, SolvaneWalletBackend::errorResponse(message, QString()));
        else
            QVERIFY(!error.value("details").toString().isEmpty());

        // The next call starts afresh.
        m_env->set("SOLVANE_WALLET_PYTHON", QStringLiteral(SOLVANE_PYTHON));
        QCOMPARE(backend.call(QStringLiteral("init_store"), {}, kReplyLimitMs).value("ok"), QJsonValue(true));
        // lastError is cleared by the successful call.
        QCOMPARE(backend.lastError(), QString());
    }

    void errorResponseShape()
    {
        // A non-empty details string appears under error.details.
        QCOMPARE(SolvaneWalletBackend::errorResponse("Boom.", "trace"),
            parse(dq("{'ok':false,'error':{'message':'Boom.','details':'trace'}}")));
        // An empty details string leaves the key out entirely instead of storing "".
        QCOMPARE(SolvaneWalletBackend::errorResponse("Boom.", QString()),
            parse(dq("{'ok':false,'error':{'message':'Boom.'}}")));
    }

    // With a tree, the child's PYTHONPATH is exactly the tree's two folders, whatever was
    // inherited; without a tree, it is not set at all.
    void childPythonPath_data()
    {
        QTest::addColumn<bool>("withTree");
        QTest::addColumn<QString>("inherited"); // "<unset>" leaves PYTHONPATH unset
        QTest::addColumn<QString>("expected"); // '@' stands for the tree; "<unset>": not set in the child

        // The tree's python folder comes before sdk/python.
        QTest::newRow("tree, nothing inherited") << true << "<unset>"
                                                 << "@/python:@/sdk/python";
        QTest::newRow("tree, empty inherited value") << true << ""
                                                     << "@/python:@/sdk/python";
        // An inherited entry would come before the standard library, and its folder may be anyone's.
        QTest::newRow("tree, inherited entries not passed") << true << "/opt/a:/opt/b"
                                                            << "@/python:@/sdk/python";
        // Empty entries, including leading and trailing ones, are dropped along with the rest.
        QTest::newRow("tree, empty entries not passed") << true << "::/opt/a::/opt/b:"
                                                        << "@/python:@/sdk/python";
        // Relative entries, which would resolve against the child's working directory, are never
        // passed on.
        QTest::newRow("tree, relative entries not passed") << true << "python:/opt/a:./sdk/python:../x"
                                                           << "@/python:@/sdk/python";
        QTest::newRow("no tree, nothing inherited") << false << "<unset>"
                                                    << "<unset>";
        QTest::newRow("no tree, absolute entries not passed") << false << "/opt/a::/opt/b:rel"
                                                              << "<unset>";
        QTest::newRow("no tree, relative entries not passed") << false << "python:.:"
                                                              << "<unset>";
    }

    void childPythonPath()
    {
        QFETCH(bool, withTree);
        QFETCH(QString, inherited);
        QFETCH(QString, expected);

        const QString unset = QStringLiteral("<unset>");
        // "<unset>" leaves the variable unset, as init left it, while "" sets it to an empty
        // string.
        if (inherited != unset)
            m_env->set("PYTHONPATH", inherited);
        if (!withTree) {
            // Without a tree, the backend must find none, not even one above the test executable.
            if (!isolateFromSourceTrees())
                QSKIP("the test executable lies inside a source tree");
            // The fake interpreter answers list_wallets itself and reports the argv and
            // environment it was given.
            const QString interpreter = temp(QStringLiteral("bin/fake-python"));
            QVERIFY(makeFakeInterpreter(interpreter));
            m_env->set("SOLVANE_WALLET_PYTHON", interpreter);
        }

        SolvaneWalletBackend backend;
        const QJsonObject reply = backend.call(QStringLiteral("list_wallets"), {}, kReplyLimitMs);
        QVERIFY2(reply.value("ok").toBool(), QJsonDocument(reply).toJson().constData());
        const QJsonObject result = reply.value("result").toObject();

        if (withTree) {
            // The scripted bridge reports its environment; the value must match exactly.
            const QJsonValue seen = result.value("env").toObject().value("PYTHONPATH");
            QCOMPARE(seen.toString(), expand(expected, m_tree));
        } else {
            // Without a tree, the bridge is run as a module instead of by script path.
            QCOMPARE(result.value("argv").toArray(), QJsonArray({ "-m", "solvane.qt_wallet_bridge" }));
            // expected names "<unset>" here, so the variable must be absent from the child, not
            // merely empty.
            QCOMPARE(result.value("has_pythonpath").toBool(), expected != unset);
            if (expected != unset)
                QCOMPARE(result.value("pythonpath").toString(), expected);
        }
    }

    // The bridge receives the path of the key store, so a "solvane" package in the working directory must
    // not be the one that runs.
    void currentDirectoryCannotReplaceBridge()
    {
        // A solvane package in the working directory whose bridge would answer with a "decoy"
        // result.
        const QString decoy = temp(QStringLiteral("work"));
        QVERIFY(writeFile(decoy + QStringLiteral("/solvane/__init__.py"), QByteArray()));
        QVERIFY(writeFile(decoy + QStringLiteral("/solvane/qt_wallet_bridge.py"),
            "import sys\nsys.stdout.write('{\"ok\":true,\"result\":{\"decoy\":true}}')\n"));
        QDir::setCurrent(decoy);

        SolvaneWalletBackend backend;
        const QJsonObject reply = backend.call(QStringLiteral("list_wallets"), {}, kReplyLimitMs);
        const QJsonObject result = reply.value("result").toObject();
        QVERIFY2(!result.contains("decoy"), "the bridge was taken from the current directory");
        // PYTHONSAFEPATH=1 keeps Python from putting the working directory or script directory at
        // the front of sys.path.
        QCOMPARE(result.value("env").toObject().value("PYTHONSAFEPATH").toString(), QStringLiteral("1"));
        // The fake bridge's own report that the safe-path setting took effect.
        QVERIFY(result.value("safe_path").toBool());
    }

    // A tree holding both markers in the working directory, whose bridge and (through a relative PYTHONPATH
    // entry) start-up hook note that they ran: the bridge must come from the application's own tree all the same.
    void treeOfTheCurrentDirectoryNeverRuns()
    {
        const QString hostile = temp(QStringLiteral("hostile"));
        const QString marker = hostile + QStringLiteral("/ran");
        // Python code that appends its module name to the marker file, so any run leaves a trace.
        const QByteArray note = "open('" + marker.toUtf8() + "', 'a').write(__name__ + '\\n')\n";
        QVERIFY(writeFile(hostile + QStringLiteral("/python/solvane/__init__.py"), QByteArray()));
        QVERIFY(writeFile(hostile + QLatin1Char('/') + QLatin1String(kBridgeMarker),
            note + "print('{\"ok\": true, \"result\": {\"hostile\": true}}')\n"));
        // Python's site module imports sitecustomize from sys.path at start-up, so this runs if
        // sdk/python in this tree is reachable.
        QVERIFY(writeFile(hostile + QStringLiteral("/sdk/python/sitecustomize.py"), note));
        m_env->unset("SOLVANE_REPO_ROOT");
        // A relative entry would resolve against the working directory, which is the hostile tree.
        m_env->set("PYTHONPATH", QStringLiteral("sdk/python"));
        QVERIFY(QDir::setCurrent(hostile));

        // SOLVANE_REPO_ROOT is unset, so this is the backend's own search; it must not return
        // anything inside the temp dir.
        const QString found = SolvaneWalletBackend::findRepoRoot();
        QVERIFY2(!found.startsWith(temp()), qPrintable(found));
        SolvaneWalletBackend backend;
        backend.setWalletFile(temp(QStringLiteral("wallets.json")));
        const QJsonObject reply = backend.call(QStringLiteral("supported_algorithms"), {}, kReplyLimitMs);
        // Checked before any use of the reply: neither the bridge nor the start-up hook of the
        // hostile tree may have run.
        QVERIFY2(!QFileInfo::exists(marker), qPrintable(readText(marker)));
        if (found.isEmpty())
            return; // no tree of its own beside this executable: nothing to run the bridge from
        // Only when a real tree was found does the call have to succeed, and it must come from
        // that tree.
        QVERIFY2(reply.value("ok").toBool(), QJsonDocument(reply).toJson().constData());
        QVERIFY(!reply["result"]["algorithms"].toArray().isEmpty());
    }

    void repoRootDiscovery_data()
    {
        // The value is relative to the temp dir, which is the working directory when "." is the
        // current dir.
        QTest::addColumn<QString>("envRoot"); // relative to the temp dir; empty: unset
        QTest::addColumn<QString>("currentDir");
        QTest::addColumn<QString>("expected"); // empty: nothing inside the temp dir

        QTest::newRow("environment names a tree") << "tree"
                                                  << "."
                                                  << "tree";
        // "tree/../tree" is resolved against the working directory and cleaned to the tree's
        // absolute path.
        QTest::newRow("relative environment value made absolute") << "tree/../tree"
                                                                  << "."
                                                                  << "tree";
        // sdk/python only has to exist; a plain file there counts as well as a folder.
        QTest::newRow("sdk/python as a file counts") << "sdkfile"
                                                     << "."
                                                     << "sdkfile";
        // Whatever tree the wallet is started in is never the one that runs.
        QTest::newRow("environment without sdk/python ignored, current tree too") << "nosdk"
                                                                                  << "tree/a"
                                                                                  << "";
        // A variable naming a missing directory is ignored, and the fallback never takes the
        // current directory's tree.
        QTest::newRow("environment naming a missing directory ignored") << "missing"
                                                                        << "tree"
                                                                        << "";
        QTest::newRow("current directory is a tree") << ""
                                                     << "tree"
                                                     << "";
        // Neither the current directory nor any folder above it is searched.
        QTest::newRow("tree above the current directory") << ""
                                                          << "tree/1/2"
                                                          << "";
    }

    void repoRootDiscovery()
    {
        QFETCH(QString, envRoot);
        QFETCH(QString, currentDir);
        QFETCH(QString, expected);

        // Besides init's full tree, these two lack the sdk folder; sdkfile then gets sdk/python as
        // a plain file.
        QVERIFY(makeTree(temp(QStringLiteral("nosdk")), false));
        QVERIFY(makeTree(temp(QStringLiteral("sdkfile")), false));
        QVERIFY(writeFile(temp(QStringLiteral("sdkfile/sdk/python")), QByteArray()));
        // "." makes nothing new; it only sets the working directory to the temp dir itself.
        QVERIFY(QDir().mkpath(temp(currentDir)));
        QVERIFY(QDir::setCurrent(temp(currentDir)));
        if (envRoot.isEmpty())
            m_env->unset("SOLVANE_REPO_ROOT");
        else
            m_env->set("SOLVANE_REPO_ROOT", envRoot);

        const QString found = SolvaneWalletBackend::findRepoRoot();
        // "Nothing inside the temp dir" allows a tree found beside the test executable.
        if (expected.isEmpty())
            QVERIFY2(!found.startsWith(temp()), qPrintable(found));
        else
            QCOMPARE(found, temp(expected));
    }

    // The expected search order is the variable if it names an executable file, then the tree's
    // .venv interpreter, then python3 in every absolute PATH entry, and only then python.
    void interpreterDiscovery_data()
    {
        QTest::addColumn<QString>("envPython"); // relative to the temp dir; empty: unset
        QTest::addColumn<QString>("treeVenv"); // "none", "link" (a symlink, as venvs make) or "noexec"
        QTest::addColumn<QString>("path"); // PATH, '@' stands for the temp dir
        QTest::addColumn<QString>("expected"); // '@' stands for the temp dir; empty: none found

        QTest::newRow("environment names an executable") << "bin/mypython"
                                                         << "link"
                                                         << "@/p1"
                                                         << "@/bin/mypython";
        // A file without execute permission is passed over for the next candidate, here the tree's
        // venv.
        QTest::newRow("environment without execute permission ignored") << "bin/noexec"
                                                                        << "link"
                                                                        << "@/p1"
                                                                        << "@/tree/.venv/bin/python";
        QTest::newRow("environment naming a directory ignored") << "bin"
                                                                << "link"
                                                                << "@/p1"
                                                                << "@/tree/.venv/bin/python";
        // The venv entry is a symlink to p1/python, and the link's own path is returned, not its
        // target.
        QTest::newRow("in-tree venv before PATH, link kept") << ""
                                                             << "link"
                                                             << "@/p1:@/p2"
                                                             << "@/tree/.venv/bin/python";
        QTest::newRow("venv without execute permission skipped") << ""
                                                                 << "noexec"
                                                                 << "@/p2"
                                                                 << "@/p2/python3";
        // p1 holds only python and comes first in PATH, yet p2/python3 wins: python3 is looked for
        // in every entry before python is tried in any.
        QTest::newRow("python3 before python") << ""
                                               << "none"
                                               << "@/p1:@/p2"
                                               << "@/p2/python3";
        // The empty entry and the empty folder are skipped, and p1/python is taken since no
        // python3 exists.
        QTest::newRow("python when there is no python3") << ""
                                                         << "none"
                                                         << "@/empty::@/p1"
                                                         << "@/p1/python";
        // With the temp dir as the working directory, these entries would reach real files, but
        // relative entries are never used.
        QTest::newRow("relative PATH entries skipped") << ""
                                                       << "none"
                                                       << "p2:./p1"
                                                       << "";
        QTest::newRow("nothing anywhere") << ""
                                          << "none"
                                          << "@/empty"
                                          << "";
    }

    void interpreterDiscovery()
    {
        QFETCH(QString, envPython);
        QFETCH(QString, treeVenv);
        QFETCH(QString, path);
        QFETCH(QString, expected);

        // The candidates are only located, never run, so a trivial shell script is enough.
        const QByteArray script("#!/bin/sh\nexit 0\n");
        QVERIFY(writeFile(temp(QStringLiteral("bin/mypython")), script, true));
        QVERIFY(writeFile(temp(QStringLiteral("bin/noexec")), script, false));
        QVERIFY(writeFile(temp(QStringLiteral("p1/python")), script, true));
        QVERIFY(writeFile(temp(QStringLiteral("p2/python3")), script, true));
        QVERIFY(writeFile(temp(QStringLiteral("p2/python")), script, true));
        QVERIFY(QDir().mkpath(temp(QStringLiteral("empty"))));
        // The venv lives in init's tree, which SOLVANE_REPO_ROOT still names.
        const QString venv = m_tree + QStringLiteral("/.venv/bin/python");
        if (treeVenv == QLatin1String("link")) {
            QVERIFY(QDir().mkpath(QFileInfo(venv).path()));
            QVERIFY(QFile::link(temp(QStringLiteral("p1/python")), venv));
        } else if (treeVenv == QLatin1String("noexec")) {
            QVERIFY(writeFile(venv, script, false));
        }

        // Relative values in the variable and in PATH are read against the temp dir; for example,
        // "bin/mypython" is expected back as "@/bin/mypython".
        QDir::setCurrent(temp());
        if (envPython.isEmpty())
            m_env->unset("SOLVANE_WALLET_PYTHON");
        else
            m_env->set("SOLVANE_WALLET_PYTHON", envPython);
        m_env->set("PATH", expand(path, temp()));

        const QString found = SolvaneWalletBackend::findPythonInterpreter();
        // As in runnerFailures, an interpreter beside the test executable may turn up when none is
        // expected.
        if (expected.isEmpty() && !found.isEmpty() && !found.startsWith(temp()))
            QSKIP("an interpreter lies next to the test executable");
        QCOMPARE(found, expand(expected, temp()));
    }

    // Calls on two threads run their processes side by side, and the settings can change meanwhile.
    void callsRunSideBySide()
    {
        // The first bridge writes its pid here once it runs, then holds its reply until the
        // release file appears.
        const QString pidFile = temp(QStringLiteral("first.pid"));
        const QString releaseFile = temp(QStringLiteral("release"));
        SolvaneWalletBackend backend;
        backend.setWalletFile(QStringLiteral("/first/wallets.json"));

        // The backend is captured by reference and shared with this thread for both calls.
        QFuture<QJsonObject> first = QtConcurrent::run([&backend, pidFile, releaseFile] {
            const QJsonObject args { { "pid_file", pidFile }, { "release_file", releaseFile } };
            return backend.call(QStringLiteral("send_transaction"), args, kReplyLimitMs);
        });
        // Waits until the first bridge has started, so the setting changed next cannot reach it.
        QTRY_VERIFY_WITH_TIMEOUT(!readText(pidFile).isEmpty(), kWaitMs);

        // The setting is changed while the first call is still in flight.
        backend.setWalletFile(QStringLiteral("/second/wallets.json"));
        const QJsonObject second = backend.call(QStringLiteral("list_wallets"), {}, kReplyLimitMs);
        // The second call finished while the first was still held, so the two calls did not run
        // one after the other.
        QVERIFY(!first.isFinished());
        QCOMPARE(second.value("ok"), QJsonValue(true));
        // The second call picked up the setting current at the time it was made.
        QCOMPARE(second["result"]["request"]["args"]["wallet_file"].toString(), QStringLiteral("/second/wallets.json"));

        // Creating the file lets the first bridge answer.
        QVERIFY(writeFile(releaseFile, QByteArray()));
        first.waitForFinished();
        const QJsonObject firstReply = first.result();
        QCOMPARE(firstReply.value("ok"), QJsonValue(true));
        // The first call kept the wallet file that was set when it began.
        QCOMPARE(
            firstReply["result"]["request"]["args"]["wallet_file"].toString(), QStringLiteral("/first/wallets.json"));
    }

    void realBridgeListsAlgorithms()
    {
        const QString source = QStringLiteral(SOLVANE_SOURCE_DIR);
        // Skipped when the real bridge script is not in the source tree.
        if (!QFileInfo::exists(source + QLatin1Char('/') + kBridgeMarker))
            QSKIP("the wallet bridge python/solvane/qt_wallet_bridge.py is not in the source tree yet");
        // Points the backend at the real source tree instead of the fake one.
        m_env->set("SOLVANE_REPO_ROOT", source);

        SolvaneWalletBackend backend;
        // The wallet file setting names a path inside the temp dir, which cleanup removes.
        backend.setWalletFile(temp(QStringLiteral("wallets.json")));
        const QJsonObject reply = backend.call(QStringLiteral("supported_algorithms"), {}, kReplyLimitMs);
        QVERIFY2(reply.value("ok") == QJsonValue(true), QJsonDocument(reply).toJson().constData());
        const QJsonArray algorithms = reply["result"]["algorithms"].toArray();
        QVERIFY(!algorithms.isEmpty());
        // Each listed algorithm must at least have a non-empty name.
        for (const QJsonValue& algorithm : algorithms)
            QVERIFY(!algorithm["name"].toString().isEmpty());
    }
};

SOLVANE_TEST(TestSolvaneWalletBackend)
#include "TestSolvaneWalletBackend.moc"
