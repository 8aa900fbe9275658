/*
 * Exercises a scoped savepoint guard on a SQLite connection. Each test row gets a fresh database
 * file with one integer table, runs a scenario that writes rows under one or more guards, and
 * compares the surviving values in ascending order with the expected list. The rows cover a guard
 * left without a commit, nested guards, guards inside an explicit transaction, repeated commits, a
 * guard on a closed connection and a release made by hand behind a guard.
 */
#include "TestRegistry.h"

#include "ledger/SqlSavepoint.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

#include <functional>

namespace {
using Scenario = std::function<void(QSqlDatabase& db)>;

// On a failed INSERT, QVERIFY returns only from this helper, so the calling scenario goes on
// running while QTest records the failure.
void insert(QSqlDatabase& db, int value)
{
    QSqlQuery query(db);
    QVERIFY(query.exec(QStringLiteral("INSERT INTO t (v) VALUES (%1)").arg(value)));
}

// A failed SELECT gives an empty list, the same as an empty table, so a broken connection is read
// as "no rows".
QList<int> rows(QSqlDatabase& db)
{
    QList<int> values;
    QSqlQuery query(db);
    if (query.exec(QStringLiteral("SELECT v FROM t ORDER BY v")))
        while (query.next())
            values.append(query.value(0).toInt());
    return values;
}
} // namespace

// Registers the std::function alias with the meta-type system so that QTest data columns can carry
// scenarios.
Q_DECLARE_METATYPE(Scenario)

class TestSqlSavepoint : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QString m_connection;
    QSqlDatabase m_db;

private Q_SLOTS:
    void init()
    {
        // A new UUID for each test gives every row its own connection name and database file, so
        // no rows or open savepoints carry over from the row before.
        m_connection = QUuid::createUuid().toString();
        m_db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connection);
        m_db.setDatabaseName(m_dir.filePath(m_connection + QStringLiteral(".db")));
        QVERIFY(m_db.open());
        QSqlQuery create(m_db);
        QVERIFY(create.exec(QStringLiteral("CREATE TABLE t (v INTEGER)")));
    }

    void cleanup()
    {
        m_db.close();
        // The handle is dropped before removeDatabase, because Qt warns if a QSqlDatabase still
        // refers to a connection that is being removed.
        m_db = QSqlDatabase();
        QSqlDatabase::removeDatabase(m_connection);
    }

    void scopeKeepsOnlyWhatWasCommitted_data()
    {
        QTest::addColumn<Scenario>("scenario");
        QTest::addColumn<QList<int>>("expected");

        QTest::newRow("committed scope keeps its writes") << Scenario([](QSqlDatabase& db) {
            SqlSavepoint savepoint(db, QStringLiteral("a"));
            insert(db, 1);
            QVERIFY(savepoint.commit());
        }) << QList<int> { 1 };
        QTest::newRow("scope left without commit is undone") << Scenario([](QSqlDatabase& db) {
            SqlSavepoint savepoint(db, QStringLiteral("a"));
            insert(db, 1);
        }) << QList<int> {};
        QTest::newRow("inner undone, outer kept") << Scenario([](QSqlDatabase& db) {
            SqlSavepoint outer(db, QStringLiteral("outer"));
            insert(db, 1);
            {
                SqlSavepoint inner(db, QStringLiteral("inner"));
                insert(db, 2);
            }
            insert(db, 3);
            QVERIFY(outer.commit());
        }) << QList<int> { 1, 3 };
        // The inner commit only folds row 2 into the outer savepoint; the outer guard leaves scope
        // uncommitted, so its undo takes rows 1 and 2 together.
        QTest::newRow("inner committed, outer undone takes it along") << Scenario([](QSqlDatabase& db) {
            SqlSavepoint outer(db, QStringLiteral("outer"));
            insert(db, 1);
            SqlSavepoint inner(db, QStringLiteral("inner"));
            insert(db, 2);
            QVERIFY(inner.commit());
        }) << QList<int> {};
        // With both guards named alike, the inner guard's undo must take only row 2, and the outer
        // commit must keep row 1.
        QTest::newRow("same name nested: each undoes only its own") << Scenario([](QSqlDatabase& db) {
            SqlSavepoint outer(db, QStringLiteral("same"));
            insert(db, 1);
            {
                SqlSavepoint inner(db, QStringLiteral("same"));
                insert(db, 2);
            }
            QVERIFY(outer.commit());
        }) << QList<int> { 1 };
        // The guard's undo must not end the transaction that the test opened, or the db.commit()
        // below would fail.
        QTest::newRow("undone inside an open transaction leaves the transaction's own writes") << Scenario(
            [](QSqlDatabase& db) {
                QVERIFY(db.transaction());
                insert(db, 1);
                {
                    SqlSavepoint savepoint(db, QStringLiteral("a"));
                    insert(db, 2);
                }
                QVERIFY(db.commit());
            }) << QList<int> { 1 };
        QTest::newRow("committed inside a transaction rolled back is gone") << Scenario([](QSqlDatabase& db) {
            QVERIFY(db.transaction());
            {
                SqlSavepoint savepoint(db, QStringLiteral("a"));
                insert(db, 2);
                QVERIFY(savepoint.commit());
            }
            QVERIFY(db.rollback());
        }) << QList<int> {};
        // A repeated commit must still report success and must leave row 1 in place.
        QTest::newRow("second commit changes nothing") << Scenario([](QSqlDatabase& db) {
            SqlSavepoint savepoint(db, QStringLiteral("a"));
            insert(db, 1);
            QVERIFY(savepoint.commit());
            QVERIFY(savepoint.commit());
        }) << QList<int> { 1 };
    }

    void scopeKeepsOnlyWhatWasCommitted()
    {
        QFETCH(Scenario, scenario);
        QFETCH(QList<int>, expected);
        scenario(m_db);
        QCOMPARE(rows(m_db), expected);
        // Nothing is left open behind the guard: a transaction can begin and end on the connection.
        QVERIFY(m_db.transaction());
        QVERIFY(m_db.commit());
    }

    void savepointThatCannotOpenDoesNothing()
    {
        // The guard is built on a closed connection, so it must report that it is not open and
        // must refuse to commit. Reopening then shows that nothing was written.
        m_db.close();
        {
            SqlSavepoint savepoint(m_db, QStringLiteral("a"));
            QVERIFY(!savepoint.isOpen());
            QVERIFY(!savepoint.commit());
        }
        QVERIFY(m_db.open());
        QCOMPARE(rows(m_db), QList<int> {});
    }

    void failedReleaseIsReported()
    {
        {
            SqlSavepoint outer(m_db, QStringLiteral("outer"));
            insert(m_db, 1);
            SqlSavepoint inner(m_db, QStringLiteral("inner"));
            insert(m_db, 2);
            // Releasing the outer one by hand takes the inner one with it, so its own release must fail.
            QSqlQuery release(m_db);
            QVERIFY(release.exec(QStringLiteral("RELEASE outer")));
            QVERIFY(!inner.commit());
            QVERIFY(!inner.errorText().isEmpty());
        }
        // The hand-made release committed both; the guards' own undo finds nothing left to undo.
        QCOMPARE(rows(m_db), (QList<int> { 1, 2 }));
    }
};

SOLVANE_TEST(TestSqlSavepoint)
#include "TestSqlSavepoint.moc"
