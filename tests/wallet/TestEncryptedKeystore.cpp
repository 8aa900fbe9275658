/*
 * Qt Test cases for EncryptedKeystore that check create, load, readInfo, unlock, save,
 * changePassword, atomicWrite and the static cipher helpers against real files in a temporary
 * directory. initTestCase makes one keystore into m_created, and each later case copies it into
 * its own numbered directory through freshKeystore, so the cases depend on initTestCase running
 * first but share no files. The helpers in the anonymous namespace edit JSON documents to build
 * damaged or hand-sealed keystores. CreationWatcher uses inotify on a background thread to record
 * the mode of each file the code under test creates. Data-driven cases pair a _data slot that adds
 * rows with a slot that fetches them.
 */
#include "FileSizeLimit.h"
#include "TestRegistry.h"
#include "support/engine_store.h"

#include "wallet/EncryptedKeystore.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <csignal>
#include <functional>
#include <mutex>
#include <thread>
#include <tuple>

#include <poll.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
const QString kPassword = QStringLiteral("correct horse battery");
// The second password holds a non-ASCII character; the cases expect it to open only files written
// under it, and never files written under kPassword.
const QString kOtherPassword = QStringLiteral("staple-Ω-9");
// The plaintext most cases seal; unlock results are compared with these exact bytes.
const QByteArray kPayload = QByteArrayLiteral(
    "{\"accounts\":[{\"account_id\":\"a\",\"secret_key\":\"00ff\"}],\"address_book_notes\":{},\"master_seed\":null}");

// A file that does not parse as a JSON object yields an empty object, so a later compare against a
// real document fails rather than the call itself.
QJsonObject readJson(const QString& path)
{
    return QJsonDocument::fromJson(engine_store::readFile(path)).object();
}

bool writeJson(const QString& path, const QJsonObject& object)
{
    // Writes the indented form of toJson; the padding loop in operationsNeedALoadedFile measures
    // the same form to reach an exact file size.
    return engine_store::writeFile(path, QJsonDocument(object).toJson());
}

// Everything in the directory but the given names: temporary or backup files left behind.
QStringList leftovers(const QString& dir, const QStringList& expected)
{
    // Hidden is needed because writer temporaries begin with a dot, and AllEntries also lists
    // folders and links, so a leftover of any kind shows up.
    QStringList names = QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    // removeAll ignores an expected name that is absent, so the result reports extra entries only,
    // never missing ones.
    for (const QString& name : expected)
        names.removeAll(name);
    return names;
}

// Returns a changed copy, since the document is taken by value. An empty section sets a top-level
// key, "kdf" sets a key inside kdf.params, and any other section sets a key directly inside that
// object; an absent section starts from an empty object. Example: withField(doc, "kdf", "salt", s)
// replaces kdf.params.salt and keeps kdf.algorithm and the iterations.
QJsonObject withField(QJsonObject document, const QString& section, const QString& key, const QJsonValue& value)
{
    if (section.isEmpty()) {
        document.insert(key, value);
        return document;
    }
    QJsonObject inner = document.value(section).toObject();
    if (section == QLatin1String("kdf")) {
        QJsonObject params = inner.value(QStringLiteral("params")).toObject();
        params.insert(key, value);
        inner.insert(QStringLiteral("params"), params);
    } else {
        inner.insert(key, value);
    }
    document.insert(section, inner);
    return document;
}

// The Base64 text with its first character changed to another character of the alphabet.
QString flipFirst(const QString& base64)
{
    QString changed = base64;
    // Needs a non-empty string. Swapping between 'A' and 'B' keeps the text valid Base64 of the
    // same length, while the first character carries the top six bits of the first byte, so the
    // decoded bytes differ and the field still decodes.
    changed[0] = changed[0] == QLatin1Char('A') ? QLatin1Char('B') : QLatin1Char('A');
    return changed;
}

// A keystore document made by hand from the static helpers, so a test can store any iteration count and
// still hold a payload that the stored parameters decrypt.
QJsonObject handMade(const QJsonValue& storedIterations, int derivedIterations)
{
    // The payload is sealed with a key derived from derivedIterations, while the file records
    // storedIterations, which may be any JSON value; the two agree only when the caller passes the
    // same count.
    const QByteArray salt = EncryptedKeystore::randomBytes(EncryptedKeystore::kSaltBytes);
    const QByteArray nonce = EncryptedKeystore::randomBytes(EncryptedKeystore::kNonceBytes);
    const QByteArray key = EncryptedKeystore::deriveKey(kPassword, salt, derivedIterations);
    QByteArray ciphertext;
    QByteArray tag;
    // An empty object signals failure; callers check for it with QVERIFY(!document.isEmpty()).
    if (!EncryptedKeystore::encryptAES256GCM(kPayload, key, nonce, ciphertext, tag))
        return {};
    // The algorithm names and schema version match what readInfo reports for a file made by
    // create, and public_accounts is empty, as in the created keystore.
    return QJsonObject { { "schema_version", 1 },
        { "kdf",
            QJsonObject { { "algorithm", "pbkdf2-sha3-256" },
                { "params",
                    QJsonObject {
                        { "iterations", storedIterations }, { "salt", QString::fromLatin1(salt.toBase64()) } } } } },
        { "encryption",
            QJsonObject { { "algorithm", "aes-256-gcm" }, { "nonce", QString::fromLatin1(nonce.toBase64()) },
                { "tag", QString::fromLatin1(tag.toBase64()) } } },
        { "public_accounts", QJsonArray() }, { "encrypted_payload", QString::fromLatin1(ciphertext.toBase64()) },
        { "created_at", "2024-05-01T10:00:00Z" }, { "updated_at", "2024-05-01T10:00:00Z" } };
}

