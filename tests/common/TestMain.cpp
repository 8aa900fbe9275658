// Runs the registered test classes of one area executable: `tests_<area> [ClassName] [QTest options]`.
// Every run gets a private home, so no test can reach the user's real settings or data directory.

#include "TestRegistry.h"

#include <QApplication>
#include <QDir>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {
// Points the home, every XDG base folder, the wallet data folder and TMPDIR at fresh subfolders of
// root, so anything found through these variables stays inside the run's temporary tree.
void isolateEnvironment(const QString& root)
{
    const auto sub = [&root](const char* name) {
        const QString path = root + QLatin1Char('/') + QLatin1String(name);
        QDir().mkpath(path);
        return path.toLocal8Bit();
    };
    qputenv("HOME", sub("home"));
    qputenv("XDG_CONFIG_HOME", sub("config"));
    qputenv("XDG_DATA_HOME", sub("data"));
    qputenv("XDG_CACHE_HOME", sub("cache"));
    qputenv("XDG_STATE_HOME", sub("state"));
    qputenv("XDG_RUNTIME_DIR", sub("runtime"));
    // The XDG base directory rules require the runtime folder to be owner-only, and these three
    // flags make it 0700.
    QFile::setPermissions(root + QStringLiteral("/runtime"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qputenv("SOLVANE_WALLET_DATA_DIR", sub("wallet-data"));
    qputenv("TMPDIR", sub("tmp"));
    // A platform chosen by the caller wins; otherwise the offscreen platform lets QApplication
    // start without a display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
}
} // namespace

int main(int argc, char** argv)
{
    QTemporaryDir root(QDir::tempPath() + QStringLiteral("/solvane-test-XXXXXX"));
    if (!root.isValid()) {
        std::fprintf(stderr, "cannot create a temporary test home\n");
        return 1;
    }
    // Must run before QApplication is built, because the application reads QT_QPA_PLATFORM when it
    // is constructed.
    isolateEnvironment(root.path());

    std::vector<std::string> selected;
    std::vector<char*> qtestArgs { argv[0] };
    for (int i = 1; i < argc; ++i) {
        // A bare word that names a registered class selects it, and everything else goes to QTest,
        // so `tests_core TestJsonInteger -v2` runs one class with -v2. A class named twice runs
        // twice.
        if (argv[i][0] != '-' && TestRegistry::factories().count(argv[i]))
            selected.emplace_back(argv[i]);
        else
            qtestArgs.push_back(argv[i]);
    }
    // With no class named, every registered class runs, in the map's name order.
    if (selected.empty()) {
        for (const auto& entry : TestRegistry::factories())
            selected.push_back(entry.first);
    }

    // QApplication gets only the program name, so it cannot consume QTest's options. appArgc stays
    // in main's scope because QApplication keeps a reference to its argc for as long as it lives.
    int appArgc = 1;
    QApplication app(appArgc, argv);
    QStandardPaths::setTestModeEnabled(true);

    int failures = 0;
    for (const std::string& name : selected) {
        std::unique_ptr<QObject> test(TestRegistry::factories()[name]());
        failures += QTest::qExec(test.get(), static_cast<int>(qtestArgs.size()), qtestArgs.data());
    }
    // qExec returns a count of failures, and the sum is folded to 0 or 1 because an exit status
    // keeps only its low byte: 256 failures would otherwise read as success.
    return failures == 0 ? 0 : 1;
}
