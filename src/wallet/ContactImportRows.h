#pragma once

#include "wallet/Contact.h"

#include <QList>
#include <QString>

// A contacts file read, cleaned and checked row by row, before anything is merged into the book. Reading
// and checking may run off the GUI thread (the address checks start bridge processes); the merge runs on
// the book's thread, against the book as it stands then.
struct ContactImportRows {
    bool read = false;
    QString error; // why the file could not be read
    QList<Contact> accepted; // in file order
    int skipped = 0;
};
