/*
 * Drives one fuzzing run: the constructor reads the environment to fix the seed and this process's
 * list of case numbers, and installs a process-wide watchdog thread and crash handlers once. Each
 * case is bracketed by begin(), which publishes its number and start time to atomics the watchdog
 * and signal handler read. fail() and count() collect results during the run, and finish(), called
 * once or from the destructor, prints a summary line and appends a JSON record. Clearing the start
 * time to zero stops the hang check between runs.
 */
#include "FuzzRun.h"

#include <QDateTime>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPair>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

#include <unistd.h>

namespace {
// Only this many failures are listed in failureReport(); the rest are summarised as a count.
const int kReportedFailures = 8;
const int kWatchdogTickMs = 200;

// What the watchdog and the crash handler know of the running case; plain atomics and a fixed buffer,
// since a signal handler may read them.
std::atomic<qint64> g_caseStartedMs { 0 };
std::atomic<qint64> g_caseBoundMs { 0 };
std::atomic<quint64> g_caseNumber { 0 };
std::atomic<quint64> g_seed { 0 };
char g_parser[128] = {};

// Indexed by signal number, holding the handler each crash signal had before the watchdog
// installed its own.
struct sigaction g_previous[32];

qint64 nowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void writeReplayLine(const char* what)
{
    char line[512];
    const int length = std::snprintf(line, sizeof line,
        "\nrobustness: %s in %s, case %llu; replay with SOLVANE_FUZZ_SEED=%llu SOLVANE_FUZZ_CASE=%llu\n", what,
        g_parser, static_cast<unsigned long long>(g_caseNumber.load()), static_cast<unsigned long long>(g_seed.load()),
        static_cast<unsigned long long>(g_caseNumber.load()));
    // snprintf returns the length it wanted, so the write is capped at what fit in the buffer.
    if (length > 0)
        (void)!::write(STDERR_FILENO, line, static_cast<size_t>(qMin<int>(length, sizeof line - 1)));
}

const char* signalName(int signal)
{
    switch (signal) {
    case SIGSEGV:
        return "a crash (SIGSEGV)";
    case SIGABRT:
        return "an abort (SIGABRT)";
    case SIGBUS:
        return "a crash (SIGBUS)";
    case SIGFPE:
        return "a crash (SIGFPE)";
    default:
        return "a crash (SIGILL)";
    }
}

// Nothing here may allocate: the crash may have come from inside malloc, which holds its lock.
void onCrash(int signal, siginfo_t* info, void* context)
{
    // A zero start time means no case is running, so no replay line is printed.
    if (g_caseStartedMs.load() != 0)
        writeReplayLine(signalName(signal));
    // Hand over to whoever handled it before (a sanitizer's report), or to the default action.
    struct sigaction& previous = g_previous[signal];
    if ((previous.sa_flags & SA_SIGINFO) && previous.sa_sigaction) {
        previous.sa_sigaction(signal, info, context);
        return;
    }
    if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN && previous.sa_handler) {
        previous.sa_handler(signal);
        return;
    }
    ::signal(signal, SIG_DFL);
    ::raise(signal);
}

class Watchdog
{
public:
    static Watchdog& instance()
    {
        static Watchdog watchdog;
        return watchdog;
    }

private:
    Watchdog()
    {
        for (int signal : { SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL }) {
            struct sigaction action = {};
            action.sa_sigaction = onCrash;
            // SA_RESETHAND restores the default action on first delivery, so a second fault inside
            // this handler ends the process instead of looping.
            action.sa_flags = SA_SIGINFO | SA_NODEFER | SA_RESETHAND;
            sigemptyset(&action.sa_mask);
            sigaction(signal, &action, &g_previous[signal]);
        }
        m_thread = std::thread([this] {
            std::unique_lock<std::mutex> lock(m_mutex);
            while (!m_stop) {
                // Waking every tick bounds how late a hang is noticed: a case is killed at most
                // one tick after its bound.
                m_wake.wait_for(lock, std::chrono::milliseconds(kWatchdogTickMs));
                const qint64 started = g_caseStartedMs.load();
                if (started != 0 && nowMs() - started > g_caseBoundMs.load()) {
                    writeReplayLine("a hang (the case passed its time bound)");
                    ::_exit(3);
                }
            }
        });
    }
    ~Watchdog()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stop = true;
        }
        m_wake.notify_all();
        m_thread.join();
    }

    std::thread m_thread;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stop = false;
};
} // namespace

