#include "wallet/AddressBook.h"

#include "core/JsonTextScan.h"

#include "core/PrivateFile.h"
#include "wallet/AddressFormat.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QJsonValue>
#include <QMap>
#include <QSet>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
const int kJsonFormatVersion = 2;
const char kCsvHeader[] = "label,address,note,created_at";
const char kBackupTimeFormat[] = "yyyyMMdd'T'HHmmss'Z'";
const char kBackupMillisecondsFormat[] = "zzz";
const QChar kByteOrderMark(0xFEFF);
const QFileDevice::Permissions kOwnerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

bool isCsvPath(const QString& path)
{
    return QFileInfo(path).suffix().compare(QLatin1String("csv"), Qt::CaseInsensitive) == 0;
}

void setError(QString* error, const QString& text)
{
    if (error)
        *error = text;
}

// Splits the text into records at line ends outside quotes, so that a quoted field may hold a line break.
QStringList splitCsvRecords(const QString& text)
{
    QStringList records;
    QString current;
    bool quoted = false;
    for (const QChar c : text) {
        if (c == QLatin1Char('"')) {
            quoted = !quoted;
        } else if (c == QLatin1Char('\n') && !quoted) {
            if (current.endsWith(QLatin1Char('\r')))
                current.chop(1);
            records.append(current);
            current.clear();
            continue;
        }
        current.append(c);
    }
    if (!current.isEmpty())
        records.append(current);
    return records;
}

QList<Contact> contactsFromCsv(QString text)
{
    if (text.startsWith(kByteOrderMark))
        text.remove(0, 1);

    QList<Contact> contacts;
    bool firstRecord = true;
    for (const QString& record : splitCsvRecords(text)) {
        if (record.trimmed().isEmpty())
            continue;
        const QStringList fields = AddressBook::parseCsvRow(record);
        if (firstRecord) {
            firstRecord = false;
            if (fields.size() >= 3 && fields.at(0).compare(QLatin1String("label"), Qt::CaseInsensitive) == 0
                && fields.at(1).compare(QLatin1String("address"), Qt::CaseInsensitive) == 0)
                continue;
        }
        if (fields.size() < 2)
            continue;

        Contact contact;
        contact.label = fields.at(0).trimmed();
        contact.address = fields.at(1).trimmed();
        if (fields.size() > 2)
            contact.note = fields.at(2).trimmed();
        if (fields.size() > 3)
            contact.createdAt = QDateTime::fromString(fields.at(3).trimmed(), Qt::ISODate);
        if (!contact.createdAt.isValid())
            contact.createdAt = QDateTime::currentDateTimeUtc();
        contacts.append(contact);
    }
    return contacts;
}

QByteArray contactsToJson(const QList<Contact>& contacts)
{
    QJsonArray array;
    for (const Contact& contact : contacts)
        array.append(contact.toJson());
    QJsonObject root;
    root.insert(QStringLiteral("version"), kJsonFormatVersion);
    root.insert(QStringLiteral("contacts"), array);
    return QJsonDocument(root).toJson(QJsonDocument::Indented);
}

QString noSuchContactText()
{
    return QStringLiteral("No contact has this address.");
}

int nonObjectCount(const QJsonArray& array)
{
    int count = 0;
    for (const QJsonValue& value : array) {
        if (!value.isObject())
            ++count;
    }
    return count;
}

QString csvTime(const QDateTime& value)
{
    return value.isValid() ? value.toUTC().toString(Qt::ISODate) : QString();
}

// The objects the reader takes members from lie at most this many containers deep: the top level (0), an
// entry of a top-level list (1) and an entry of the "contacts" or "entries" list (2).
const int kDeepestReadObject = 2;

QString specialFileKind(mode_t mode)
{
    if (S_ISDIR(mode))
        return QStringLiteral("a folder");
    if (S_ISFIFO(mode))
        return QStringLiteral("a named pipe");
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return QStringLiteral("a device");
    if (S_ISSOCK(mode))
        return QStringLiteral("a socket");
    return QStringLiteral("a special file");
}

QString notRegularFileText(const QString& path, mode_t mode)
{
    return QStringLiteral("%1 is %2, not a regular file, so it was not read.").arg(path, specialFileKind(mode));
}