// Notes the mode of every file created in a directory, as seen a moment after its creation.
class CreationWatcher
{
public:
    explicit CreationWatcher(const QString& dir)
    {
        // Non-blocking, so the read after a successful poll never waits; the thread starts only
        // when both the descriptor and the watch exist, and otherwise isValid reports false.
        m_fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        m_dir = dir;
        if (m_fd >= 0 && inotify_add_watch(m_fd, QFile::encodeName(dir).constData(), IN_CREATE) >= 0)
            m_thread = std::thread([this] { run(); });
    }
    ~CreationWatcher() { stop(); }

    // After stop the thread is no longer joinable, so a stopped watcher counts as valid only if it
    // recorded at least one creation.
    bool isValid() const { return m_thread.joinable() || !m_modes.isEmpty(); }
    void stop()
    {
        // The thread sees the flag within one 20 ms poll timeout. Joining before closing keeps run
        // from reading a closed descriptor, and a second call finds no thread and fd -1, so the
        // destructor may repeat a stop.
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }
    // Name to mode; -1 when the file was gone before it could be looked at.
    QMap<QString, int> modes()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_modes;
    }

private:
    // Files created after stop are not recorded, and a mode is read when the event is handled, so
    // it can reflect a change made between creation and that moment.
    void run()
    {
        // Aligned for inotify_event so the reinterpret_cast below reads aligned fields; one read
        // can return several records.
        alignas(inotify_event) char buffer[4096];
        while (!m_stop) {
            pollfd wait { m_fd, POLLIN, 0 };
            // On timeout or error the loop goes round again, which is where a stop request is
            // noticed.
            if (poll(&wait, 1, 20) <= 0)
                continue;
            // A failed read returns -1, and the for loop then runs no iteration since 0 is not
            // below -1.
            const ssize_t length = ::read(m_fd, buffer, sizeof buffer);
            for (ssize_t offset = 0; offset < length;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
                // Records with len 0 carry no name; IN_CREATE records for entries in the directory
                // carry the entry's name, padded with NULs that decodeName stops at.
                if (event->len > 0) {
                    const QString name = QFile::decodeName(event->name);
                    // The mode is read outside the lock, so the lock is held only for the insert,
                    // which modes() copies under the same mutex.
                    const int mode = engine_store::modeOf(m_dir + QLatin1Char('/') + name);
                    std::lock_guard<std::mutex> guard(m_lock);
                    // A name created twice keeps the mode seen at its latest creation.
                    m_modes.insert(name, mode);
                }
                // Each record is the fixed header plus len bytes of name and padding, so this
                // moves to the next record.
                offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
    }

    int m_fd = -1;
    QString m_dir;
    // Atomic because the test thread writes it and the watcher thread reads it.
    std::atomic<bool> m_stop { false };
    std::thread m_thread;
    std::mutex m_lock;
    QMap<QString, int> m_modes;
};
} // namespace

class TestEncryptedKeystore : public QObject
{
    Q_OBJECT

private:
    // Holds every case directory and is removed with them when the test object goes away.
    QTemporaryDir m_tmp;
    QJsonObject m_created; // one keystore made by create(), copied by every case that needs one
    // Numbers the case directories so that each freshKeystore call gets a directory of its own.
    int m_case = 0;

    // A fresh directory holding a copy of the created keystore (or `document`) as "keystore.json".
    QString freshKeystore(const QJsonObject& document = {})
    {
        // The counter goes up on each call, giving case-1, case-2 and so on, so leftovers() only
        // ever sees the files of the current case.
        const QString dir = m_tmp.filePath(QStringLiteral("case-%1").arg(++m_case));
        const QString path = dir + QStringLiteral("/keystore.json");
        // An empty document means the created keystore, so an empty object cannot be written this
        // way. On failure the path is empty, and callers notice it only through the load or read
        // that follows.
        if (!QDir().mkpath(dir) || !writeJson(path, document.isEmpty() ? m_created : document))
            return QString();
        return path;
    }

private Q_SLOTS:
    // Runs once before all cases; every case that needs an ordinary keystore copies m_created
    // rather than calling create itself.
    void initTestCase()
    {
        QVERIFY(m_tmp.isValid());
        const QString path = m_tmp.filePath(QStringLiteral("created/keystore.json"));
        QVERIFY(QDir().mkpath(QFileInfo(path).path()));
        QVERIFY(EncryptedKeystore::create(path, kPayload, kPassword));
        m_created = readJson(path);
        QVERIFY(!m_created.isEmpty());
    }

