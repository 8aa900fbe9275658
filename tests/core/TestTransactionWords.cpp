/*
 * Pins the words stored for transaction states, ledger kinds and directions, and the table of
 * moves between states. words checks the full ordered list and that every word goes through
 * fromWord and back through word unchanged, while near misses in case or spacing are refused.
 * moves checks each from/to pair against an allowed list, with staying in the same state counted
 * as allowed. settled checks that isSettled and settledWords agree on the same three end states.
 */
#include "TestRegistry.h"

#include "core/LedgerKind.h"
#include "core/TxDirection.h"
#include "core/TxState.h"

#include <QTest>

// The words wallet.db stores and the screens show are fixed by the files already written: a changed letter
// would strand every row in a state no code knows. The moves between states are the whole state machine.
class TestTransactionWords : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void words()
    {
        // Both the order and the contents of the list are compared.
        QCOMPARE(TxState::words(),
            QStringList(
                { "CREATED", "SIGNED", "BROADCAST", "MEMPOOL", "CONFIRMED", "FINAL", "DROPPED", "REORGED", "FAILED" }));
        for (const QString& word : TxState::words()) {
            const std::optional<TxState::Value> state = TxState::fromWord(word);
            QVERIFY2(state.has_value(), qPrintable(word));
            QCOMPARE(TxState::word(*state), word);
        }
        // fromWord must match exactly: lower or mixed case, a leading space, an empty word and an
        // unknown word all give no value.
        for (const char* notAState : { "final", "Final", " FINAL", "", "PENDING" })
            QVERIFY2(!TxState::fromWord(QString::fromLatin1(notAState)).has_value(), notAState);

        QCOMPARE(LedgerKind::word(LedgerKind::Available), QStringLiteral("AVAILABLE"));
        QCOMPARE(LedgerKind::word(LedgerKind::PendingIn), QStringLiteral("PENDING_IN"));
        QCOMPARE(LedgerKind::word(LedgerKind::PendingOut), QStringLiteral("PENDING_OUT"));
        QCOMPARE(LedgerKind::word(LedgerKind::FeeReserved), QStringLiteral("FEE_RESERVED"));
        QCOMPARE(LedgerKind::asset(), QStringLiteral("SVQ"));
        QCOMPARE(TxDirection::word(TxDirection::In), QStringLiteral("in"));
        QCOMPARE(TxDirection::word(TxDirection::Out), QStringLiteral("out"));
        QCOMPARE(TxDirection::word(TxDirection::Self), QStringLiteral("self"));
        // The depth is pinned here alongside the words, so a change to it fails this test.
        QCOMPARE(TxState::kConfirmationDepth, 10);
    }

    void moves_data()
    {
        QTest::addColumn<QString>("from");
        QTest::addColumn<QStringList>("allowed");
        QTest::newRow("CREATED") << "CREATED" << QStringList { "SIGNED", "FAILED" };
        QTest::newRow("SIGNED") << "SIGNED" << QStringList { "BROADCAST", "FAILED" };
        QTest::newRow("BROADCAST") << "BROADCAST" << QStringList { "MEMPOOL", "CONFIRMED", "DROPPED", "FAILED" };
        QTest::newRow("MEMPOOL") << "MEMPOOL" << QStringList { "CONFIRMED", "DROPPED", "FAILED" };
        QTest::newRow("CONFIRMED") << "CONFIRMED" << QStringList { "FINAL", "REORGED" };
        // FINAL allows no move other than staying where it is.
        QTest::newRow("FINAL") << "FINAL" << QStringList {};
        // The same bytes can be mined after the node let them go.
        QTest::newRow("DROPPED") << "DROPPED" << QStringList { "CONFIRMED", "FAILED" };
        QTest::newRow("REORGED") << "REORGED" << QStringList { "MEMPOOL", "CONFIRMED", "DROPPED", "FAILED" };
        // FAILED can only become REORGED.
        QTest::newRow("FAILED") << "FAILED" << QStringList { "REORGED" };
    }

    // Every pair of states, so that a move added or lost anywhere in the table shows.
    void moves()
    {
        QFETCH(QString, from);
        QFETCH(QStringList, allowed);
        for (const QString& to : TxState::words()) {
            // A state moving to itself is expected to succeed, so each row's own word counts as
            // allowed even though it is not listed.
            const bool expected = to == from || allowed.contains(to);
            QVERIFY2(TxState::canMove(from, to) == expected, qPrintable(from + QStringLiteral(" -> ") + to));
        }
        // Unknown words are refused on either side, and a lower-case target is refused even when
        // it names the same state.
        QVERIFY(!TxState::canMove(from, QStringLiteral("PENDING")));
        QVERIFY(!TxState::canMove(QStringLiteral("PENDING"), from));
        QVERIFY(!TxState::canMove(from, from.toLower()));
    }

    void settled_data()
    {
        QTest::addColumn<QString>("state");
        QTest::addColumn<bool>("settled");
        // Every state gets a row, but only FINAL, DROPPED and FAILED are settled, even though the
        // moves table still lets DROPPED go to CONFIRMED.
        for (const QString& word : TxState::words())
            QTest::newRow(qPrintable(word)) << word
                                            << (word == QLatin1String("FINAL") || word == QLatin1String("DROPPED")
                                                   || word == QLatin1String("FAILED"));
        // Settledness uses exact words, so lower case does not count.
        QTest::newRow("lower case") << "final" << false;
        QTest::newRow("empty") << "" << false;
    }

    void settled()
    {
        QFETCH(QString, state);
        QFETCH(bool, settled);
        QCOMPARE(TxState::isSettled(state), settled);
        // The list and the predicate must agree for every word, including the ones that are not
        // states.
        QCOMPARE(TxState::settledWords().contains(state), settled);
    }
};

SOLVANE_TEST(TestTransactionWords)
#include "TestTransactionWords.moc"
