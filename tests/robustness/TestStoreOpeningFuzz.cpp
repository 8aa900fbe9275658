#include "TestRegistry.h"

#include "support/DirSnapshot.h"
#include "support/FuzzRun.h"
#include "support/KeyMaterial.h"
#include "support/UserText.h"

#include "wallet/WalletEngine.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cctype>

namespace {
const int kShortCases = 40;
const int kLongCases = 10000;

// Deeper than this, with a number longer than this, or with an escape JSON does not have, Python's reader
// gives up on the whole file, which is then rightly set aside whole.
const int kReadableDepth = 500;
const int kReadableDigits = 4000;

bool pythonCanRead(const QByteArray& bytes)
{
    int depth = 0;
    int maxDepth = 0;
    int digits = 0;
    int maxDigits = 0;
    bool inString = false;
    for (int i = 0; i < bytes.size(); ++i) {
        const char c = bytes.at(i);
        if (inString) {
            if (c == '\\') {
                // Qt reads an unknown escape as the letter itself; Python refuses the whole file.
                const QByteArray escape = bytes.mid(i + 1, 5);
                const bool simple = !escape.isEmpty() && QByteArrayLiteral("\"\\/bfnrt").contains(escape.at(0));
                const bool unicode = escape.size() == 5 && escape.at(0) == 'u'
                    && std::all_of(escape.begin() + 1, escape.end(),
                        [](char h) { return std::isxdigit(static_cast<unsigned char>(h)) != 0; });
                if (!simple && !unicode)
                    return false;
                ++i;
            } else if (c == '"')
                inString = false;
            continue;
        }
        digits = (c >= '0' && c <= '9') ? digits + 1 : 0;
        maxDigits = qMax(maxDigits, digits);
        if (c == '"')
            inString = true;
        else if (c == '[' || c == '{')
            maxDepth = qMax(maxDepth, ++depth);
        else if (c == ']' || c == '}')
            --depth;
    }
    // NaN and Infinity are JSON to Python but not to Qt; lone surrogates read in both and are judged apart.
    return maxDepth < kReadableDepth && maxDigits < kReadableDigits;
}

// The base entries that came through a mutation untouched, when the file as a whole is still one the
// bridge can read: accounts the wallet must still show.
QStringList untouchedAccounts(const QByteArray& bytes, const QList<QJsonObject>& baseEntries)
{
    if (!pythonCanRead(bytes) || bytes.contains("\\ud") || bytes.contains("\\uD"))
        return {};
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return {};
    const QJsonObject root = document.object();
    if (root.contains(QStringLiteral("format"))
        && root.value(QStringLiteral("format")) != QStringLiteral("solvane.wallets"))
        return {};
    const QJsonValue version = root.value(QStringLiteral("version"));
    if (version.isDouble() && version.toDouble() > 2)
        return {};
    if (!root.value(QStringLiteral("wallets")).isArray())
        return {};
    QStringList found;
    for (const QJsonValue& entry : root.value(QStringLiteral("wallets")).toArray()) {
        for (const QJsonObject& base : baseEntries) {
            if (entry.toObject() == base)
                found << base.value(QStringLiteral("address")).toString();
        }
    }
    return found;
}

bool isEmptyStore(const QByteArray& bytes)
{
    const QJsonObject root = QJsonDocument::fromJson(bytes).object();
    return root.value(QStringLiteral("format")) == QStringLiteral("solvane.wallets")
        && root.value(QStringLiteral("wallets")).toArray().isEmpty() && root.value(QStringLiteral("version")) == 2;
}
} // namespace