    void createWritesAFileThatUnlocksWithItsPasswordOnly()
    {
        const QString dir = m_tmp.filePath(QStringLiteral("roundtrip"));
        const QString path = dir + QStringLiteral("/keystore.json");
        QVERIFY(QDir().mkpath(dir));
        // The length is given explicitly so the embedded NUL bytes stay part of the ten-byte
        // payload.
        const QByteArray binary("\x00\xff\x10secret\x00", 10);
        QVERIFY(EncryptedKeystore::create(path, binary, kPassword));
        QCOMPARE(engine_store::modeOf(path), 0600);
        // After a successful create the directory holds the keystore alone: no temporary or backup
        // remains.
        QCOMPARE(leftovers(dir, { QStringLiteral("keystore.json") }), QStringList());

        const QJsonObject document = readJson(path);
        // The stored ciphertext is as long as the plaintext, with the tag held in its own field.
        QCOMPARE(
            QByteArray::fromBase64(document.value("encrypted_payload").toString().toLatin1()).size(), binary.size());
        // Expects indented JSON whose first key is created_at, the alphabetically first of the
        // keys a keystore holds.
        QVERIFY(engine_store::readFile(path).startsWith("{\n    \"created_at\""));

        EncryptedKeystore keystore;
        QVERIFY(keystore.load(path));
        // The output starts non-empty so the compare shows unlock replaces it rather than
        // appending.
        QByteArray payload("left over");
        QVERIFY(keystore.unlock(kPassword, payload));
        QCOMPARE(payload, binary);

        payload = "left over";
        QVERIFY(!keystore.unlock(kOtherPassword, payload));
        // A failed unlock must clear the output, not leave the earlier bytes.
        QVERIFY(payload.isEmpty());
        // Upper-casing gives different bytes, so the password must match exactly, case included.
        QVERIFY(!keystore.unlock(kPassword.toUpper(), payload));
    }

    void readInfoNeedsNoPassword()
    {
        EncryptedKeystore keystore;
        // A keystore that has loaded nothing reports version 0, empty names and invalid times.
        const KeystoreInfo empty = keystore.readInfo();
        QCOMPARE(empty.schemaVersion, 0);
        QVERIFY(empty.kdfAlgorithm.isEmpty());
        QVERIFY(!empty.createdAt.isValid());

        QVERIFY(keystore.load(freshKeystore()));
        const KeystoreInfo info = keystore.readInfo();
        QCOMPARE(info.schemaVersion, 1);
        QCOMPARE(info.kdfAlgorithm, QStringLiteral("pbkdf2-sha3-256"));
        // 200000 is the count new files get, and the salt decodes to 16 bytes.
        QCOMPARE(info.kdfParams.value("iterations").toInt(), 200000);
        QCOMPARE(QByteArray::fromBase64(info.kdfParams.value("salt").toString().toLatin1()).size(), 16);
        QCOMPARE(info.encryptionAlgorithm, QStringLiteral("aes-256-gcm"));
        // The accounts sit inside the sealed payload and public_accounts is empty, so the count
        // read without a password is 0.
        QCOMPARE(info.accountCount, 0);
        QVERIFY(info.createdAt.isValid());
        QCOMPARE(info.createdAt.timeSpec(), Qt::UTC);
        QCOMPARE(info.createdAt, info.updatedAt);
        // m_created was made at the start of this run, so its creation time must lie within ten
        // minutes of now, and a fresh file has equal created and updated times.
        QVERIFY(qAbs(info.createdAt.secsTo(QDateTime::currentDateTimeUtc())) < 600);
    }

    void operationsNeedALoadedFile()
    {
        EncryptedKeystore keystore;
        QByteArray payload;
        // Without a successful load, every operation that needs a file must fail.
        QVERIFY(!keystore.unlock(kPassword, payload));
        QVERIFY(!keystore.save(kPayload, kPassword));
        QVERIFY(!keystore.changePassword(kPassword, kOtherPassword));

        // A failed load leaves the object bound to the file it had.
        const QString good = freshKeystore();
        QVERIFY(keystore.load(good));
        const QString dir = QFileInfo(good).path();
        QVERIFY(engine_store::writeFile(dir + QStringLiteral("/array.json"), "[1, 2]"));
        QVERIFY(engine_store::writeFile(dir + QStringLiteral("/broken.json"), "{\"schema_version\": 1,"));
        // An array, truncated JSON and a missing file are each refused, and the object must still
        // be bound to the good file, as the unlock at the end shows.
        QVERIFY(!keystore.load(dir + QStringLiteral("/array.json")));
        QVERIFY(!keystore.load(dir + QStringLiteral("/broken.json")));
        QVERIFY(!keystore.load(dir + QStringLiteral("/missing.json")));
        // Far beyond any real keystore: taken as damaged without being read, while one at the bound loads.
        for (const qint64 size : { EncryptedKeystore::kMaxFileBytes, EncryptedKeystore::kMaxFileBytes + 1 }) {
            QJsonObject padded = m_created;
            // An empty padding value first, so the measured size already counts the key, its
            // quotes and its line; each 'p' then adds one byte. Example: if that document is 900
            // bytes, filler is the bound minus 900 and the file is exactly the bound.
            padded.insert("padding", QString());
            const qint64 filler = size - QJsonDocument(padded).toJson().size();
            padded.insert("padding", QString(filler, QLatin1Char('p')));
            const QString path = dir + QStringLiteral("/padded-%1.json").arg(size);
            QVERIFY(writeJson(path, padded));
            QCOMPARE(QFileInfo(path).size(), size);
            EncryptedKeystore other;
            // A fresh object and the already bound one must both accept a file at the bound and
            // refuse one byte more.
            QCOMPARE(other.load(path), size <= EncryptedKeystore::kMaxFileBytes);
            QCOMPARE(keystore.load(path), size <= EncryptedKeystore::kMaxFileBytes);
        }
        QVERIFY(keystore.load(good));
        QCOMPARE(keystore.readInfo().schemaVersion, 1);
        QVERIFY(keystore.unlock(kPassword, payload));
        QCOMPARE(payload, kPayload);
    }

