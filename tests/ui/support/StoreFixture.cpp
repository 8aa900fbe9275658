/*
 * Builds a throwaway tree in a temporary directory. The tree links to the source's Python package
 * and sdk, but the package's bridge script is replaced by a copy of the scripted bridge, and a
 * file names the real bridge's path. An empty data directory sits beside the tree. Environment
 * variables point the wallet engine at this tree and at the chosen interpreter. Tests then open a
 * store and create accounts through WalletEngine, and read or write the request log and the delay
 * file in the tree's root.
 */
#include "StoreFixture.h"

#include "wallet/WalletEngine.h"
#include "wallet/WalletSecuritySettings.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QSettings>
#include <QtDebug>

namespace {
const int kSaltBytes = 16;

// Links each file and directory of fromDir into toDir, skipping the entry named except and any
// __pycache__. It stops at the first failed link, and links already made stay in place.
bool linkEntries(const QString& fromDir, const QString& toDir, const QString& except)
{
    if (!QDir().mkpath(toDir))
        return false;
    for (const QString& name : QDir(fromDir).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot)) {
        if (name == except || name == QLatin1String("__pycache__"))
            continue;
        if (!QFile::link(fromDir + QLatin1Char('/') + name, toDir + QLatin1Char('/') + name))
            return false;
    }
    return true;
}

bool writeText(const QString& path, const QByteArray& text)
{
    QFile file(path);
    // True only when the whole text was written; a short write counts as a failure.
    return file.open(QIODevice::WriteOnly) && file.write(text) == text.size();
}
} // namespace

StoreFixture::StoreFixture()
{
    // Without a temporary directory, m_valid stays false and no environment variable is set.
    if (!m_tmp.isValid())
        return;
    const QString source = QStringLiteral(SOLVANE_SOURCE_DIR);
    m_tree = m_tmp.filePath(QStringLiteral("tree"));
    m_dataDir = m_tmp.filePath(QStringLiteral("data"));
    const QString bridge = QStringLiteral("qt_wallet_bridge.py");
    // Each step runs only if all the steps before it succeeded, so m_valid is true only when the
    // whole tree was built.
    m_valid = QDir().mkpath(m_dataDir)
        && linkEntries(source + QStringLiteral("/python/solvane"), m_tree + QStringLiteral("/python/solvane"), bridge)
        && QFile::link(source + QStringLiteral("/sdk"), m_tree + QStringLiteral("/sdk"))
        && QFile::copy(source + QStringLiteral("/tests/common/scripted_bridge.py"),
            m_tree + QStringLiteral("/python/solvane/") + bridge)
        && writeText(m_tree + QStringLiteral("/real_bridge_path"),
            QFile::encodeName(source + QStringLiteral("/python/solvane/") + bridge));
    // These are set even when setup failed, and they hold for the whole process, so anything
    // started afterwards sees this fixture's tree.
    qputenv("SOLVANE_REPO_ROOT", m_tree.toLocal8Bit());
    qputenv("SOLVANE_WALLET_PYTHON", QByteArrayLiteral(SOLVANE_PYTHON));
}

bool StoreFixture::open(WalletEngine& engine) const
{
    if (engine.openWallet(walletsPath()))
        return true;
    qWarning() << "opening the store failed:" << engine.lastError();
    return false;
}

QStringList StoreFixture::createAccounts(WalletEngine& engine, const QStringList& labels) const
{
    QStringList addresses;
    for (const QString& label : labels) {
        const WalletAccount account = engine.createAccount(label, WalletAccount::kDefaultAlgId);
        if (account.address.isEmpty()) {
            qWarning() << "creating an account failed:" << engine.lastError();
            return {};
        }
        addresses << account.address;
    }
    return addresses;
}

// Both readers take the one request log that the bridge appends to.
QList<QJsonObject> StoreFixture::takeRequests() const
{
    const QString path = m_tree + QStringLiteral("/requests.jsonl");
    QFile file(path);
    QList<QJsonObject> requests;
    if (file.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : file.readAll().split('\n')) {
            if (!line.isEmpty())
                requests << QJsonDocument::fromJson(line).object();
        }
    }
    file.close();
    // The log is removed after reading, so the next take returns only newer requests. A missing
    // file gives an empty list, and a line that is not a JSON object comes back as an empty
    // object.
    QFile::remove(path);
    return requests;
}

QStringList StoreFixture::takeOps() const
{
    QStringList ops;
    for (const QJsonObject& request : takeRequests())
        ops << request.value(QStringLiteral("op")).toString(QStringLiteral("None"));
    return ops;
}

QList<QJsonObject> StoreFixture::takeRunnerSettings() const
{
    // Only these three keys are copied from each request's args; a key the request lacks is left
    // out of its entry.
    static const char* const kRunnerKeys[] = { "wallet_file", "rpc_url", "explorer_url" };
    QList<QJsonObject> settings;
    for (const QJsonObject& request : takeRequests()) {
        const QJsonObject args = request.value(QStringLiteral("args")).toObject();
        QJsonObject entry { { QStringLiteral("op"), request.value(QStringLiteral("op")) } };
        for (const char* key : kRunnerKeys) {
            if (args.contains(QLatin1String(key)))
                entry.insert(QLatin1String(key), args.value(QLatin1String(key)));
        }
        settings << entry;
    }
    return settings;
}

bool StoreFixture::setValidateDelays(const QMap<QString, int>& delays) const
{
    QJsonObject perAddress;
    // For example, {"addr": 500} is written as {"validate_address": {"addr": 500}}.
    for (auto it = delays.constBegin(); it != delays.constEnd(); ++it)
        perAddress.insert(it.key(), it.value());
    return writeText(m_tree + QStringLiteral("/delays.json"),
        QJsonDocument(QJsonObject { { QStringLiteral("validate_address"), perAddress } }).toJson());
}

void StoreFixture::setWalletEncryption(const QString& password, bool enabled)
{
    QByteArray salt(kSaltBytes, Qt::Uninitialized);
    // The 16 bytes are filled as four 32-bit words, so kSaltBytes must stay a multiple of 4.
    QRandomGenerator::global()->fillRange(reinterpret_cast<quint32*>(salt.data()), kSaltBytes / 4);
    QSettings settings;
    settings.setValue(
        QString::fromLatin1(WalletSecuritySettings::kTransferPasswordSaltKey), QString::fromLatin1(salt.toBase64()));
    settings.setValue(QString::fromLatin1(WalletSecuritySettings::kTransferPasswordHashKey),
        QString::fromLatin1(WalletSecuritySettings::deriveVerifier(password, salt).toHex()));
    settings.setValue(QString::fromLatin1(WalletSecuritySettings::kWalletEncryptionEnabledKey), enabled);
    // sync flushes the values to storage before the test goes on.
    settings.sync();
}
