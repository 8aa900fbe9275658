// Runs, in a data directory of its own, every write the wallet makes to files that hold keys, contacts or
// records: the data directory and its folders, the activity database, the empty store and the bridge's
// store writes, an account, a contact, the set-aside of an unreadable store and address book, the File
// menu import and export, a contacts export, a secret backup, an encrypted keystore and the user settings
// with a transfer password's verifier. The modes test runs it under the modewatch library, which notes the
// mode of every file and folder as it is created.
//
// `robustness_writer ROOT`: the data directory is ROOT/data/wallet (missing parents included), the exports
// go to ROOT/exports, which the contacts export creates; ROOT/opened and ROOT/created are folders that
// opening a store and creating a wallet make; the settings file is in ROOT/config. Prints one line per step
// that failed; exits 1 when any did.

#include "SecretNotes.h"

#include "app/DataDirLock.h"
#include "app/DataDirManager.h"
#include "app/PrivateSettings.h"
#include "ledger/WalletDatabase.h"
#include "wallet/EncryptedKeystore.h"
#include "wallet/WalletAccount.h"
#include "wallet/WalletEngine.h"
#include "wallet/WalletExporter.h"
#include "wallet/WalletImporter.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

#include <cstdio>

#include <fcntl.h>
#include <unistd.h>

namespace {
QStringList g_failed;

void check(bool ok, const char* step, const QString& detail = QString())
{
    if (!ok)
        g_failed
            << QStringLiteral("%1 failed%2").arg(QLatin1String(step), detail.isEmpty() ? QString() : ": " + detail);
}

// A fixture the tool itself plants: created owner-only, so that it never counts against the wallet.
void plant(const QString& path, const QByteArray& bytes)
{
    QFile::remove(path);
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
        (void)!::write(fd, bytes.constData(), static_cast<size_t>(bytes.size()));
        ::close(fd);
    }
}
} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Solvane"));
    QCoreApplication::setApplicationName(QStringLiteral("SolvaneWallet"));
    if (argc != 2) {
        std::fprintf(stderr, "usage: robustness_writer ROOT\n");
        return 2;
    }
    const QString root = QDir(QString::fromLocal8Bit(argv[1])).absolutePath();
    const QString dataDir = root + QStringLiteral("/data/wallet");
    const QString exports = root + QStringLiteral("/exports");
    qputenv("SOLVANE_WALLET_DATA_DIR", QFile::encodeName(dataDir));
    // The user settings go to ROOT/config, made as the wallet's start makes them.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(root + QStringLiteral("/config")));
    check(PrivateSettings::prepare(), "preparing the settings file");

    DataDirManager manager;
    check(manager.ensureDirectoriesExist(), "preparing the data directory");
    const DataDirLock lock(dataDir);
    check(lock.state() == DataDirLock::State::Locked, "locking the data directory", lock.errorString());

    {
        WalletDatabase database(QDir(dataDir).filePath(QStringLiteral("wallet.db")));
        check(database.initialize(), "initialising the database");
        WalletTx tx;
        tx.txid = QStringLiteral("ab").repeated(32);
        tx.direction = QStringLiteral("in");
        tx.fromAccountId = QStringLiteral("acct");
        tx.toAddress = QStringLiteral("slvn1to");
        tx.amount = 1;
        tx.fee = 1;
        tx.state = QStringLiteral("MEMPOOL");
        tx.firstSeenAt = QDateTime::currentSecsSinceEpoch();
        tx.lastUpdateAt = tx.firstSeenAt;
        check(database.addTransaction(tx), "recording a transaction");
    }

    const QString store = QDir(dataDir).filePath(QStringLiteral("wallets.json"));
    WalletEngine engine(nullptr);
    check(engine.openWallet(store), "opening the store", engine.lastError());
    check(engine.changePassword(QString(), QStringLiteral("settings-pass-%1").arg(QDateTime::currentMSecsSinceEpoch())),
        "storing a transfer password", engine.lastError());
    const WalletAccount account = engine.createAccount(QStringLiteral("Main"), 4097);
    check(!account.accountId.isEmpty(), "creating an account", engine.lastError());
    check(engine.addContact(QStringLiteral("Alice"), account.address, QStringLiteral("note")), "adding a contact",
        engine.lastError());
    check(engine.exportContactsFile(exports + QStringLiteral("/contacts.json")).success, "exporting contacts");
    check(engine.exportContactsFile(exports + QStringLiteral("/contacts.csv")).success, "exporting contacts as CSV");
    const QString backup = exports + QStringLiteral("/secret-backup.json");
    check(engine.exportSecretMaterial(account.accountId, backup), "exporting a secret backup", engine.lastError());
    // The bridge made this key: the secret scan must know it too.
    QFile backupFile(backup);
    if (backupFile.open(QIODevice::ReadOnly)) {
        const QJsonArray wallets
            = QJsonDocument::fromJson(backupFile.readAll()).object().value(QStringLiteral("wallets")).toArray();
        for (const QJsonValue& wallet : wallets) {
            SecretNotes::noteKeyHex(wallet.toObject().value(QStringLiteral("secret_key_hex")).toString());
            SecretNotes::notePublicKeyHex(wallet.toObject().value(QStringLiteral("public_key_hex")).toString());
        }
    }

    WalletEngine elsewhere(nullptr);
    check(elsewhere.openWallet(root + QStringLiteral("/opened/wallets.json")), "opening a store in a new folder",
        elsewhere.lastError());
    WalletEngine created(nullptr);
    check(created.createWallet(QString(), root + QStringLiteral("/created")), "creating a wallet in a new folder",
        created.lastError());

    WalletExporter exporter(nullptr);
    const QString copy = exports + QStringLiteral("/wallets-copy.json");
    check(exporter.exportWallets(store, copy, true).success, "exporting the store");
    WalletImporter importer(nullptr);
    check(importer.importWallets(copy, store, WalletImporter::Merge).success, "importing a store by merging");

    // Unreadable files of the user's: the store is set aside at the next open, the address book at the next
    // save.
    plant(QDir(dataDir).filePath(QStringLiteral("address_book.json")), "{ not json");
    plant(store, "{ not json");
    WalletEngine reopened(nullptr);
    check(reopened.openWallet(store), "reopening an unreadable store", reopened.lastError());
    reopened.addContact(QStringLiteral("Bob"), account.address, QString());

    const QString password = QStringLiteral("keystore-pass-%1").arg(QDateTime::currentMSecsSinceEpoch());
    SecretNotes::notePassword(password);
    const QString keystore = exports + QStringLiteral("/keystore.json");
    check(EncryptedKeystore::create(keystore, "{\"accounts\":[]}", password), "creating a keystore");
    EncryptedKeystore opened;
    check(opened.load(keystore) && opened.save("{\"accounts\":[1]}", password), "saving a keystore");

    for (const QString& line : g_failed)
        std::fprintf(stdout, "%s\n", qPrintable(line));
    return g_failed.isEmpty() ? 0 : 1;
}
