#include "TestRegistry.h"

#include "ui/transactions/RecipientCompleter.h"

#include <QAbstractItemView>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

namespace {
const QString kAlice = QStringLiteral("slvn1hjvxpz5552zata2ywwc8dgju2rpqqzsrhetl3x");
const QString kBob = QStringLiteral("slvn1mljymqgqy2f225whvnjhx69zrx55hvxlfpmla9");

QStringList smallBook()
{
    return { QStringLiteral("Alice <%1>").arg(kAlice), kAlice, QStringLiteral("Bob Stone <%1>").arg(kBob), kBob };
}

// What the popup lists, row by row.
QStringList popupRows(QCompleter& completer)
{
    QStringList rows;
    QAbstractItemModel* model = completer.popup()->model();
    for (int row = 0; row < model->rowCount(); ++row)
        rows << model->index(row, 0).data().toString();
    return rows;
}

// Lets the event loop come round once more than every build asked before: a build asked for by then has run.
void afterTheBuildsAsked()
{
    bool turned = false;
    QTimer::singleShot(0, [&turned] { turned = true; });
    QTRY_VERIFY(turned);
}
} // namespace

class TestRecipientCompleter : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // However many contact signals a change sends (an import sends one per contact), the entries are built
    // once, after the last of them.
    void entriesAreBuiltOncePerChange()
    {
        QLineEdit edit;
        int builds = 0;
        QStringList source = smallBook();
        RecipientCompleter completer(&edit, [&] {
            ++builds;
            return source;
        });
        completer.invalidate();
        QTRY_COMPARE(builds, 1);

        source << QStringLiteral("slvn1newone");
        for (int i = 0; i < 1000; ++i)
            completer.invalidate();
        QCOMPARE(builds, 1);
        QTRY_COMPARE(builds, 2);
        afterTheBuildsAsked();
        QCOMPARE(builds, 2);
        QCOMPARE(completer.entries().last(), QStringLiteral("slvn1newone"));
        QCOMPARE(builds, 2);

        // Asked before the loop came round: built then, and not again.
        source.removeLast();
        completer.invalidate();
        QCOMPARE(completer.entries(), smallBook());
        afterTheBuildsAsked();
        QCOMPARE(builds, 3);
    }

    void offered_data()
    {
        QTest::addColumn<QStringList>("typed"); // texts in turn, as typing and erasing give them
        QTest::addColumn<QStringList>("offered"); // for the last text

        const QString alice = QStringLiteral("Alice <%1>").arg(kAlice);
        const QString bob = QStringLiteral("Bob Stone <%1>").arg(kBob);
        QTest::newRow("nothing typed") << QStringList { "" } << QStringList();
        QTest::newRow("two characters are too few") << QStringList { "Al" } << QStringList();
        QTest::newRow("three blanks are too few") << QStringList { "   " } << QStringList();
        QTest::newRow("three characters") << QStringList { "Ali" } << QStringList { alice };
        QTest::newRow("any case, anywhere") << QStringList { "sTON" } << QStringList { bob };
        QTest::newRow("label and bare address") << QStringList { "mljy" } << QStringList { bob, kBob };
        QTest::newRow("shared prefix") << QStringList { "slvn1" } << QStringList { alice, kAlice, bob, kBob };
        QTest::newRow("typed on: narrowed")
            << QStringList { "slv", "slvn1h", "slvn1hj" } << QStringList { alice, kAlice };
        QTest::newRow("erased back: everything again")
            << QStringList { "slvn1hj", "slvn1h", "slvn1" } << QStringList { alice, kAlice, bob, kBob };
        QTest::newRow("typed on past every entry") << QStringList { "Ali", "Alix" } << QStringList();
        QTest::newRow("replaced by another text") << QStringList { "Alice", "Bob" } << QStringList { bob };
    }

    void offered()
    {
        QFETCH(QStringList, typed);
        QFETCH(QStringList, offered);
        QLineEdit edit;
        RecipientCompleter completer(&edit, [] { return smallBook(); });
        QStringList last;
        for (const QString& text : typed)
            last = completer.offeredFor(text);
        QCOMPARE(last, offered);
    }

    void offersAtMostAFewOfManyEntries()
    {
        QStringList many;
        for (int i = 0; i < 10000; ++i)
            many << QStringLiteral("Contact %1 <slvn1%2>").arg(i).arg(i, 38, 10, QLatin1Char('q'));
        QLineEdit edit;
        RecipientCompleter completer(&edit, [&many] { return many; });
        const QStringList offered = completer.offeredFor(QStringLiteral("contact"));
        QCOMPARE(offered.size(), RecipientCompleter::kMaxOffered);
        QCOMPARE(offered.first(), many.first());
        QCOMPARE(offered.last(), many.at(RecipientCompleter::kMaxOffered - 1));
        // Those beyond the first few are still found as the text narrows.
        QCOMPARE(completer.offeredFor(QStringLiteral("contact 9999 ")), QStringList { many.last() });
    }

    // Typed into the field, the popup lists the matches of the text just typed, and goes when none is left.
    void popupFollowsTheTypedText()
    {
        QLineEdit edit;
        RecipientCompleter completer(&edit, [] { return smallBook(); });
        edit.show();
        QVERIFY(QTest::qWaitForWindowExposed(&edit));
        edit.setFocus();
        QTest::keyClicks(&edit, QStringLiteral("al"));
        QVERIFY(!completer.popup()->isVisible());
        QTest::keyClicks(&edit, QStringLiteral("i"));
        QTRY_VERIFY(completer.popup()->isVisible());
        QCOMPARE(popupRows(completer), QStringList { QStringLiteral("Alice <%1>").arg(kAlice) });
        QTest::keyClicks(&edit, QStringLiteral("x"));
        QTRY_VERIFY(!completer.popup()->isVisible());

        // Typing never rebuilds the entries, and a rebuild leaves what is offered alone until the next key.
        QSignalSpy resets(completer.model(), &QAbstractItemModel::modelReset);
        completer.invalidate();
        afterTheBuildsAsked();
        QCOMPARE(resets.count(), 0);
    }
};

SOLVANE_TEST(TestRecipientCompleter)
#include "TestRecipientCompleter.moc"