    void damagedFilesNeverUnlock_data()
    {
        QTest::addColumn<QJsonObject>("document");

        const QJsonObject base = m_created;
        const QJsonObject encryption = base.value("encryption").toObject();
        const QString salt = base.value("kdf").toObject().value("params").toObject().value("salt").toString();
        QTest::newRow("payload changed") << withField(
            base, {}, "encrypted_payload", flipFirst(base.value("encrypted_payload").toString()));
        // Decodes, drops the last byte and re-encodes, giving valid Base64 one byte shorter than
        // the sealed payload.
        QTest::newRow("payload cut short") << withField(base, {}, "encrypted_payload",
            QString::fromLatin1(
                QByteArray::fromBase64(base.value("encrypted_payload").toString().toLatin1()).chopped(1).toBase64()));
        QTest::newRow("payload not base64") << withField(base, {}, "encrypted_payload", "@@@@");
        QTest::newRow("nonce changed") << withField(
            base, "encryption", "nonce", flipFirst(encryption.value("nonce").toString()));
        QTest::newRow("tag changed") << withField(
            base, "encryption", "tag", flipFirst(encryption.value("tag").toString()));
        QTest::newRow("salt changed") << withField(base, "kdf", "salt", flipFirst(salt));
        // The cipher helpers take a 12-byte nonce and produce a 16-byte tag, so one byte short of
        // each is a damaged file.
        QTest::newRow("nonce of 11 bytes")
            << withField(base, "encryption", "nonce", QString::fromLatin1(QByteArray(11, 'n').toBase64()));
        QTest::newRow("tag of 15 bytes") << withField(
            base, "encryption", "tag", QString::fromLatin1(QByteArray(15, 't').toBase64()));
        // A default QJsonValue is null, so the tag field is stored as JSON null.
        QTest::newRow("tag missing") << withField(base, "encryption", "tag", QJsonValue());
    }

    void damagedFilesNeverUnlock()
    {
        QFETCH(QJsonObject, document);
        EncryptedKeystore keystore;
        // Each damaged row must still load; the damage has to be caught at unlock, which must also
        // clear the stale output.
        QVERIFY(keystore.load(freshKeystore(document)));
        QByteArray payload("stale bytes from before");
        QVERIFY(!keystore.unlock(kPassword, payload));
        QVERIFY(payload.isEmpty());
    }

    void storedIterationCount_data()
    {
        QTest::addColumn<QJsonValue>("stored");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<int>("savedWith"); // the count of the file after a save

        // For refused rows savedWith is never read, since the case returns before it.
        QTest::newRow("zero") << QJsonValue(0) << false << 0;
        QTest::newRow("negative") << QJsonValue(-200000) << false << 0;
        QTest::newRow("missing") << QJsonValue(QJsonValue::Undefined) << false << 0;
        QTest::newRow("text") << QJsonValue(QStringLiteral("200000")) << false << 0;
        QTest::newRow("fraction") << QJsonValue(200000.5) << false << 0;
        QTest::newRow("above ten million") << QJsonValue(10000001) << false << 0;
        // Held as a double because the value exceeds the range of int.
        QTest::newRow("beyond 32 bits") << QJsonValue(double(1LL << 40)) << false << 0;
        // A weaker count opens, and the save puts the payload under a new derivation of ours.
        QTest::newRow("one") << QJsonValue(1) << true << 200000;
        QTest::newRow("just below ours") << QJsonValue(199999) << true << 200000;
        QTest::newRow("the count of new files") << QJsonValue(200000) << true << 200000;
        QTest::newRow("above ours") << QJsonValue(200001) << true << 200001;
    }

    // A count outside the bounds is a damaged file: refused at once, by unlock and by save alike, and the
    // file stays as it was.
    void storedIterationCount()
    {
        QFETCH(QJsonValue, stored);
        QFETCH(bool, accepted);
        QFETCH(int, savedWith);

        // Accepted rows seal with the stored count so the payload really decrypts; refused rows
        // seal with one iteration, a count none of them store.
        QJsonObject document = handMade(stored, accepted ? stored.toInt() : 1);
        QVERIFY(!document.isEmpty());
        // For the missing row the iterations field then holds JSON null, set through withField.
        if (stored.isUndefined())
            document = withField(document, "kdf", "iterations", QJsonValue());
        const QString path = freshKeystore(document);
        // Kept to show that a refused save leaves the file byte for byte as it was.
        const QByteArray before = engine_store::readFile(path);

        EncryptedKeystore keystore;
        QVERIFY(keystore.load(path));
        QByteArray payload;
        QCOMPARE(keystore.unlock(kPassword, payload), accepted);
        QCOMPARE(payload, accepted ? kPayload : QByteArray());
        // A save must be refused exactly when unlock is, even under another password.
        QCOMPARE(keystore.save("saved", kOtherPassword), accepted);
        if (!accepted) {
            QCOMPARE(engine_store::readFile(path), before);
            return;
        }
        const QJsonObject params = readJson(path).value("kdf").toObject().value("params").toObject();
        QCOMPARE(params.value("iterations").toInt(), savedWith);
        // The salt is kept exactly when the count is kept; a raised count comes with a new salt.
        // Example: 199999 saves as 200000 with a new salt, while 200001 keeps its salt.
        QCOMPARE(params.value("salt") == document.value("kdf").toObject().value("params").toObject().value("salt"),
            savedWith == stored.toInt());
        EncryptedKeystore reread;
        QVERIFY(reread.load(path));
        QVERIFY(reread.unlock(kOtherPassword, payload));
        QCOMPARE(payload, QByteArray("saved"));
    }

