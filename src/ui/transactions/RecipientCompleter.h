#pragma once

#include <QByteArray>
#include <QCompleter>
#include <QString>
#include <QStringList>
#include <QVector>

#include <functional>

class QLineEdit;
class QStringListModel;

// The send screen's recipient completer: contacts as "label <address>" and bare addresses, then the recent
// recipients, matched anywhere in the entry, ignoring case. It stays quick with ten thousand contacts:
// - the entries are built once per change of the book, on the first turn of the event loop after the
//   change (an import that announces a thousand contacts one by one builds them once);
// - a text is completed only from kMinimumCharacters characters on, and the first kMaxOffered entries that
//   hold it are offered: the search stops there, and typing on goes on from where it stopped, so typing a
//   whole address looks at each entry about once;
// - the entries are searched case-folded as the text is edited; QCompleter itself only filters the few
//   entries offered.
class RecipientCompleter : public QCompleter
{
    Q_OBJECT

public:
    using EntrySource = std::function<QStringList()>;

    static constexpr int kMinimumCharacters = 3;
    static constexpr int kMaxOffered = 50;

    // Completes `edit`; `source` gives the entries when they are built.
    RecipientCompleter(QLineEdit* edit, EntrySource source, QObject* parent = nullptr);

    // The entries changed: they are built again once, at the next turn of the event loop or when next
    // needed, whichever comes first.
    void invalidate();
    // Every entry, in order (built first if they changed).
    QStringList entries();
    // What a text in the recipient field is offered: the first kMaxOffered entries that hold it, or none
    // for a text shorter than kMinimumCharacters.
    QStringList offeredFor(const QString& text);

private:
    void build();
    void handleTextEdited(const QString& text);

    EntrySource m_source;
    QStringListModel* m_offered = nullptr;
    // A text searched (case-folded, UTF-8): `found` holds every entry below `scanned` that holds it.
    struct Search {
        QByteArray text;
        QVector<int> found;
        int scanned = 0;
    };

    QStringList m_entries;
    QVector<QByteArray> m_folded;
    bool m_stale = true;
    bool m_buildPosted = false;
    // The last search, which a longer text goes on from.
    Search m_last;
};
