#include "ui/transactions/RecipientCompleter.h"

#include <QLineEdit>
#include <QListView>
#include <QStringListModel>
#include <QTimer>

RecipientCompleter::RecipientCompleter(QLineEdit* edit, EntrySource source, QObject* parent)
    : QCompleter(parent)
    , m_source(std::move(source))
    , m_offered(new QStringListModel(this))
{
    setObjectName(QStringLiteral("recipientCompleter"));
    setCaseSensitivity(Qt::CaseInsensitive);
    setFilterMode(Qt::MatchContains);
    setModel(m_offered);
    // One line of text each: the popup measures one row instead of every row offered, at every key.
    if (auto* list = qobject_cast<QListView*>(popup()))
        list->setUniformItemSizes(true);
    // The line edit emits textEdited before it asks the completer to complete, so the entries offered are
    // those of the text just typed.
    connect(edit, &QLineEdit::textEdited, this, &RecipientCompleter::handleTextEdited);
    edit->setCompleter(this);
}

void RecipientCompleter::invalidate()
{
    m_stale = true;
    m_last = Search();
    if (m_buildPosted)
        return;
    m_buildPosted = true;
    QTimer::singleShot(0, this, [this] {
        m_buildPosted = false;
        if (m_stale)
            build();
    });
}

QStringList RecipientCompleter::entries()
{
    if (m_stale)
        build();
    return m_entries;
}

void RecipientCompleter::build()
{
    m_stale = false;
    m_entries = m_source ? m_source() : QStringList();
    m_folded.clear();
    m_folded.reserve(m_entries.size());
    for (const QString& entry : qAsConst(m_entries))
        m_folded.append(entry.toCaseFolded().toUtf8());
    m_last = Search();
}

QStringList RecipientCompleter::offeredFor(const QString& text)
{
    if (m_stale)
        build();
    if (text.trimmed().size() < kMinimumCharacters)
        return QStringList();

    // Compared as UTF-8, in which one text holds another exactly when its characters do.
    const QByteArray folded = text.toCaseFolded().toUtf8();
    Search search;
    search.text = folded;
    // Every entry that holds the longer text held the shorter one it contains, so the entries already
    // looked at need not be looked at again.
    if (!m_last.text.isEmpty() && folded.contains(m_last.text)) {
        for (const int i : qAsConst(m_last.found)) {
            if (m_folded.at(i).contains(folded))
                search.found.append(i);
        }
        search.scanned = m_last.scanned;
    }
    // Only as far as the entries offered need: a short text that most entries hold stops early.
    while (search.scanned < m_folded.size() && search.found.size() < kMaxOffered) {
        if (m_folded.at(search.scanned).contains(folded))
            search.found.append(search.scanned);
        ++search.scanned;
    }
    m_last = search;

    QStringList offered;
    offered.reserve(search.found.size());
    for (const int i : qAsConst(search.found))
        offered.append(m_entries.at(i));
    return offered;
}

void RecipientCompleter::handleTextEdited(const QString& text)
{
    // Typing on often offers the same entries ("slv", "slvn", "slvn1" match every address): the popup is
    // left as it stands then, rather than laid out again.
    const QStringList offered = offeredFor(text);
    if (offered != m_offered->stringList())
        m_offered->setStringList(offered);
}