// Reads the whole file at path, which must be a regular file once links are resolved. Anything else (a
// pipe that would block the reader until someone writes to it, a device that never ends, a folder) is
// refused before it is opened, and checked again on the opened descriptor in case it was swapped meanwhile.
// False with the reason, or true with the bytes; `found` is false when nothing is at path.
bool readRegularFile(const QString& path, QByteArray* data, bool* found, QString* error)
{
    *found = false;
    const QByteArray encoded = QFile::encodeName(path);
    struct stat st {
    };
    if (::stat(encoded.constData(), &st) != 0) {
        // Nothing there, also when a folder on the way is missing or is a file.
        if (errno == ENOENT || errno == ENOTDIR)
            return true;
        setError(error, QStringLiteral("Unable to open %1 for reading.").arg(path));
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        setError(error, notRegularFileText(path, st.st_mode));
        return false;
    }
    const int fd = ::open(encoded.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        setError(error, QStringLiteral("Unable to open %1 for reading.").arg(path));
        return false;
    }
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        setError(error, notRegularFileText(path, st.st_mode));
        return false;
    }
    // The bytes as they stand, carriage returns included: a copy kept aside must be the file itself.
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        setError(error, QStringLiteral("Unable to open %1 for reading.").arg(path));
        return false;
    }
    *found = true;
    *data = file.readAll();
    return true;
}
} // namespace

AddressBook::AddressBook(QObject* parent)
    : QObject(parent)
    , m_clock([] { return QDateTime::currentDateTimeUtc(); })
{
    qRegisterMetaType<Contact>();
}

bool AddressBook::load(const QString& path)
{
    m_filePath = path;
    QList<Contact> contacts;
    QString error;
    int leftOut = 0;
    QByteArray source;
    m_loadNotice.clear();
    if (!readContacts(path, &contacts, &error, &leftOut, &source)) {
        qWarning().noquote() << "Failed to load address book:" << error;
        m_unreadableFile = true;
        // Said at once: an empty list with no word would look like contacts lost.
        m_loadNotice = QStringLiteral("The address book could not be read, so no contacts were loaded from it:\n%1"
                                      "\n\n%2\n\nThe file is kept as it is. Before the address book is next "
                                      "saved, the file will be moved aside in the same folder, as %3.")
                           .arg(QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath()), error,
                               QStringLiteral("%1.corrupt.<UTC date and time>.bak").arg(QFileInfo(path).fileName()));
        return false;
    }
    // An entry whose address breaks the rule (a typo in a hand-edited file) is no contact one could send to
    // or edit; it stays out of the list, and the file as read is kept before a rewrite would lose it.
    QList<Contact> usable;
    for (const Contact& contact : qAsConst(contacts)) {
        if (validateAddress(contact.address))
            usable.append(contact);
        else
            ++leftOut;
    }
    m_contacts = usable;
    m_unreadableFile = false;
    m_skippedEntries = leftOut;
    m_skippedSource = leftOut > 0 ? source : QByteArray();
    m_skippedCopy.clear();
    if (leftOut > 0)
        qWarning().noquote() << "Address book entries that could not be read:" << leftOut << "in" << path;
    return true;
}

bool AddressBook::save(const QString& path)
{
    const bool overUnreadableFile = m_unreadableFile && path == m_filePath;
    const bool overHalfReadFile = m_skippedEntries > 0 && path == m_filePath;
    QString error;
    if ((overUnreadableFile && !moveUnreadableFileAside(&error))
        || (overHalfReadFile && !keepSkippedEntriesAside(&error)) || !writeContactsFile(path, m_contacts, &error)) {
        qWarning().noquote() << "Failed to save address book:" << error;
        m_lastError = QStringLiteral("Failed to save address book: %1").arg(error);
        return false;
    }
    if (overUnreadableFile) {
        m_unreadableFile = false;
        if (!m_movedAsideCopy.isEmpty()) {
            m_warning = QStringLiteral("The address book that could not be read was moved aside before this change "
                                       "was saved. Whatever it held is in:\n%1")
                            .arg(QDir::toNativeSeparators(m_movedAsideCopy));
            m_movedAsideCopy.clear();
        }
    }
    if (overHalfReadFile) {
        m_warning = QStringLiteral("Entries of the address book that could not be read: %1. They are not in the "
                                   "list; the file as it was read is kept at %2.")
                        .arg(m_skippedEntries)
                        .arg(QDir::toNativeSeparators(m_skippedCopy));
        m_skippedEntries = 0;
        m_skippedSource.clear();
        m_skippedCopy.clear();
    }
    return true;
}

