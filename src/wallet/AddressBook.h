#pragma once

#include "wallet/Contact.h"
#include "wallet/ContactExportResult.h"
#include "wallet/ContactImportResult.h"
#include "wallet/ContactImportRows.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>

// The user's contacts and their file. Once load() has named a file, every successful change rewrites it
// whole; a file that could not be read is moved aside before anything overwrites it.
class AddressBook : public QObject
{
    Q_OBJECT

public:
    using AddressValidator = std::function<bool(const QString& address)>;
    // Judges many addresses in one go (one bridge process for a whole import): a verdict per address, in the
    // order given.
    using AddressBatchValidator = std::function<QList<bool>(const QStringList& addresses)>;

    explicit AddressBook(QObject* parent = nullptr);

    bool load(const QString& path);
    bool save(const QString& path);

    bool addContact(const QString& label, const QString& address, const QString& note);
    bool updateContact(const QString& address, const QString& label, const QString& note);
    bool removeContact(const QString& address);
    Contact getContact(const QString& address) const;
    QList<Contact> listContacts(const QString& filter) const;
    bool validateAddress(const QString& address) const;
    // Why the last add, update or removal was refused or failed to save (and was undone); empty after a
    // change that was made.
    QString lastError() const { return m_lastError; }
    // What the last successful change has to tell the user besides (entries of a half-read file kept
    // aside, an unreadable file moved aside); empty otherwise.
    QString warning() const { return m_warning; }
    // Why the last load read nothing, what happens to the file and where it will go; empty after a load
    // that read the file.
    QString loadNotice() const { return m_loadNotice; }
    // The UTC clock that names the copies kept aside; tests fix it.
    void setClock(const std::function<QDateTime()>& clock) { m_clock = clock; }

    bool replaceAllContacts(const QList<Contact>& contacts);
    ContactImportResult importFromFile(const QString& path, bool replace, const AddressValidator& validator);
    // importFromFile in its two steps: the rows of the file as the validator judges them (any thread, when
    // the validator may run there; an empty validator means the book's own rule; each distinct address is
    // asked about once, all in one call), then their merge into the book or its replacement by them.
    // `bookAtStart` is the list as it stood when the import began: contacts added since then are kept by a
    // replacing import as well as by a merge.
    static ContactImportRows readImportRows(const QString& path, const AddressBatchValidator& validator);
    ContactImportResult applyImportRows(const ContactImportRows& rows, bool replace, const QList<Contact>& bookAtStart);
    ContactExportResult exportToFile(const QString& path) const;

    static bool readContactsFile(const QString& path, QList<Contact>* contacts, QString* error);
    static bool writeContactsFile(const QString& path, const QList<Contact>& contacts, QString* error);
    static QList<Contact> contactsFromJsonArray(const QJsonArray& array);
    static QStringList parseCsvRow(const QString& line);
    static QString csvField(const QString& text);

Q_SIGNALS:
    void contactAdded(Contact contact);
    void contactUpdated(Contact contact);
    void contactRemoved(QString address);

private:
    bool saveAfterChange();
    bool moveUnreadableFileAside(QString* error);
    bool keepSkippedEntriesAside(QString* error);
    QStringList backupCandidates() const;
    static bool readContacts(
        const QString& path, QList<Contact>* contacts, QString* error, int* leftOut, QByteArray* source);

    QList<Contact> m_contacts;
    QString m_filePath;
    // Set while the file at m_filePath failed to load and has not yet been moved aside.
    bool m_unreadableFile = false;
    // The file as read, kept while the load left out entries that the next rewrite would lose.
    QByteArray m_skippedSource;
    int m_skippedEntries = 0;
    QString m_skippedCopy;
    // Where the unreadable file went at the last save that moved it aside.
    QString m_movedAsideCopy;
    QString m_lastError;
    QString m_warning;
    QString m_loadNotice;
    std::function<QDateTime()> m_clock;
};