// Mutated wallet stores opened by the engine exactly as at start-up, through the real bridge processes.
class TestStoreOpeningFuzz : public QObject
{
    Q_OBJECT

private:
    QByteArray m_base;
    QList<QJsonObject> m_baseEntries;

private Q_SLOTS:
    void initTestCase()
    {
        QString error;
        const QList<KeyMaterial::Pair> pairs = KeyMaterial::make({ 4097, 4097, 4098 }, &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        m_base = KeyMaterial::storeDocument(
            pairs, { QStringLiteral("Main"), QStringLiteral("Savings"), QStringLiteral("<b>Cold</b>") });
        for (const QJsonValue& entry :
            QJsonDocument::fromJson(m_base).object().value(QStringLiteral("wallets")).toArray())
            m_baseEntries << entry.toObject();
    }

    // Whatever the file holds, opening it never crashes or hangs, never loses a byte of it (it stays, or
    // is set aside whole beside an empty store), never writes it unless the open succeeded, and never puts a
    // traceback or the insides of a reader into the text the user is shown.
    void openingMutatedStores()
    {
        QTemporaryDir root;
        QVERIFY(root.isValid());
        FuzzRun run(QStringLiteral("wallet store: engine opening"), kShortCases, kLongCases);
        qint64 hiddenAccounts = 0;
        qint64 lost = 0;
        QString firstHidden;
        for (const quint64 caseNumber : run.cases()) {
            run.begin(caseNumber);
            const QByteArray input = run.mutator().mutate(m_base, Mutator::Kind::Json, caseNumber);
            const QString dir = root.filePath(QStringLiteral("case-%1").arg(caseNumber));
            QDir().mkpath(dir);
            const QString store = dir + QStringLiteral("/wallets.json");
            DirSnapshot::write(store, input);
            const DirSnapshot before = DirSnapshot::take(dir);

            WalletEngine engine(nullptr);
            QStringList signalled;
            connect(&engine, &WalletEngine::error, &engine, [&signalled](const QString& text) { signalled << text; });
            const bool opened = engine.openWallet(store);
            const QString lastError = engine.lastError();
            const DirSnapshot after = DirSnapshot::take(dir);

            QStringList problems;
            const QStringList asides = after.matching(QStringLiteral("wallets.json.corrupt.*.bak"));
            QStringList unexpected = after.addedSince(before);
            unexpected.removeAll(QStringLiteral("wallets.json.lock"));
            for (const QString& aside : asides)
                unexpected.removeAll(aside);
            if (!unexpected.isEmpty())
                problems << QStringLiteral("new files %1").arg(unexpected.join(QLatin1Char(' ')));
            if (asides.size() > 1)
                problems << QStringLiteral("%1 copies set aside").arg(asides.size());
            const bool keptInPlace = after.bytes(QStringLiteral("wallets.json")) == input;
            const bool keptAside = asides.size() == 1 && after.bytes(asides.first()) == input;
            if (!keptInPlace && !keptAside) {
                ++lost;
                problems << QStringLiteral("the store's bytes are neither in place nor set aside");
            }
            if (keptAside && !isEmptyStore(after.bytes(QStringLiteral("wallets.json"))))
                problems << QStringLiteral("set aside, but no empty store put in its place");
            if (keptAside && DirSnapshot::modeOf(QDir(dir).filePath(asides.first())) != 0600)
                problems << QStringLiteral("the copy set aside is not owner-only");
            if (!opened && !keptInPlace)
                problems << QStringLiteral("the open failed, yet the store was changed");
            if (!opened && lastError.trimmed().isEmpty())
                problems << QStringLiteral("the open failed without a word");
            if (opened && !lastError.isEmpty())
                problems << QStringLiteral("opened, but the last error reads \"%1\"").arg(lastError);
            const QStringList shown = QStringList(signalled) << lastError;
            for (const QString& text : shown) {
                const QString problem = UserText::problem(text, QString::fromUtf8(input));
                if (!problem.isEmpty())
                    problems << QStringLiteral("user text holds %1").arg(problem);
            }
            if (!problems.isEmpty())
                run.fail(caseNumber, problems.join(QStringLiteral("; ")));

            // One damaged entry must not hide the sound ones beside it.
            const QStringList untouched = untouchedAccounts(input, m_baseEntries);
            QStringList listed;
            for (const WalletAccount& account : engine.listAccounts())
                listed << account.address;
            for (const QString& address : untouched) {
                if (!listed.contains(address)) {
                    ++hiddenAccounts;
                    if (firstHidden.isEmpty())
                        firstHidden = QStringLiteral("case %1 hides %2 (%3)").arg(caseNumber).arg(address, lastError);
                }
            }
            QDir(dir).removeRecursively();
        }
        run.count(QStringLiteral("files_lost"), lost);
        run.count(QStringLiteral("hidden_accounts"), hiddenAccounts);
        run.finish();
        QVERIFY2(run.failureCount() == 0, qPrintable(run.failureReport()));
        // One bad entry is skipped by name: the sound ones beside it stay in the list.
        QVERIFY2(hiddenAccounts == 0,
            qPrintable(QStringLiteral("%1 sound accounts hidden by a damaged entry beside them, first %2")
                           .arg(hiddenAccounts)
                           .arg(firstHidden)));
    }
};

SOLVANE_TEST(TestStoreOpeningFuzz)
#include "TestStoreOpeningFuzz.moc"