QStringList AddressBook::backupCandidates() const
{
    const QFileInfo info(m_filePath);
    const QDir dir = info.absoluteDir();
    const QString stamp = m_clock().toUTC().toString(QLatin1String(kBackupTimeFormat));
    const QString milliseconds = m_clock().toUTC().toString(QLatin1String(kBackupMillisecondsFormat));
    return { dir.filePath(QStringLiteral("%1.corrupt.%2.bak").arg(info.fileName(), stamp)),
        dir.filePath(QStringLiteral("%1.corrupt.%2-%3.bak").arg(info.fileName(), stamp, milliseconds)) };
}

bool AddressBook::moveUnreadableFileAside(QString* error)
{
    const QFileInfo info(m_filePath);
    m_movedAsideCopy.clear();
    if (!info.exists())
        return true;

    const QStringList candidates = backupCandidates();
    const QString backup = QFileInfo::exists(candidates.first()) ? candidates.last() : candidates.first();
    // QFile::rename never replaces an existing file, so a taken second name fails here too.
    if (!QFile::rename(info.absoluteFilePath(), backup)) {
        setError(error, QStringLiteral("Unable to move unreadable %1 aside to %2.").arg(m_filePath, backup));
        return false;
    }
    QFile::setPermissions(backup, kOwnerOnly);
    m_movedAsideCopy = backup;
    return true;
}

bool AddressBook::keepSkippedEntriesAside(QString* error)
{
    // A rewrite that failed after the copy was made keeps using that copy rather than making another.
    if (!m_skippedCopy.isEmpty())
        return true;
    const QStringList candidates = backupCandidates();
    for (const QString& candidate : candidates) {
        QString reason;
        // Created exclusively: an earlier copy under the same name is never overwritten.
        if (PrivateFile::writeNew(candidate, m_skippedSource, &reason)) {
            m_skippedCopy = candidate;
            return true;
        }
        if (!QFileInfo::exists(candidate) && !QFileInfo(candidate).isSymLink()) {
            setError(error, QStringLiteral("Unable to keep a copy of %1 at %2: %3").arg(m_filePath, candidate, reason));
            return false;
        }
    }
    setError(error, QStringLiteral("Unable to keep a copy of %1: %2 is taken.").arg(m_filePath, candidates.last()));
    return false;
}

bool AddressBook::saveAfterChange()
{
    return m_filePath.isEmpty() || save(m_filePath);
}

bool AddressBook::addContact(const QString& label, const QString& address, const QString& note)
{
    m_lastError.clear();
    m_warning.clear();
    if (!validateAddress(address)) {
        qWarning().noquote() << "Invalid address:" << address;
        m_lastError = QStringLiteral("Invalid Solvane address.");
        return false;
    }
    for (const Contact& existing : qAsConst(m_contacts)) {
        if (existing.address == address) {
            qWarning().noquote() << "Contact already exists:" << address;
            m_lastError = QStringLiteral("Contact already exists.");
            return false;
        }
    }

    Contact contact;
    contact.label = label;
    contact.address = address;
    contact.note = note;
    contact.createdAt = QDateTime::currentDateTimeUtc();
    // Saved before anyone hears of it: a change the file could not take is undone and reported, never
    // shown as made and then lost at the next start.
    m_contacts.append(contact);
    if (!saveAfterChange()) {
        m_contacts.removeLast();
        return false;
    }
    Q_EMIT contactAdded(contact);
    return true;
}