FuzzRun::FuzzRun(const QString& parser, int shortCases, int longCases, int caseBoundMs)
    : m_parser(parser)
    , m_mutator(seedFromEnvironment())
{
    // The function-local static makes the handlers and the thread exist once per process, however
    // many runs are made.
    Watchdog::instance();
    g_seed = m_mutator.seed();
    g_caseBoundMs = caseBoundMs;
    // g_parser starts zeroed and at most size-1 bytes are copied, so its last byte stays the
    // terminator.
    std::strncpy(g_parser, parser.toUtf8().constData(), sizeof g_parser - 1);

    bool ok = false;
    const quint64 single = qEnvironmentVariable("SOLVANE_FUZZ_CASE").toULongLong(&ok);
    // Replaying one case ignores the count and the shard settings entirely.
    if (ok) {
        m_cases.append(single);
        return;
    }
    const int override = qEnvironmentVariableIntValue("SOLVANE_FUZZ_CASES", &ok);
    const int total = ok && override > 0 ? override : (longMode() ? longCases : shortCases);
    int shard = 0;
    int shards = 1;
    const QStringList parts = qEnvironmentVariable("SOLVANE_FUZZ_SHARD").split(QLatin1Char('/'));
    if (parts.size() == 2 && parts.at(1).toInt() > 0) {
        shards = parts.at(1).toInt();
        // Example: total 10 with shard "1/3" runs cases 1, 4 and 7; a shard index of 4 in "4/3"
        // wraps to 1.
        shard = parts.at(0).toInt() % shards;
    }
    for (int i = shard; i < total; i += shards)
        m_cases.append(static_cast<quint64>(i));
}

FuzzRun::~FuzzRun()
{
    // Stops the watchdog timing before any other teardown, so a slow destructor is not reported as
    // a hang.
    g_caseStartedMs = 0;
    if (!m_finished)
        finish();
}

bool FuzzRun::longMode()
{
    return qEnvironmentVariable("SOLVANE_ROBUSTNESS").compare(QLatin1String("long"), Qt::CaseInsensitive) == 0;
}

quint64 FuzzRun::seedFromEnvironment()
{
    bool ok = false;
    const quint64 seed = qEnvironmentVariable("SOLVANE_FUZZ_SEED").toULongLong(&ok);
    return ok ? seed : 23;
}

QList<quint64> FuzzRun::cases() const
{
    return m_cases;
}

void FuzzRun::begin(quint64 caseNumber)
{
    g_caseNumber = caseNumber;
    g_caseStartedMs = nowMs();
    ++m_casesRun;
}

void FuzzRun::fail(quint64 caseNumber, const QString& reason)
{
    // QString::arg fills every %1 with the case number, so it appears both in the prefix and in
    // the replay hint.
    m_failures.append(QStringLiteral("case %1: %2 (replay: SOLVANE_FUZZ_SEED=%3 SOLVANE_FUZZ_CASE=%1)")
                          .arg(caseNumber)
                          .arg(reason.left(600))
                          .arg(m_mutator.seed()));
}

void FuzzRun::count(const QString& figure, qint64 amount)
{
    // A linear search keeps figures in the order they were first counted, which is the order they
    // are reported.
    for (auto& entry : m_figures) {
        if (entry.first == figure) {
            entry.second += amount;
            return;
        }
    }
    m_figures.append({ figure, amount });
}

QString FuzzRun::failureReport() const
{
    // With 10 failures this shows the first 8 and then "... and 2 more".
    QStringList shown = m_failures.mid(0, kReportedFailures);
    if (m_failures.size() > kReportedFailures)
        shown << QStringLiteral("... and %1 more").arg(m_failures.size() - kReportedFailures);
    return QStringLiteral("%1: %2 of %3 cases failed:\n").arg(m_parser).arg(m_failures.size()).arg(m_casesRun)
        + shown.join(QLatin1Char('\n'));
}

void FuzzRun::finish()
{
    m_finished = true;
    // Cleared before the output work below, so writing the report cannot be taken for a hang.
    g_caseStartedMs = 0;
    QJsonObject figures { { QStringLiteral("parser"), m_parser }, { QStringLiteral("cases"), m_casesRun },
        { QStringLiteral("failures"), m_failures.size() },
        { QStringLiteral("seed"), QString::number(m_mutator.seed()) },
        { QStringLiteral("mode"), longMode() ? QStringLiteral("long") : QStringLiteral("short") },
        { QStringLiteral("shard"), qEnvironmentVariable("SOLVANE_FUZZ_SHARD") } };
    QString line = QStringLiteral("robustness figures: %1 cases=%2 failures=%3")
                       .arg(m_parser)
                       .arg(m_casesRun)
                       .arg(m_failures.size());
    for (const auto& entry : m_figures) {
        // A figure whose name matches a fixed key replaces that key's value in the JSON record.
        figures.insert(entry.first, entry.second);
        line += QStringLiteral(" %1=%2").arg(entry.first).arg(entry.second);
    }
    std::fprintf(stdout, "%s\n", qPrintable(line));
    std::fflush(stdout);
    const QString path = qEnvironmentVariable("SOLVANE_ROBUSTNESS_FIGURES");
    if (!path.isEmpty()) {
        QFile file(path);
        // Opened for append so several runs or shards can add lines to the same file; a file that
        // cannot be opened is skipped silently.
        if (file.open(QIODevice::Append))
            file.write(QJsonDocument(figures).toJson(QJsonDocument::Compact) + '\n');
    }
}
