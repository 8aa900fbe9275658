// An address book of N contacts (default 10,000) against an empty one, on the offscreen platform with the
// real wallet bridge and a devnet node behind the screens:
// - typing a 43-character address key by key into the send screen's recipient field, events processed after
//   each key (goal: at most 1.5x the same keys with an empty book);
// - each key of a search typed into the address book's search field, against a plain filter in memory over
//   the contacts' case-folded labels, addresses and notes, prepared once, on the same texts (goal: at most
//   2x); the repaint that follows each key is shown apart;
// - adding contacts one at a time with both screens built, and merging an import of M new contacts
//   (default 1,000): time per contact and the bridge processes it started.
// Each wallet case and its anchor run in alternating pairs.
// Usage: bench_address_book_scale [contacts] [imported] [runs]

#include "DevnetProcess.h"
#include "PairedRuns.h"

#include "node/SolvaneRpcClient.h"
#include "ui/AddressBookWidget.h"
#include "ui/transactions/SendWidget.h"
#include "wallet/SolvaneWalletBackend.h"
#include "wallet/WalletEngine.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QProcess>
#include <QRandomGenerator>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <memory>

namespace {
constexpr int kDefaultContacts = 10000;
constexpr int kDefaultImported = 1000;
constexpr int kDefaultRuns = 5;
constexpr int kAdds = 7;
constexpr double kTypingGoal = 1.5;
constexpr double kSearchGoal = 2.0;
const char kCharset[] = "qpzry9x8gf2tvdw0s3jn54khce6mua7l";
const char kSearch[] = "contact 12";

// The search anchor: the contacts' texts case-folded once, then each search a pass over them.
class PlainFilter
{
public:
    explicit PlainFilter(const QList<Contact>& contacts)
    {
        m_folded.reserve(contacts.size());
        for (const Contact& contact : contacts)
            m_folded.append(
                { contact.label.toCaseFolded(), contact.address.toCaseFolded(), contact.note.toCaseFolded() });
    }

