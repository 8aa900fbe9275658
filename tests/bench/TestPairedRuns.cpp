#include "TestRegistry.h"

#include "PairedRuns.h"

#include <QTest>

// The benches' pairing: which side runs first in each pair, and the verdict printed from the pairs.
class TestPairedRuns : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Whatever the first run of a pair pays falls on each side in turn, and each pair's figures stay together.
    void sidesTakeTurnsGoingFirst()
    {
        QByteArray order;
        int walletRuns = 0;
        int anchorRuns = 0;
        const PairedRuns::Result result = PairedRuns::run(
            5,
            [&] {
                order += 'w';
                return 10.0 + walletRuns++;
            },
            [&] {
                order += 'a';
                return 1.0 + anchorRuns++;
            });
        QCOMPARE(order,
            QByteArray("wa"
                       "aw"
                       "wa"
                       "aw"
                       "wa"));
        QCOMPARE(result.wallet, QList<double>({ 10, 11, 12, 13, 14 }));
        QCOMPARE(result.anchor, QList<double>({ 1, 2, 3, 4, 5 }));
        QCOMPARE(result.ratios, QList<double>({ 10.0, 11.0 / 2, 12.0 / 3, 13.0 / 4, 14.0 / 5 }));
        QVERIFY(result.ok);
    }

    void verdict_data()
    {
        QTest::addColumn<QList<double>>("wallet");
        QTest::addColumn<QList<double>>("anchor");
        QTest::addColumn<int>("verdict");
        const int met = int(PairedRuns::Verdict::Met);
        const int missed = int(PairedRuns::Verdict::Missed);
        const int none = int(PairedRuns::Verdict::None);
        // The goal is 1.5x.
        QTest::newRow("under the goal") << QList<double> { 1, 1.4, 3 } << QList<double> { 1, 1, 1 } << met;
        QTest::newRow("at the goal") << QList<double> { 1.5, 3 } << QList<double> { 1, 2 } << met;
        QTest::newRow("over the goal") << QList<double> { 2, 2, 1 } << QList<double> { 1, 1, 1 } << missed;
        QTest::newRow("no pairs") << QList<double> {} << QList<double> {} << missed;
        QTest::newRow("every anchor at 0") << QList<double> { 5, 5 } << QList<double> { 0, 0 } << none;
        QTest::newRow("one anchor at 0, the rest over the goal")
            << QList<double> { 5, 5, 5 } << QList<double> { 1, 0, 1 } << none;
        QTest::newRow("one anchor at 0, the rest under the goal")
            << QList<double> { 1, 1, 1 } << QList<double> { 1, 0, 1 } << none;
    }

    // An anchor too short to measure gives no ratio, and so no verdict: not a goal met by a ratio of 0.
    void verdict()
    {
        QFETCH(QList<double>, wallet);
        QFETCH(QList<double>, anchor);
        QFETCH(int, verdict);
        const PairedRuns::Result paired = PairedRuns::fromPairs(wallet, anchor);
        QCOMPARE(int(PairedRuns::verdict(paired, 1.5)), verdict);
        QCOMPARE(PairedRuns::met(paired, 1.5), verdict == int(PairedRuns::Verdict::Met));
        QCOMPARE(paired.ratios.size() + paired.zeroAnchors, wallet.size());
        for (const double ratio : paired.ratios)
            QVERIFY(ratio > 0);

        // Measured the same by run(), the same verdict.
        qsizetype next = 0;
        qsizetype nextAnchor = 0;
        const PairedRuns::Result run = PairedRuns::run(
            int(wallet.size()), [&] { return wallet.at(next++); }, [&] { return anchor.at(nextAnchor++); });
        QCOMPARE(int(PairedRuns::verdict(run, 1.5)), verdict);
    }

    // A run that did not do its work leaves its pair out and turns a verdict met into missed.
    void failedRunIsNeverMet()
    {
        int pair = 0;
        const PairedRuns::Result result = PairedRuns::run(
            3, [&] { return pair++ == 1 ? -1.0 : 1.0; }, [] { return 1.0; });
        QVERIFY(!result.ok);
        QCOMPARE(result.ratios.size(), 2);
        QCOMPARE(PairedRuns::verdict(result, 1.5), PairedRuns::Verdict::Missed);
    }
};

SOLVANE_TEST(TestPairedRuns)
#include "TestPairedRuns.moc"
