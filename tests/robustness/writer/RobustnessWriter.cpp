// The writer that the kill test kills: `robustness_writer MODE DATA_DIR SCRATCH_DIR FIRST_STEP` takes the data
// directory's lock as the wallet does, then makes the numbered writes of WriteScript from FIRST_STEP on, through
// the wallet's own classes, until it is killed. "ready" is printed once the lock is held and the files are
// open, "ack N" once step N has been written and its writer has said so; the test trusts nothing else.
#include "WriteScript.h"

#include "app/DataDirLock.h"
#include "ledger/WalletDatabase.h"
#include "wallet/AddressBook.h"
#include "wallet/EncryptedKeystore.h"
#include "wallet/WalletImporter.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QThread>

#include <cstdio>
#include <unistd.h>

namespace {
// Pause between attempts at a merge the importer has refused for the moment; at 100 ms, a refused
// step is tried again about ten times in each second until it goes through.
const unsigned long kBackupRetryMs = 100;

// Writes the line and its newline with raw write calls on the stdout descriptor, looping until
// every byte is out, so nothing waits in a stdio buffer: once say returns, a kill can no longer
// take the line back. A write that returns zero or less ends the process with status 4, since the
// test can no longer be told anything.
void say(const QByteArray& line)
{
    const QByteArray text = line + '\n';
    const char* next = text.constData();
    qsizetype left = text.size();
    while (left > 0) {
        const ssize_t written = ::write(STDOUT_FILENO, next, size_t(left));
        if (written <= 0)
            ::_exit(4);
        next += written;
        left -= written;
    }
}

// Reports the reason as a "failed" line and leaves with status 2 through _exit, which runs no
// destructors or exit handlers, so no object's cleanup can write anything after the report.
[[noreturn]] void fail(const QString& why)
{
    say("failed " + why.toUtf8());
    ::_exit(2);
}

// Reached only after the step's write call has returned success; a failed step never gets here,
// because fail exits first.
void ack(int step)
{
    say("ack " + QByteArray::number(step));
}

[[noreturn]] void runBook(const QString& dataDir, int step)
{
    AddressBook book;
    if (!book.load(dataDir + QStringLiteral("/address_book.json")))
        fail(QStringLiteral("load: ") + book.lastError());
    say("ready");
    for (;; ++step) {
        bool ok = true;
        // Each kind of step finds its contact from step numbers alone, Note from step - 1 and
        // Remove from step - 4, so the contact a step touches does not depend on the FIRST_STEP
        // the run began at.
        switch (WriteScript::bookStep(step)) {
        case WriteScript::BookStep::Add:
            ok = book.addContact(WriteScript::contactLabel(step), WriteScript::contactAddress(step), QString());
            break;
        case WriteScript::BookStep::Note: {
            const QString address = WriteScript::contactAddress(step - 1);
            // An empty address from getContact is taken to mean there is no such contact; the note
            // or removal is then skipped, ok stays true, and the step is still acknowledged.
            if (!book.getContact(address).address.isEmpty())
                ok = book.updateContact(address, book.getContact(address).label, QStringLiteral("note %1").arg(step));
            break;
        }
        case WriteScript::BookStep::Remove: {
            const QString address = WriteScript::contactAddress(step - 4);
            if (!book.getContact(address).address.isEmpty())
                ok = book.removeContact(address);
            break;
        }
        }
        if (!ok)
            fail(QStringLiteral("step %1: %2").arg(step).arg(book.lastError()));
        ack(step);
    }
}

[[noreturn]] void runDatabase(const QString& dataDir, int step)
{
    WalletDatabase database(dataDir + QStringLiteral("/wallet.db"));
    if (!database.initialize())
        fail(QStringLiteral("the database did not open"));
    say("ready");
    for (;; ++step) {
        // Each transaction takes kDbStates.size() steps in a row, one per state: with n states,
        // step s is transaction s / n at stage s % n, so if n were 4, step 9 would be transaction
        // 2 at stage 1, an update.
        const int k = step / WriteScript::kDbStates.size();
        const int stage = step % WriteScript::kDbStates.size();
        WalletTx tx;
        tx.txid = WriteScript::dbTxid(k);
        tx.direction = WriteScript::dbDirection(k);
        tx.fromAccountId = QStringLiteral("account-1");
        tx.toAddress = WriteScript::contactAddress(k);
        tx.amount = WriteScript::dbAmount(k);
        tx.fee = WriteScript::kDbFee;
        tx.state = WriteScript::kDbStates.at(stage);
        // The times and block data follow from k and the stage alone, so a row read back after a
        // kill can be matched to the last step that was acknowledged.
        tx.firstSeenAt = 1'700'000'000'000 + k;
        tx.lastUpdateAt = tx.firstSeenAt + stage;
        tx.rawTx = "signed " + tx.txid.toLatin1();
        if (stage >= 2) {
            tx.blockHeight = 100 + k;
            tx.blockHash = QStringLiteral("0xblock%1").arg(k);
            // Stage 2 is the first stage with a block, and it has one confirmation; every later
            // stage claims ten.
            tx.confirmations = stage == 2 ? 1 : 10;
        }
        QString error;
        // Only stage 0 inserts. A run whose FIRST_STEP falls at a stage above 0 updates a row that
        // an earlier run inserted.
        const auto write = stage == 0 ? WalletDatabase::RowWrite::Insert : WalletDatabase::RowWrite::Update;
        if (!database.applyTransactionState(tx, write, &error))
            fail(QStringLiteral("step %1: %2").arg(step).arg(error));
        ack(step);
    }
}

[[noreturn]] void runImport(const QString& dataDir, const QString& scratchDir, int step)
{
    const QString store = dataDir + QStringLiteral("/wallets.json");
    WalletImporter importer;
    say("ready");
    for (;; ++step) {
        // Each step has its own source file, and Truncate overwrites any file for the same step
        // that a killed run left behind.
        const QString source = scratchDir + QStringLiteral("/import-%1.json").arg(step);
        QFile file(source);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)
            || file.write(QJsonDocument(WriteScript::importSource(step)).toJson()) < 0 || !file.flush())
            fail(QStringLiteral("cannot write %1").arg(source));
        file.close();
        WalletImportResult result = importer.importWallets(source, store, WalletImporter::Merge);
        // Backups are named by the second, and a merge goes on only once its backup is made.
        while (!result.success && result.error.endsWith(QLatin1String("try again in a moment."))) {
            QThread::msleep(kBackupRetryMs);
            result = importer.importWallets(source, store, WalletImporter::Merge);
        }
        // A merge must add exactly one wallet; a source that merged in none, or more than one,
        // fails the step.
        if (!result.success || result.importedCount != 1)
            fail(QStringLiteral("step %1: %2").arg(step).arg(result.error));
        ack(step);
    }
}
[[noreturn]] void runKeystore(const QString& dataDir, int step)
{
    EncryptedKeystore keystore;
    if (!keystore.load(dataDir + QStringLiteral("/keystore.json")))
        fail(QStringLiteral("the keystore did not load"));
    say("ready");
    for (;; ++step) {
        // Step N saves the payload and the password that WriteScript gives for N + 1.
        if (!keystore.save(WriteScript::keystorePayload(step + 1), WriteScript::keystorePassword(step + 1)))
            fail(QStringLiteral("step %1: the save failed").arg(step));
        ack(step);
    }
}
} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 5) {
        std::fprintf(stderr, "usage: robustness_writer book|db|import|keystore DATA_DIR SCRATCH_DIR FIRST_STEP\n");
        return 64;
    }
    const QString mode = args.at(1);
    const QString dataDir = args.at(2);
    const int first = args.at(4).toInt();
    // The lock is taken before any mode starts. Every run function is noreturn, so the lock is
    // held until the process ends. When another process holds the lock, the failure line says so
    // instead of giving the lock's error text.
    DataDirLock lock(dataDir);
    if (lock.state() != DataDirLock::State::Locked)
        fail(lock.state() == DataDirLock::State::HeldElsewhere ? QStringLiteral("the data directory is held")
                                                               : lock.errorString());
    // No run function returns, so the final fail is reached only for a mode that matches none of
    // these; only import uses SCRATCH_DIR, and FIRST_STEP becomes 0 when it does not parse as a
    // number.
    if (mode == QLatin1String("book"))
        runBook(dataDir, first);
    if (mode == QLatin1String("db"))
        runDatabase(dataDir, first);
    if (mode == QLatin1String("import"))
        runImport(dataDir, args.at(3), first);
    if (mode == QLatin1String("keystore"))
        runKeystore(dataDir, first);
    fail(QStringLiteral("unknown mode ") + mode);
}