    QList<int> find(const QString& text) const
    {
        const QString folded = text.toCaseFolded();
        QList<int> found;
        for (int i = 0; i < m_folded.size(); ++i) {
            const Folded& contact = m_folded.at(i);
            if (contact.label.contains(folded) || contact.address.contains(folded) || contact.note.contains(folded))
                found.append(i);
        }
        return found;
    }

private:
    struct Folded {
        QString label;
        QString address;
        QString note;
    };
    QList<Folded> m_folded;
};

QStringList runPython(const QString& python, const QStringList& args)
{
    QProcess process;
    process.setProcessEnvironment(DevnetProcess::pythonEnvironment());
    process.start(python, args);
    if (!process.waitForFinished(300000) || process.exitCode() != 0) {
        std::fprintf(stderr, "%s failed: %s\n", qPrintable(args.value(0)), process.readAllStandardError().constData());
        return {};
    }
    return QString::fromLatin1(process.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// Addresses of the book's form with a fixed seed; the book loads them without asking the bridge.
QByteArray bookOf(int count)
{
    QRandomGenerator random(20261216u);
    QJsonArray contacts;
    for (int i = 0; i < count; ++i) {
        QString address = QStringLiteral("slvn1");
        for (int k = 0; k < 38; ++k)
            address += QLatin1Char(kCharset[random.bounded(32)]);
        contacts.append(QJsonObject { { QStringLiteral("label"), QStringLiteral("Contact %1").arg(i) },
            { QStringLiteral("address"), address }, { QStringLiteral("note"), QStringLiteral("paid in March") },
            { QStringLiteral("created_at"), QStringLiteral("2026-03-01T08:00:00Z") } });
    }
    return QJsonDocument(QJsonObject { { QStringLiteral("version"), 2 }, { QStringLiteral("contacts"), contacts } })
        .toJson();
}

struct Wallet {
    QTemporaryDir dir;
    std::unique_ptr<WalletEngine> engine;
    QString address; // an account of the store, in no book
};

bool openWallet(Wallet& wallet, SolvaneRpcClient& client, const QString& python, int contacts)
{
    const QString store = wallet.dir.filePath(QStringLiteral("wallets.json"));
    const QStringList addresses
        = runPython(python, { QStringLiteral(SOLVANE_SOURCE_DIR "/bench/make_store.py"), QStringLiteral("1"), store });
    if (addresses.isEmpty())
        return false;
    wallet.address = addresses.first();
    QFile book(wallet.dir.filePath(QStringLiteral("address_book.json")));
    if (!book.open(QIODevice::WriteOnly) || book.write(bookOf(contacts)) < 0)
        return false;
    book.close();
    wallet.engine = std::make_unique<WalletEngine>(&client);
    wallet.engine->setRpcEndpoint(client.endpointUrl().toString());
    if (!wallet.engine->openWallet(store)) {
        std::fprintf(stderr, "the store did not open: %s\n", qPrintable(wallet.engine->lastError()));
        return false;
    }
    return true;
}

// The GUI thread's time for the keys, events processed after each as a person's typing gives them time.
double typeInto(QLineEdit* edit, const QString& text)
{
    edit->setFocus();
    QElapsedTimer timer;
    timer.start();
    for (const QChar c : text) {
        QTest::keyClick(edit, c.toLatin1());
        QCoreApplication::processEvents();
    }
    return timer.nsecsElapsed() / 1e6;
}

double typingOnce(Wallet& wallet, SolvaneRpcClient& client)
{
    SendWidget screen(wallet.engine.get(), &client, nullptr, nullptr);
    screen.resize(960, 680);
    screen.show();
    QTest::qWait(200);
    auto* edit = screen.findChild<QLineEdit*>(QStringLiteral("recipientEdit"));
    const double ms = typeInto(edit, wallet.address);
    // Whatever the completer shows goes with the screen; the bridge's verdict is not waited for.
    return ms;
}

// An interpreter that notes each start in `log` and runs the real one: the bridge processes started.
QString countingInterpreter(const QString& dir, const QString& python, const QString& log)
{
    const QString path = QDir(dir).filePath(QStringLiteral("counting-python"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return QString();
    file.write(QStringLiteral("#!/bin/sh\necho started >> '%1'\nexec '%2' \"$@\"\n").arg(log, python).toUtf8());
    file.close();
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return path;
}

int linesIn(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? int(file.readAll().count('\n')) : 0;
}
} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("SolvaneBench"));
    QCoreApplication::setApplicationName(QStringLiteral("AddressBookScale"));
    const int contacts = argc > 1 ? qMax(1, QByteArray(argv[1]).toInt()) : kDefaultContacts;
    const int imported = argc > 2 ? qMax(1, QByteArray(argv[2]).toInt()) : kDefaultImported;
    const int runs = argc > 3 ? qMax(1, QByteArray(argv[3]).toInt()) : kDefaultRuns;
    if (qEnvironmentVariableIsEmpty("SOLVANE_REPO_ROOT"))
        qputenv("SOLVANE_REPO_ROOT", SOLVANE_SOURCE_DIR);
    const QString python = SolvaneWalletBackend::findPythonInterpreter();

    DevnetProcess node;
    if (!node.start({ QStringLiteral("--block-interval"), QStringLiteral("0") })) {
        std::fprintf(stderr, "devnet: %s\n", qPrintable(node.errorText()));
        return 1;
    }
    SolvaneRpcClient client;
    client.setEndpoint(node.url());
    Wallet full;
    Wallet empty;
    if (!openWallet(full, client, python, contacts) || !openWallet(empty, client, python, 0))
        return 1;

    // Typing into the recipient field.
    const PairedRuns::Result typing = PairedRuns::run(
        runs, [&] { return typingOnce(full, client); }, [&] { return typingOnce(empty, client); });

    // Search keys in the address book screen, each against the plain filter on the same text.
    const QString searchText = QString::fromLatin1(kSearch);
    QList<double> paintMs;
    bool sameRows = true;
    PairedRuns::Result search;
    {
        AddressBookWidget screen(full.engine.get());
        screen.resize(960, 600);
        screen.show();
        screen.refreshContacts();
        QTest::qWait(200);
        auto* searchEdit = screen.findChild<QLineEdit*>(QStringLiteral("contactSearchEdit"));
        const QAbstractItemModel* shown = screen.findChild<QTableView*>()->model();
        const PlainFilter plain(full.engine->listContacts(QString()));
        searchEdit->setFocus();
        // Each side counts its own keys, so that both take the same key in a pair whichever goes first; the
        // rows each found are compared once all pairs have run.
        int screenKey = 0;
        int plainKey = 0;
        QList<int> screenRows;
        QList<int> plainRows;
        search = PairedRuns::run(
            runs * int(searchText.size()),
            [&] {
                const int typed = screenKey++ % int(searchText.size());
                if (typed == 0) {
                    searchEdit->clear();
                    QCoreApplication::processEvents();
                }
                const double ms = PairedRuns::timedMs([&] {
                    QTest::keyClick(searchEdit, searchText.at(typed).toLatin1());
                    return true;
                });
                paintMs << PairedRuns::timedMs([] {
                    QCoreApplication::processEvents();
                    return true;
                });
                screenRows << shown->rowCount();
                return ms;
            },
            [&] {
                const int typed = plainKey++ % int(searchText.size());
                QList<int> found;
                const double ms = PairedRuns::timedMs([&] {
                    found = plain.find(searchText.left(typed + 1));
                    return !found.isEmpty();
                });
                plainRows << int(found.size());
                return ms;
            });
        sameRows = screenRows == plainRows;
    }

    // Contacts added one by one, then an import merged, with both screens built.
    const QString log = full.dir.filePath(QStringLiteral("bridge-starts.log"));
    double addMs = 0;
    double importMs = 0;
    int importProcesses = -1;
    int importedCount = 0;
    {
        AddressBookWidget book(full.engine.get());
        SendWidget send(full.engine.get(), &client, nullptr, nullptr);
        book.refreshContacts();
        QCoreApplication::processEvents();
        QElapsedTimer timer;
        // Each add rewrites the whole book; the first one after a start also warms the heap.
        QList<double> adds;
        for (int k = 0; k < kAdds; ++k) {
            timer.start();
            full.engine->addCheckedContact(QStringLiteral("One more %1").arg(k),
                k == 0 ? full.address
                       : QStringLiteral("slvn1") + QString(37, QLatin1Char('p')) + QLatin1Char(kCharset[k]),
                QString());
            QCoreApplication::processEvents();
            adds << timer.nsecsElapsed() / 1e6;
        }
        addMs = PairedRuns::Result::median(adds);

        const QStringList valid = runPython(python,
            { QStringLiteral("-c"),
                QStringLiteral("from pq import address, bech32\n"
                               "for i in range(%1):\n"
                               "    print(bech32.encode(address.HRP, (i + 7).to_bytes(4, 'big') * 5))")
                    .arg(imported) });
        QByteArray rows = "label,address,note\n";
        for (int i = 0; i < valid.size(); ++i)
            rows += "Imported " + QByteArray::number(i) + "," + valid.at(i).toLatin1() + ",from the file\n";
        const QString path = full.dir.filePath(QStringLiteral("import.csv"));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(rows) < 0)
            return 1;
        file.close();
        const QByteArray previous = qgetenv("SOLVANE_WALLET_PYTHON");
        qputenv("SOLVANE_WALLET_PYTHON", countingInterpreter(full.dir.path(), python, log).toLocal8Bit());
        timer.start();
        const ContactImportResult result = full.engine->importContactsFile(path, false);
        QCoreApplication::processEvents();
        importMs = timer.nsecsElapsed() / 1e6;
        qputenv("SOLVANE_WALLET_PYTHON", previous);
        importedCount = result.imported;
        importProcesses = linesIn(log);
    }

    std::printf("contacts in the book: %d\n", contacts);
    PairedRuns::print("43 keys into the send screen's recipient field, events processed after each key", typing,
        kTypingGoal, "the same keys with an empty book", "ms");
    PairedRuns::print("one key of a search into the address book's search field", search, kSearchGoal,
        "a plain filter in memory over the case-folded texts prepared once", "ms");
    std::printf("  the repaint after each key: %.3f ms (median)%s\n", PairedRuns::Result::median(paintMs),
        sameRows ? "" : "; the screen and the plain filter found different rows");
    std::printf("adding one contact:            %.2f ms (median of %d)\n", addMs, kAdds);
    std::printf("merging %d imported contacts: %.1f ms, %.3f ms per contact (%d imported), %d bridge "
                "process(es)\n",
        imported, importMs, importedCount > 0 ? importMs / importedCount : 0.0, importedCount, importProcesses);
    return 0;
}
