#include "ui/transactions/RecipientCompleter.h"

#include <QLineEdit>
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
    // The line edit emits textEdited before it asks the completer to complete, so the entries offered are
    // those of the text just typed.
    connect(edit, &QLineEdit::textEdited, this, &RecipientCompleter::handleTextEdited);
    edit->setCompleter(this);
}

void RecipientCompleter::invalidate()
{
    m_stale = true;
    m_lastText.clear();
    m_lastMatches.clear();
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
        m_folded.append(entry.toCaseFolded());
    m_lastText.clear();
    m_lastMatches.clear();
}

QStringList RecipientCompleter::offeredFor(const QString& text)
{
    if (m_stale)
        build();
    if (text.trimmed().size() < kMinimumCharacters)
        return QStringList();

    const QString folded = text.toCaseFolded();
    // Every entry that holds the longer text held the shorter one it contains.
    const bool narrowing = !m_lastText.isEmpty() && folded.contains(m_lastText);
    QVector<int> matches;
    if (narrowing) {
        for (const int i : qAsConst(m_lastMatches)) {
            if (m_folded.at(i).contains(folded))
                matches.append(i);
        }
    } else {
        for (int i = 0; i < m_folded.size(); ++i) {
            if (m_folded.at(i).contains(folded))
                matches.append(i);
        }
    }
    m_lastText = folded;
    m_lastMatches = matches;

    QStringList offered;
    for (int k = 0; k < matches.size() && k < kMaxOffered; ++k)
        offered.append(m_entries.at(matches.at(k)));
    return offered;
}

void RecipientCompleter::handleTextEdited(const QString& text)
{
    m_offered->setStringList(offeredFor(text));
}