bool AddressBook::updateContact(const QString& address, const QString& label, const QString& note)
{
    m_lastError.clear();
    m_warning.clear();
    for (Contact& contact : m_contacts) {
        if (contact.address != address)
            continue;
        const Contact previous = contact;
        contact.label = label;
        contact.note = note;
        const Contact updated = contact;
        if (!saveAfterChange()) {
            contact = previous;
            return false;
        }
        Q_EMIT contactUpdated(updated);
        return true;
    }
    m_lastError = noSuchContactText();
    return false;
}

bool AddressBook::removeContact(const QString& address)
{
    m_lastError.clear();
    m_warning.clear();
    for (int i = 0; i < m_contacts.size(); ++i) {
        if (m_contacts.at(i).address != address)
            continue;
        const Contact removed = m_contacts.takeAt(i);
        if (!saveAfterChange()) {
            m_contacts.insert(i, removed);
            return false;
        }
        Q_EMIT contactRemoved(address);
        return true;
    }
    m_lastError = noSuchContactText();
    return false;
}

Contact AddressBook::getContact(const QString& address) const
{
    for (const Contact& contact : m_contacts) {
        if (contact.address == address)
            return contact;
    }
    return Contact();
}

QList<Contact> AddressBook::listContacts(const QString& filter) const
{
    if (filter.isEmpty())
        return m_contacts;
    QList<Contact> matches;
    for (const Contact& contact : m_contacts) {
        if (contact.label.contains(filter, Qt::CaseInsensitive) || contact.address.contains(filter, Qt::CaseInsensitive)
            || contact.note.contains(filter, Qt::CaseInsensitive))
            matches.append(contact);
    }
    return matches;
}

bool AddressBook::validateAddress(const QString& address) const
{
    return AddressFormat::matchesRule(address);
}

bool AddressBook::replaceAllContacts(const QList<Contact>& contacts)
{
    m_lastError.clear();
    m_warning.clear();
    const QList<Contact> previous = m_contacts;
    m_contacts = contacts;
    if (!m_filePath.isEmpty() && !save(m_filePath)) {
        m_contacts = previous;
        return false;
    }

    QMap<QString, Contact> oldByAddress;
    for (const Contact& contact : previous)
        oldByAddress.insert(contact.address, contact);
    QMap<QString, Contact> newByAddress;
    for (const Contact& contact : contacts)
        newByAddress.insert(contact.address, contact);

    for (auto it = oldByAddress.cbegin(); it != oldByAddress.cend(); ++it) {
        if (!newByAddress.contains(it.key()))
            Q_EMIT contactRemoved(it.key());
    }
    for (auto it = newByAddress.cbegin(); it != newByAddress.cend(); ++it) {
        const auto old = oldByAddress.constFind(it.key());
        if (old == oldByAddress.cend())
            Q_EMIT contactAdded(it.value());
        else if (old->label != it->label || old->note != it->note)
            Q_EMIT contactUpdated(it.value());
    }
    return true;
}

ContactImportResult AddressBook::importFromFile(const QString& path, bool replace, const AddressValidator& validator)
{
    AddressBatchValidator batch;
    if (validator) {
        batch = [&validator](const QStringList& addresses) {
            QList<bool> verdicts;
            verdicts.reserve(addresses.size());
            for (const QString& address : addresses)
                verdicts.append(validator(address));
            return verdicts;
        };
    }
    // A copy: the validator may wait on the bridge, and a contact added meanwhile is none of the book at start.
    const QList<Contact> bookAtStart = m_contacts;
    return applyImportRows(readImportRows(path, batch), replace, bookAtStart);
}