    // The version before a write is kept as ".backup" only while the new one is not in place, and never
    // readable by others: afterwards no file beside the keystore opens with the old password or the old count.
    void noCopyOfTheOldVersionIsLeft_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::newRow("change of password") << "changePassword";
        QTest::newRow("save under a weak count, which strengthens it") << "strengthen";
        QTest::newRow("save") << "save";
    }

    void noCopyOfTheOldVersionIsLeft()
    {
        QFETCH(QString, operation);
        const bool weak = operation == QLatin1String("strengthen");
        // The strengthen row starts from a file sealed and stored with a count of one, which the
        // save must raise.
        const QString path = freshKeystore(weak ? handMade(1, 1) : QJsonObject());
        const QString dir = QFileInfo(path).path();
        // A keystore written before every file was owner-only.
        QVERIFY(QFile::setPermissions(
            path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther));
        EncryptedKeystore keystore;
        QVERIFY(keystore.load(path));

        // Started after the load, so only files the write creates are recorded.
        CreationWatcher watcher(dir);
        QVERIFY(watcher.isValid());
        if (operation == QLatin1String("changePassword"))
            QVERIFY(keystore.changePassword(kPassword, kOtherPassword));
        else
            QVERIFY(keystore.save("new payload", kPassword));
        watcher.stop();

        QCOMPARE(leftovers(dir, { QStringLiteral("keystore.json") }), QStringList());
        QCOMPARE(engine_store::modeOf(path), 0600);
        const QMap<QString, int> created = watcher.modes();
        // The backup must have been created during the write; the names seen are printed when it
        // was not.
        QVERIFY2(created.contains(QStringLiteral("keystore.json.backup")), qPrintable(created.keys().join(' ')));
        const int backupMode = created.value(QStringLiteral("keystore.json.backup"));
        // -1 is accepted because the backup may be gone before the watcher reads its mode.
        QVERIFY2(backupMode == 0600 || backupMode == -1, qPrintable(QString::number(backupMode, 8)));

        EncryptedKeystore reread;
        QByteArray payload;
        QVERIFY(reread.load(path));
        // All three end at 200000: the created keystore already had it, and the strengthen row
        // raised its count of one.
        QCOMPARE(reread.readInfo().kdfParams.value("iterations").toInt(), 200000);
        if (operation == QLatin1String("changePassword")) {
            QVERIFY(!reread.unlock(kPassword, payload));
            QVERIFY(reread.unlock(kOtherPassword, payload));
            QCOMPARE(payload, kPayload);
        } else {
            QVERIFY(reread.unlock(kPassword, payload));
            QCOMPARE(payload, QByteArray("new payload"));
        }
    }

    // What a writer killed half-way left beside the keystore (a whole keystore, perhaps under an old password)
    // is removed by the next load or save, while it is a regular file of ours under a writer's temporary name.
    void staleTemporariesGoAtTheNextLoadOrSave_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("removed");
        QTest::newRow("the writer's temporary") << ".keystore.json.0123456789ab.tmp"
                                                << "file" << true;
        QTest::newRow("a temporary of the earlier form") << "keystore.json.tmp.01234567-89ab-cdef-0123-456789abcdef"
                                                         << "file" << true;
        QTest::newRow("a link under such a name") << ".keystore.json.0123456789ab.tmp"
                                                  << "link" << false;
        QTest::newRow("a folder under such a name") << "keystore.json.tmp.01234567-89ab-cdef-0123-456789abcdef"
                                                    << "folder" << false;
        QTest::newRow("another user's file under such a name") << ".keystore.json.0123456789ab.tmp"
                                                               << "other user" << false;
        QTest::newRow("another file's temporary") << ".other.json.0123456789ab.tmp"
                                                  << "file" << false;
        QTest::newRow("a copy the user made") << "keystore.json.copy"
                                              << "file" << false;
        // Where the file system keeps no second names, the backup is a copy, written through a temporary.
        QTest::newRow("the temporary of the backup's copy") << ".keystore.json.backup.0123456789ab.tmp"
                                                            << "file" << true;
    }

    void staleTemporariesGoAtTheNextLoadOrSave()
    {
        QFETCH(QString, name);
        QFETCH(QString, kind);
        QFETCH(bool, removed);
        if (kind == QLatin1String("other user") && ::geteuid() != 0)
            QSKIP("planting a file of another user needs root");
        // Each row runs twice: once at a load, and once at a save where the file is planted after
        // the load, so only the save can remove it.
        for (const bool atSave : { false, true }) {
            const QString path = freshKeystore();
            const QString planted = QFileInfo(path).path() + QLatin1Char('/') + name;
            // The link row points here, and the last check shows that handling a planted link
            // never changes its target.
            const QString elsewhere = path + QStringLiteral("-elsewhere");
            QVERIFY(writeJson(elsewhere, m_created));
            EncryptedKeystore keystore;
            if (atSave)
                QVERIFY(keystore.load(path));
            if (kind == QLatin1String("link"))
                QVERIFY(QFile::link(elsewhere, planted));
            else if (kind == QLatin1String("folder"))
                QVERIFY(QDir().mkdir(planted));
            else
                QVERIFY(writeJson(planted, m_created));
            if (kind == QLatin1String("other user"))
                QVERIFY(::chown(QFile::encodeName(planted).constData(), 12345, 12345) == 0);

            QVERIFY(atSave ? keystore.save(kPayload, kPassword) : keystore.load(path));
            const QFileInfo left(planted);
            // exists() follows links, so isSymLink also counts a link as present whatever its
            // target.
            QVERIFY2((left.exists() || left.isSymLink()) == !removed, atSave ? "at the save" : "at the load");
            QCOMPARE(readJson(elsewhere), m_created);
        }
    }

    // A writer killed between keeping the version before and removing it left "keystore.json.backup": a second
    // name of the keystore, or the version it has just replaced (under the old password). The next load removes
    // it once the file at the path is a whole keystore; beside a missing or damaged one it may be the only copy
    // left, and it stays, as does anything at that name that is not a file of ours.
    void staleBackupGoesAtTheNextLoad_data()
    {
        QTest::addColumn<QString>("backup");
        QTest::addColumn<QString>("keystore");
        QTest::addColumn<bool>("loads");
        QTest::addColumn<bool>("removed");
        QTest::newRow("killed after the link: a second name of the keystore") << "second name"
                                                                              << "whole" << true << true;
        QTest::newRow("killed after the rename: the version before") << "older version"
                                                                     << "whole" << true << true;
        QTest::newRow("loaded through a link to the keystore") << "older version"
                                                               << "whole, through a link" << true << true;
        QTest::newRow("a second name of a damaged keystore") << "second name"
                                                             << "hollow" << true << true;
        QTest::newRow("a second name of a keystore that does not parse") << "second name"
                                                                         << "not json" << false << true;
        QTest::newRow("no keystore at the path") << "older version"
                                                 << "missing" << false << false;
        QTest::newRow("a keystore that does not parse") << "older version"
                                                        << "not json" << false << false;
        QTest::newRow("a keystore without its sealed payload") << "older version"
                                                               << "hollow" << true << false;
        QTest::newRow("a link under the name") << "link"
                                               << "whole" << true << false;
        QTest::newRow("a folder under the name") << "folder"
                                                 << "whole" << true << false;
        QTest::newRow("another user's file under the name") << "other user"
                                                            << "whole" << true << false;
    }

    void staleBackupGoesAtTheNextLoad()
    {
        QFETCH(QString, backup);
        QFETCH(QString, keystore);
        QFETCH(bool, loads);
        QFETCH(bool, removed);
        if (backup == QLatin1String("other user") && ::geteuid() != 0)
            QSKIP("planting a file of another user needs root");
        const QString path = freshKeystore();
        const QString folder = QFileInfo(path).path();
        const QString backupPath = path + QStringLiteral(".backup");
        // The version before: the same accounts under the other password, which a copy must never outlive.
        const QString older = folder + QStringLiteral("/older.json");
        // A keystore under the other password, standing in for the version before a password
        // change.
        QVERIFY(EncryptedKeystore::create(older, kPayload, kOtherPassword));
        const QByteArray olderBytes = engine_store::readFile(older);

        if (keystore == QLatin1String("missing"))
            QVERIFY(QFile::remove(path));
        else if (keystore == QLatin1String("not json"))
            QVERIFY(engine_store::writeFile(path, "{\"kdf\": "));
        else if (keystore == QLatin1String("hollow"))
            QVERIFY(writeJson(path, QJsonObject { { "schema_version", 1 } }));
        const QByteArray keystoreBytes = engine_store::readFile(path);

        if (backup == QLatin1String("second name"))
            QVERIFY(::link(QFile::encodeName(path).constData(), QFile::encodeName(backupPath).constData()) == 0);
        else if (backup == QLatin1String("link"))
            QVERIFY(QFile::link(older, backupPath));
        else if (backup == QLatin1String("folder"))
            QVERIFY(QDir().mkdir(backupPath));
        else
            QVERIFY(QFile::copy(older, backupPath));
        if (backup == QLatin1String("other user"))
            QVERIFY(::chown(QFile::encodeName(backupPath).constData(), 12345, 12345) == 0);

        QString loadedPath = path;
        if (keystore == QLatin1String("whole, through a link")) {
            // The link sits outside the case directory; the row expects the backup beside the
            // link's target to be removed, so the lookup must follow the link.
            loadedPath = m_tmp.filePath(QStringLiteral("link-to-case-%1.json").arg(m_case));
            QVERIFY(QFile::link(path, loadedPath));
        }
        EncryptedKeystore loaded;
        QCOMPARE(loaded.load(loadedPath), loads);

        const QFileInfo left(backupPath);
        QCOMPARE(left.exists() || left.isSymLink(), !removed);
        // Whatever happens to the backup, the load must never change the keystore or the older
        // file.
        QCOMPARE(engine_store::readFile(path), keystoreBytes);
        QCOMPARE(engine_store::readFile(older), olderBytes);
        // A folder has no bytes to compare, and a kept second name must still match the keystore
        // rather than the older file.
        if (!removed && backup != QLatin1String("folder"))
            QCOMPARE(engine_store::readFile(backupPath),
                backup == QLatin1String("second name") ? keystoreBytes : olderBytes);
        if (keystore.startsWith(QLatin1String("whole"))) {
            QByteArray payload;
            QVERIFY(loaded.unlock(kPassword, payload));
            QCOMPARE(payload, kPayload);
        }
    }

    void saveReencryptsUnderAFreshNonce()
    {
        const QString path = freshKeystore();
        const QJsonObject original = readJson(path);
        EncryptedKeystore keystore;
        QVERIFY(keystore.load(path));

        QVERIFY(keystore.save(kPayload, kPassword));
        const QJsonObject first = readJson(path);
        QVERIFY(keystore.save(kPayload, kPassword));
        const QJsonObject second = readJson(path);

        // Even with the same payload and password, the first save must change the encryption block
        // of the copied file.
        QVERIFY(first.value("encryption") != original.value("encryption"));
        QVERIFY(second.value("encryption").toObject().value("nonce")
            != first.value("encryption").toObject().value("nonce"));
        QVERIFY(second.value("encrypted_payload") != first.value("encrypted_payload"));
        // A save under the same password keeps the key derivation and the file's other metadata.
        for (const char* kept : { "kdf", "created_at", "schema_version", "public_accounts" })
            QCOMPARE(second.value(kept), original.value(kept));
        QCOMPARE(engine_store::modeOf(path), 0600);
        // The backup is listed as allowed, so its presence or absence both pass here; any other
        // entry fails.
        QCOMPARE(leftovers(QFileInfo(path).path(),
                     { QStringLiteral("keystore.json"), QStringLiteral("keystore.json.backup") }),
            QStringList());

        // The password is not checked: the file ends up under whatever password the caller gives.
        const QByteArray changed("another payload");
        QVERIFY(keystore.save(changed, kOtherPassword));
        EncryptedKeystore reread;
        QVERIFY(reread.load(path));
        QByteArray payload;
        QVERIFY(!reread.unlock(kPassword, payload));
        QVERIFY(reread.unlock(kOtherPassword, payload));
        QCOMPARE(payload, changed);
    }

    void changePasswordMovesToANewSalt()
    {
        const QString path = freshKeystore();
        const QByteArray before = engine_store::readFile(path);
        EncryptedKeystore keystore;
        QVERIFY(keystore.load(path));
        // A wrong old password is refused and leaves the file byte for byte unchanged.
        QVERIFY(!keystore.changePassword(kOtherPassword, kPassword));
        QCOMPARE(engine_store::readFile(path), before);

        QVERIFY(keystore.changePassword(kPassword, kOtherPassword));
        const QJsonObject after = readJson(path);
        // The fresh file is a copy of m_created, so comparing with its salt shows the change drew
        // a new one.
        QVERIFY(after.value("kdf").toObject().value("params").toObject().value("salt")
            != m_created.value("kdf").toObject().value("params").toObject().value("salt"));
        QCOMPARE(after.value("kdf").toObject().value("params").toObject().value("iterations").toInt(), 200000);
        QCOMPARE(after.value("created_at"), m_created.value("created_at"));
        QCOMPARE(engine_store::modeOf(path), 0600);

        EncryptedKeystore reread;
        QVERIFY(reread.load(path));
        QByteArray payload;
        QVERIFY(!reread.unlock(kPassword, payload));
        QVERIFY(reread.unlock(kOtherPassword, payload));
        QCOMPARE(payload, kPayload);
    }

    void failedWriteKeepsTheOldFile_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QString>("failure");

        QTest::newRow("change password, disk full") << "changePassword"
                                                    << "size limit";
        QTest::newRow("change password, backup name taken") << "changePassword"
                                                            << "backup taken";
        QTest::newRow("save, disk full") << "save"
                                         << "size limit";
        QTest::newRow("save, backup name taken") << "save"
                                                 << "backup taken";
        QTest::newRow("create, disk full") << "create"
                                           << "size limit";
        QTest::newRow("create, no directory") << "create"
                                              << "no directory";
    }

    void failedWriteKeepsTheOldFile()
    {
        QFETCH(QString, operation);
        QFETCH(QString, failure);

        QString path = freshKeystore();
        const QString dir = QFileInfo(path).path();
        QStringList expected { QStringLiteral("keystore.json") };
        if (operation == QLatin1String("create")) {
            // For create the directory starts empty, and the no-directory row points into a folder
            // that does not exist.
            QVERIFY(QFile::remove(path));
            expected.clear();
            if (failure == QLatin1String("no directory"))
                path = dir + QStringLiteral("/missing/keystore.json");
        }
        // For create this reads the absent path, so the later compare checks that nothing appeared
        // there.
        const QByteArray before = engine_store::readFile(path);
        if (failure == QLatin1String("backup taken")) {
            // A directory that cannot be removed sits where the old file would be moved aside.
            QVERIFY(QDir().mkpath(path + QStringLiteral(".backup/occupied")));
            expected << QStringLiteral("keystore.json.backup");
        }

        EncryptedKeystore keystore;
        if (operation != QLatin1String("create"))
            QVERIFY(keystore.load(path));
        bool written = true;
        {
            // The limit object lives only for the write, so the checks below read and list files
            // without it.
            std::unique_ptr<FileSizeLimit> limit;
            if (failure == QLatin1String("size limit"))
                limit = std::make_unique<FileSizeLimit>(64);
            if (operation == QLatin1String("changePassword"))
                written = keystore.changePassword(kPassword, kOtherPassword);
            else if (operation == QLatin1String("save"))
                written = keystore.save("a new payload", kPassword);
            else
                written = EncryptedKeystore::create(path, kPayload, kPassword);
        }
        QVERIFY(!written);
        QCOMPARE(engine_store::readFile(path), before);
        QCOMPARE(leftovers(dir, expected), QStringList());

        if (operation == QLatin1String("changePassword")) {
            // The object agrees with the file it failed to replace: the old password still opens both.
            QByteArray payload;
            QVERIFY(!keystore.unlock(kOtherPassword, payload));
            // After the failed change the object still answers to the old password only, like the
            // file on disk.
            QVERIFY(keystore.unlock(kPassword, payload));
            QCOMPARE(payload, kPayload);
            EncryptedKeystore reread;
            QVERIFY(reread.load(path));
            QVERIFY(reread.unlock(kPassword, payload));
        }
    }

    // A payload large enough that the write takes a while, and no umask to hide a loose creation mode.
    void temporaryFileIsOwnerOnlyFromTheStart()
    {
        const QString dir = m_tmp.filePath(QStringLiteral("temporary-mode"));
        QVERIFY(QDir().mkpath(dir));
        const QString path = dir + QStringLiteral("/keystore.json");
        QJsonObject big = m_created;
        // 16 MiB of 'A' is valid Base64 text and makes the write long enough for the watcher to
        // see the temporary before it is renamed.
        big.insert("encrypted_payload", QString(16 * 1024 * 1024, QLatin1Char('A')));

        // With a zero umask the creation mode is exactly what the writer asks for; the previous
        // mask is restored right after the write.
        const mode_t previousMask = ::umask(0);
        CreationWatcher watcher(dir);
        const bool written = EncryptedKeystore::atomicWrite(path, big);
        watcher.stop();
        ::umask(previousMask);
        QVERIFY(written);

        const QMap<QString, int> modes = watcher.modes();
        QStringList temporaries;
        for (auto it = modes.cbegin(); it != modes.cend(); ++it) {
            // Only names in the writer's temporary form are checked, each needing 0600 or to be
            // gone when looked at.
            if (it.key().startsWith(QLatin1String(".keystore.json.")) && it.key().endsWith(QLatin1String(".tmp"))) {
                temporaries << it.key();
                QVERIFY2(it.value() == 0600 || it.value() == -1,
                    qPrintable(QStringLiteral("%1 was created with mode %2").arg(it.key()).arg(it.value(), 0, 8)));
            }
        }
        // A single write must go through exactly one temporary.
        QCOMPARE(temporaries.size(), 1);
        QCOMPARE(engine_store::modeOf(path), 0600);
        QCOMPARE(leftovers(dir, { QStringLiteral("keystore.json") }), QStringList());
    }

    void cipherHelpersRefuseWrongSizes()
    {
        const QByteArray key(32, 'k');
        const QByteArray nonce(12, 'n');
        QByteArray ciphertext("old");
        QByteArray tag("old");
        QVERIFY(!EncryptedKeystore::encryptAES256GCM("text", key.left(31), nonce, ciphertext, tag));
        // A refused call must zero-fill both outputs, keeping their three-byte size, rather than
        // leave the old bytes.
        QCOMPARE(ciphertext, QByteArray(3, '\0'));
        QCOMPARE(tag, QByteArray(3, '\0'));
        QVERIFY(!EncryptedKeystore::encryptAES256GCM("text", key, nonce.left(11), ciphertext, tag));

        QVERIFY(EncryptedKeystore::encryptAES256GCM("text", key, nonce, ciphertext, tag));
        // GCM output is as long as the plaintext, plus a separate 16-byte tag.
        QCOMPARE(ciphertext.size(), 4);
        QCOMPARE(tag.size(), 16);
        QByteArray plaintext;
        QVERIFY(EncryptedKeystore::decryptAES256GCM(ciphertext, key, nonce, tag, plaintext));
        QCOMPARE(plaintext, QByteArray("text"));
        // A tag one byte short is refused, and the plaintext from the earlier call is cleared.
        QVERIFY(!EncryptedKeystore::decryptAES256GCM(ciphertext, key, nonce, tag.left(15), plaintext));
        QVERIFY(plaintext.isEmpty());

        QCOMPARE(EncryptedKeystore::randomBytes(0), QByteArray());
        QCOMPARE(EncryptedKeystore::randomBytes(16).size(), 16);
        // Two 16-byte draws must differ, and zero bytes or zero iterations give an empty result.
        QVERIFY(EncryptedKeystore::randomBytes(16) != EncryptedKeystore::randomBytes(16));
        QCOMPARE(EncryptedKeystore::deriveKey(kPassword, "salt", 0), QByteArray());
    }
};

SOLVANE_TEST(TestEncryptedKeystore)
#include "TestEncryptedKeystore.moc"