ContactImportRows AddressBook::readImportRows(const QString& path, const AddressBatchValidator& validator)
{
    ContactImportRows rows;
    QList<Contact> read;
    if (!readContactsFile(path, &read, &rows.error))
        return rows;
    rows.read = true;

    // First the rows as written, then one verdict per distinct address, then the rows in file order again:
    // the outcome is that of asking row by row, at the cost of a single call.
    QList<Contact> candidates;
    QStringList distinct;
    QSet<QString> seen;
    for (Contact contact : qAsConst(read)) {
        contact.label = contact.label.trimmed();
        contact.address = contact.address.trimmed();
        contact.note = contact.note.trimmed();
        if (contact.label.isEmpty() || contact.address.isEmpty()) {
            ++rows.skipped;
            continue;
        }
        if (!seen.contains(contact.address)) {
            seen.insert(contact.address);
            distinct.append(contact.address);
        }
        candidates.append(contact);
    }
    QList<bool> verdicts;
    if (validator) {
        verdicts = validator(distinct);
    } else {
        for (const QString& address : qAsConst(distinct))
            verdicts.append(AddressFormat::matchesRule(address));
    }
    QSet<QString> valid;
    for (int i = 0; i < distinct.size() && i < verdicts.size(); ++i) {
        if (verdicts.at(i))
            valid.insert(distinct.at(i));
    }

    QSet<QString> acceptedAddresses;
    for (Contact contact : qAsConst(candidates)) {
        if (acceptedAddresses.contains(contact.address) || !valid.contains(contact.address)) {
            ++rows.skipped;
            continue;
        }
        if (!contact.createdAt.isValid())
            contact.createdAt = QDateTime::currentDateTimeUtc();
        acceptedAddresses.insert(contact.address);
        rows.accepted.append(contact);
    }
    return rows;
}

ContactImportResult AddressBook::applyImportRows(
    const ContactImportRows& rows, bool replace, const QList<Contact>& bookAtStart)
{
    ContactImportResult result;
    if (!rows.read) {
        result.error = rows.error;
        return result;
    }
    result.skipped = rows.skipped;

    // Replacing with nothing would empty the book, most often because the validator could not be asked.
    if (replace && rows.accepted.isEmpty()) {
        result.error = QStringLiteral("No contact in the file could be imported; the address book was left unchanged.");
        return result;
    }

    // The book as it stands now, not as it stood when the file was read: what the user saved meanwhile stays.
    // A replacement keeps the contacts added since the import began and drops the ones it was asked to
    // replace; a merge keeps everything.
    QList<Contact> keptAdds;
    if (replace) {
        QSet<QString> before;
        for (const Contact& contact : bookAtStart)
            before.insert(contact.address);
        for (const Contact& contact : qAsConst(m_contacts)) {
            if (!before.contains(contact.address))
                keptAdds.append(contact);
        }
    }
    QList<Contact> contacts = replace ? QList<Contact>() : m_contacts;
    QSet<QString> present;
    for (const Contact& contact : qAsConst(contacts))
        present.insert(contact.address);
    for (const Contact& contact : qAsConst(keptAdds))
        present.insert(contact.address);
    for (const Contact& contact : rows.accepted) {
        if (present.contains(contact.address)) {
            ++result.skipped;
            continue;
        }
        contacts.append(contact);
        present.insert(contact.address);
        ++result.imported;
    }
    contacts += keptAdds;

    if (!replaceAllContacts(contacts)) {
        result.error = QStringLiteral("Failed to persist imported contacts.");
        result.imported = 0;
        result.skipped = 0;
        return result;
    }
    result.kept = keptAdds.size();
    result.success = true;
    return result;
}

ContactExportResult AddressBook::exportToFile(const QString& path) const
{
    ContactExportResult result;
    if (!writeContactsFile(path, m_contacts, &result.error))
        return result;
    result.success = true;
    result.exported = m_contacts.size();
    return result;
}

bool AddressBook::readContactsFile(const QString& path, QList<Contact>* contacts, QString* error)
{
    return readContacts(path, contacts, error, nullptr, nullptr);
}

bool AddressBook::readContacts(
    const QString& path, QList<Contact>* contacts, QString* error, int* leftOut, QByteArray* source)
{
    int uncounted = 0;
    if (!leftOut)
        leftOut = &uncounted;
    *leftOut = 0;
    QList<Contact> discard;
    if (!contacts)
        contacts = &discard;
    contacts->clear();
    QByteArray data;
    bool found = false;
    if (!readRegularFile(path, &data, &found, error))
        return false;
    if (!found)
        return true;
    if (source)
        *source = data;

    if (isCsvPath(path)) {
        // A carriage return anywhere is no part of a CSV field, as the text reader has always had it.
        *contacts = contactsFromCsv(QString::fromUtf8(QByteArray(data).replace('\r', QByteArray())));
        return true;
    }

    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(data, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        setError(error, QStringLiteral("Invalid JSON: %1").arg(parseError.errorString()));
        return false;
    }
    // A member whose name repeats an earlier one's is dropped by the parser: the file is read only in part.
    const int repeated = JsonTextScan::repeatedNameCount(data, kDeepestReadObject);
    if (document.isArray()) {
        *contacts = contactsFromJsonArray(document.array());
        *leftOut = nonObjectCount(document.array()) + repeated;
        return true;
    }
    if (!document.isObject()) {
        setError(error, QStringLiteral("Address book JSON must be an object or array."));
        return false;
    }
    const QJsonObject root = document.object();
    const QJsonValue list = root.value(QStringLiteral("contacts"));
    const QJsonValue entries = root.value(QStringLiteral("entries"));
    QString listKey;
    if (list.isArray())
        listKey = QStringLiteral("contacts");
    else if (entries.isArray())
        listKey = QStringLiteral("entries");
    if (!listKey.isEmpty()) {
        const QJsonArray array = root.value(listKey).toArray();
        *contacts = contactsFromJsonArray(array);
        *leftOut = nonObjectCount(array);
    }
    *leftOut += repeated;
    // Every other member but the version is something a rewrite would drop: a list under a name we do not
    // know, or "contacts" that is not a list.
    for (auto it = root.constBegin(); it != root.constEnd(); ++it) {
        // listKey.isEmpty() first: a member named "" equals an empty QString and would pass for the list.
        if (it.key() != QLatin1String("version") && (listKey.isEmpty() || it.key() != listKey))
            ++*leftOut;
    }
    return true;
}

bool AddressBook::writeContactsFile(const QString& path, const QList<Contact>& contacts, QString* error)
{
    const QString directory = QFileInfo(path).absolutePath();
    if (!PrivateFile::createPrivateDir(directory)) {
        setError(error, QStringLiteral("Unable to create %1.").arg(directory));
        return false;
    }

    QByteArray bytes;
    if (isCsvPath(path)) {
        QString text = QString::fromLatin1(kCsvHeader) + QLatin1Char('\n');
        for (const Contact& contact : contacts) {
            text += csvField(contact.label) + QLatin1Char(',') + csvField(contact.address) + QLatin1Char(',')
                + csvField(contact.note) + QLatin1Char(',') + csvField(csvTime(contact.createdAt)) + QLatin1Char('\n');
        }
        bytes = text.toUtf8();
    } else {
        bytes = contactsToJson(contacts);
    }

    // Owner-only from the temporary file's first byte: contacts are never readable by others.
    PrivateFile::Step failed = PrivateFile::Step::None;
    if (PrivateFile::saveWhole(path, bytes, PrivateFile::Access::OwnerOnly, &failed))
        return true;
    if (failed == PrivateFile::Step::Create)
        setError(error, QStringLiteral("Unable to open %1 for writing.").arg(path));
    else if (failed == PrivateFile::Step::Write)
        setError(error, QStringLiteral("Failed to write %1.").arg(path));
    else
        setError(error, QStringLiteral("Failed to commit %1.").arg(path));
    return false;
}

QList<Contact> AddressBook::contactsFromJsonArray(const QJsonArray& array)
{
    QList<Contact> contacts;
    for (const QJsonValue& value : array) {
        if (value.isObject())
            contacts.append(Contact::fromJson(value.toObject()));
    }
    return contacts;
}

QStringList AddressBook::parseCsvRow(const QString& line)
{
    QStringList fields;
    QString field;
    bool quoted = false;
    for (int i = 0; i < line.size(); ++i) {
        const QChar c = line.at(i);
        if (c == QLatin1Char('"')) {
            if (quoted && i + 1 < line.size() && line.at(i + 1) == QLatin1Char('"')) {
                field.append(c);
                ++i;
            } else {
                quoted = !quoted;
            }
        } else if (c == QLatin1Char(',') && !quoted) {
            fields.append(field);
            field.clear();
        } else {
            field.append(c);
        }
    }
    fields.append(field);
    return fields;
}

QString AddressBook::csvField(const QString& text)
{
    QString escaped = text;
    escaped.replace(QLatin1Char('"'), QLatin1String("\"\""));
    return QLatin1Char('"') + escaped + QLatin1Char('"');
}
