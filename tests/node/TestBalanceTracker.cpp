/*
 * Drives BalanceTracker through SolvaneRpcClient, against either a devnet node or a
 * ScriptedHttpServer whose handler answers each JSON-RPC method. A round asks sync.getStatus first
 * and then state.getBalance for each tracked address in list order. Tests wait for settled(): no
 * round polling and no RpcReply child left on the client. initTestCase funds one address with 500
 * on the devnet, and init clears injected faults and the syncing flag before each test. The tests
 * cover parsing, which changes are announced, freshness, address removal, timer polling and the
 * rule that rounds never overlap.
 */
#include "TestRegistry.h"

#include "DevnetProcess.h"
#include "support/LogCapture.h"
#include "support/ScriptedHttpServer.h"

#include "node/BalanceTracker.h"
#include "node/RpcReply.h"
#include "node/SolvaneRpcClient.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>
#include <QTimer>

namespace {
// Upper bound for each wait on a round to settle.
const int kSettleMs = 20000;
// Valid devnet addresses (bech32 over fixed public keys), so the node can fund them.
const QString kAlice = QStringLiteral("slvn1jhlggedepap96t34ez9ea0kwv6lz09qurwm7nm");
const QString kBob = QStringLiteral("slvn1e63gpyfnu0lp6s8g86mgsdxnrr6utmwdvphqpl");
const QString kCarol = QStringLiteral("slvn1zcd9qhgd2mr06f80lqrqusykxm95nz5nrthwwz"); // never funded

// No round is running or about to start, and every reply is gone.
bool settled(const SolvaneRpcClient& client, const BalanceTracker& tracker)
{
    // Replies are children of the client, so finding none means no reply object is left alive.
    return !tracker.isPolling() && client.findChildren<RpcReply*>().isEmpty();
}
} // namespace

class TestBalanceTracker : public QObject
{
    Q_OBJECT

private:
    DevnetProcess m_devnet;

    // Calls a devnet control method and fails the running test if it reports an error.
    void dev(const QString& method, const QJsonObject& args)
    {
        QString error;
        m_devnet.call(method, { args }, &error);
        QVERIFY2(error.isEmpty(), qPrintable(method + QStringLiteral(": ") + error));
    }

private Q_SLOTS:
    void initTestCase()
    {
        // QSignalSpy stores signal arguments as QVariant, so Balance must be a registered meta
        // type.
        qRegisterMetaType<Balance>();
        QVERIFY2(m_devnet.start({ QStringLiteral("--block-interval"), QStringLiteral("0") }),
            qPrintable(m_devnet.errorText()));
        // Alice's 500 is the amount the devnet-backed tests below expect.
        dev(QStringLiteral("dev.fund"), { { QStringLiteral("address"), kAlice }, { QStringLiteral("amount"), "500" } });
    }

    void init()
    {
        QString error;
        // Any error here is ignored; only the syncing reset below must succeed.
        m_devnet.call(QStringLiteral("dev.clearFaults"), {}, &error);
        dev(QStringLiteral("dev.setSyncing"), { { QStringLiteral("value"), false } });
    }

    void answerFormsOfTheNode_data()
    {
        QTest::addColumn<QString>("form");
        QTest::addColumn<bool>("announced");
        // Each form makes the node answer getBalance in that shape; a 0X prefix gives no value.
        QTest::newRow("decimal text") << "decimal" << true;
        QTest::newRow("0x text") << "hex" << true;
        QTest::newRow("number") << "number" << true;
        QTest::newRow("0X text is no value") << "hex_upper" << false;
    }

    void answerFormsOfTheNode()
    {
        QFETCH(QString, form);
        QFETCH(bool, announced);
        dev(QStringLiteral("dev.setAnswerForm"), { { QStringLiteral("balance"), form } });
        SolvaneRpcClient client;
        client.setEndpoint(m_devnet.url());
        BalanceTracker tracker(&client);
        QSignalSpy updates(&tracker, &BalanceTracker::balanceUpdated);
        tracker.startTracking({ kAlice });
        QTRY_VERIFY_WITH_TIMEOUT(settled(client, tracker), kSettleMs);
        // An unreadable answer leaves the amount at 0 and emits no update.
        QCOMPARE(updates.count(), announced ? 1 : 0);
        QCOMPARE(tracker.getBalance(kAlice).amount, announced ? quint64(500) : quint64(0));
        QCOMPARE(tracker.getBalance(kAlice).address, kAlice);
        if (announced) {
            QCOMPARE(updates.at(0).at(0).toString(), kAlice);
            QCOMPARE(updates.at(0).at(1).value<Balance>().amount, quint64(500));
        }
        // Restores the decimal form for the tests that follow.
        dev(QStringLiteral("dev.setAnswerForm"), { { QStringLiteral("balance"), QStringLiteral("decimal") } });
    }

    void balanceAnswers_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("announced");
        QTest::addColumn<quint64>("amount");
        QTest::addColumn<QString>("errorSignal");
        QTest::addColumn<QString>("logged");
        // Wraps a raw JSON value as the result of a JSON-RPC reply, so each row tests one shape of
        // result.
        const auto result
            = [](const QByteArray& value) { return R"({"jsonrpc":"2.0","id":1,"result":)" + value + "}"; };
        // 0x1f4 is 500. Decimal text may carry blanks around it.
        QTest::newRow("hex") << result(R"("0x1f4")") << true << quint64(500) << QString() << QString();
        QTest::newRow("decimal with blanks")
            << result(R"("  1234 ")") << true << quint64(1234) << QString() << QString();
        QTest::newRow("capital X") << result(R"("0X1F4")") << false << quint64(0) << QString() << QString();
        QTest::newRow("number with .0") << result("500.0") << true << quint64(500) << QString() << QString();
        QTest::newRow("fraction dropped") << result("500.9") << true << quint64(500) << QString() << QString();
        // A first reading of 0 equals the starting amount, so no update is emitted.
        QTest::newRow("first zero is no change") << result(R"("0")") << false << quint64(0) << QString() << QString();
        // 2^64 − 1 is the largest quint64. 2^64 is rejected, as text or as a number.
        QTest::newRow("largest amount") << result(R"("18446744073709551615")") << true
                                        << quint64(18446744073709551615ULL) << QString() << QString();
        QTest::newRow("one past the largest")
            << result(R"("18446744073709551616")") << false << quint64(0) << QString() << QString();
        // Numbers as exact as text: past 2^53 a double would lose the last units.
        QTest::newRow("number past 2^53")
            << result("9007199254740993") << true << quint64(9007199254740993ULL) << QString() << QString();
        QTest::newRow("number 2^63 - 1") << result("9223372036854775807") << true << quint64(9223372036854775807ULL)
                                         << QString() << QString();
        QTest::newRow("largest amount as a number")
            << result("18446744073709551615") << true << quint64(18446744073709551615ULL) << QString() << QString();
        QTest::newRow("number one past the largest")
            << result("18446744073709551616") << false << quint64(0) << QString() << QString();
        // Signs, exponents, empty or repeated prefixes, words, booleans and null are all rejected
        // and leave the amount at 0.
        QTest::newRow("negative text") << result(R"("-5")") << false << quint64(0) << QString() << QString();
        QTest::newRow("signed text") << result(R"("+5")") << false << quint64(0) << QString() << QString();
        QTest::newRow("negative number") << result("-5") << false << quint64(0) << QString() << QString();
        QTest::newRow("huge number") << result("1e30") << false << quint64(0) << QString() << QString();
        QTest::newRow("bare prefix") << result(R"("0x")") << false << quint64(0) << QString() << QString();
        QTest::newRow("double prefix") << result(R"("0x0x10")") << false << quint64(0) << QString() << QString();
        QTest::newRow("words") << result(R"("abc")") << false << quint64(0) << QString() << QString();
        QTest::newRow("bool") << result("true") << false << quint64(0) << QString() << QString();
        QTest::newRow("null") << result("null") << false << quint64(0) << QString() << QString();
        // An RPC error reaches the error signal with its message and is also logged.
        QTest::newRow("rpc error") << QByteArray(R"({"jsonrpc":"2.0","id":1,"error":{"code":-32000,"message":"bad"}})")
                                   << false << quint64(0) << "bad"
                                   << "RPC error:";
        // A body that is not an object is only logged.
        QTest::newRow("array body") << QByteArray("[1]") << false << quint64(0) << QString()
                                    << "Invalid balance response for";
        // A body of "500" is a sentinel that the handler turns into an HTTP 500 status.
        QTest::newRow("server failure")
            << QByteArray("500") << false << quint64(0)
            << "Failed to fetch balance: Hosted RPC unavailable (HTTP 500 Internal Server Error)."
            << "Balance fetch error for";
    }

    void balanceAnswers()
    {
        QFETCH(QByteArray, body);
        QFETCH(bool, announced);
        QFETCH(quint64, amount);
        QFETCH(QString, errorSignal);
        QFETCH(QString, logged);
        ScriptedHttpServer server;
        QVERIFY(server.listen());
        server.setHandler([body](const ScriptedHttpServer::Request& request) {
            // The status is answered as not syncing, so each round goes on to the balance.
            if (request.method() == QLatin1String("sync.getStatus"))
                return ScriptedHttpServer::result(false);
            if (body == "500")
                return ScriptedHttpServer::status("HTTP/1.1 500 Internal Server Error");
            return ScriptedHttpServer::body(body);
        });
        SolvaneRpcClient client;
        // The retry policy is zeroed here, and the row then expects a single getBalance request.
        client.setRetryPolicy(0, 0);
        client.setEndpoint(server.url());
        BalanceTracker tracker(&client);
        QSignalSpy updates(&tracker, &BalanceTracker::balanceUpdated);
        QSignalSpy errors(&tracker, &BalanceTracker::error);
        {
            // The log capture is scoped to the first round, so only that round's messages are
            // searched.
            LogCapture log;
            tracker.startTracking({ kAlice });
            QTRY_VERIFY_WITH_TIMEOUT(settled(client, tracker), kSettleMs);
            if (!logged.isEmpty())
                QVERIFY2(log.contains(logged), qPrintable(log.messages().join(QLatin1Char('\n'))));
        }
        QCOMPARE(server.requestsFor(QStringLiteral("state.getBalance")).size(), 1);
        // The balance is asked for the address at "latest".
        QCOMPARE(server.requestsFor(QStringLiteral("state.getBalance"))[0].json().value(QStringLiteral("params")),
            QJsonValue(QJsonArray { kAlice, QStringLiteral("latest") }));
        QCOMPARE(updates.count(), announced ? 1 : 0);
        QCOMPARE(tracker.getBalance(kAlice).amount, amount);
        QCOMPARE(errors.count(), errorSignal.isEmpty() ? 0 : 1);
        if (!errorSignal.isEmpty())
            QCOMPARE(errors.at(0).at(0).toString(), errorSignal);
    }

    // Whether a balance was ever read, and whether the latest exchange brought one, whatever its amount: the
    // screens show no figure for the first and mark the second as the last known.
    void freshnessFollowsTheExchanges()
    {
        // Starts as the HTTP 500 sentinel, so the first round fails before any answer. Any other
        // value is spliced into the reply envelope.
        QByteArray answer = "500";
        ScriptedHttpServer server;
        QVERIFY(server.listen());
        server.setHandler([&answer](const ScriptedHttpServer::Request& request) {
            if (request.method() == QLatin1String("sync.getStatus"))
                return ScriptedHttpServer::result(false);
            if (answer == "500")
                return ScriptedHttpServer::status("HTTP/1.1 500 Internal Server Error");
            return ScriptedHttpServer::body(R"({"jsonrpc":"2.0","id":1,)" + answer + "}");
        });
        SolvaneRpcClient client;
        client.setRetryPolicy(0, 0);
        client.setEndpoint(server.url());
        BalanceTracker tracker(&client);
        QSignalSpy updates(&tracker, &BalanceTracker::balanceUpdated);
        QSignalSpy freshness(&tracker, &BalanceTracker::balanceFreshnessChanged);
        // Sets the next answer, asks for a round and returns Alice's freshness once the round
        // settles.
        const auto poll = [&](const QByteArray& next) {
            answer = next;
            tracker.refresh();
            if (!QTest::qWaitFor([&] { return settled(client, tracker); }, kSettleMs))
                qWarning() << "the poll did not settle";
            return tracker.getBalance(kAlice).freshness;
        };
        QCOMPARE(tracker.getBalance(kAlice).freshness, Balance::Freshness::Unknown);
        tracker.startTracking({ kAlice });
        QTRY_VERIFY_WITH_TIMEOUT(settled(client, tracker), kSettleMs);
        // Failures before any answer leave the balance unknown, and say nothing new.
        QCOMPARE(tracker.getBalance(kAlice).freshness, Balance::Freshness::Unknown);
        QCOMPARE(poll(R"("error":{"code":-32000,"message":"busy"})"), Balance::Freshness::Unknown);
        QCOMPARE(freshness.count(), 0);

        // A first 0 changes no amount, but the balance is known from now on.
        QCOMPARE(poll(R"("result":"0")"), Balance::Freshness::Current);
        QCOMPARE(updates.count(), 0);
        QCOMPARE(freshness.count(), 1);
        QCOMPARE(freshness.at(0).at(1).value<Balance>().freshness, Balance::Freshness::Current);

        // An HTTP failure after a known answer marks the balance LastKnown. An unreadable answer
        // then keeps it there without a new freshness signal.
        QCOMPARE(poll("500"), Balance::Freshness::LastKnown);
        QCOMPARE(poll(R"("result":"0X1")"), Balance::Freshness::LastKnown);
        QCOMPARE(freshness.count(), 2);
        // A new amount is announced through balanceUpdated carrying Current, with no separate
        // freshness signal.
        QCOMPARE(poll(R"("result":"7")"), Balance::Freshness::Current);
        QCOMPARE(updates.count(), 1);
        QCOMPARE(updates.at(0).at(1).value<Balance>().freshness, Balance::Freshness::Current);
        QCOMPARE(freshness.count(), 2); // the new amount was news enough
        // A later failure keeps the amount at 7 but marks it LastKnown.
        QCOMPARE(poll(R"("error":{"code":-32000,"message":"busy"})"), Balance::Freshness::LastKnown);
        QCOMPARE(tracker.getBalance(kAlice).amount, quint64(7));
    }

    void unchangedAmountIsNotAnnouncedAgain()
    {
        SolvaneRpcClient client;
        client.setEndpoint(m_devnet.url());
        BalanceTracker tracker(&client);
        QSignalSpy updates(&tracker, &BalanceTracker::balanceUpdated);
        // Alice's 500 gives the one update. The refresh with the same amounts gives none.
        tracker.startTracking({ kAlice, kBob });
        QTRY_VERIFY_WITH_TIMEOUT(settled(client, tracker), kSettleMs);
        tracker.refresh();
        QTRY_VERIFY_WITH_TIMEOUT(settled(client, tracker), kSettleMs);
        QCOMPARE(updates.count(), 1); // Bob's first 0 is no change either

        // Funding Bob with 7 makes the next refresh report his change.
        dev(QStringLiteral("dev.fund"), { { QStringLiteral("address"), kBob }, { QStringLiteral("amount"), "7" } });
        tracker.refresh();
        QTRY_COMPARE_WITH_TIMEOUT(updates.count(), 2, kSettleMs);
        QCOMPARE(updates.at(1).at(0).toString(), kBob);
        QCOMPARE(tracker.getBalances().value(kBob).amount, quint64(7));
        // Both tracked addresses stay in the map.
        QCOMPARE(tracker.getBalances().size(), 2);
    }

    void syncStatusAnswers_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<bool>("syncing");
        // true and any object mean syncing; false, null, 0 and text do not.
        QTest::newRow("true") << QByteArray("true") << true;
        QTest::newRow("empty object") << QByteArray("{}") << true;
        QTest::newRow("progress object") << QByteArray(R"({"current":5,"highest":9})") << true;
        QTest::newRow("false") << QByteArray("false") << false;
        QTest::newRow("null") << QByteArray("null") << false;
        QTest::newRow("zero") << QByteArray("0") << false;
        QTest::newRow("text") << QByteArray(R"("yes")") << false;
    }

    void syncStatusAnswers()
    {
        QFETCH(QByteArray, value);
        QFETCH(bool, syncing);
        // Wrapping the value in brackets lets each row's JSON, scalars included, be parsed as an
        // array element.
        dev(QStringLiteral("dev.setSyncing"),
            { { QStringLiteral("value"), QJsonDocument::fromJson("[" + value + "]").array().at(0) } });
        SolvaneRpcClient client;
        client.setEndpoint(m_devnet.url());
        BalanceTracker tracker(&client);
        QSignalSpy changes(&tracker, &BalanceTracker::syncStatusChanged);
        QSignalSpy updates(&tracker, &BalanceTracker::balanceUpdated);
        // Carol was never funded, so her 0 brings no balance update and only the sync flag can
        // change.
        tracker.startTracking({ kCarol });
        QTRY_VERIFY_WITH_TIMEOUT(settled(client, tracker), kSettleMs);
        QCOMPARE(tracker.isSyncing(), syncing);
        // The flag starts false, so only a syncing answer is a change.
        QCOMPARE(changes.count(), syncing ? 1 : 0);
        QCOMPARE(tracker.getBalance(kCarol).syncing, syncing);
        QCOMPARE(updates.count(), 0); // the flag alone is announced only through syncStatusChanged
    }

    void syncFailureIsOnlyLogged()
    {
        // The next three status requests fail at the HTTP level.
        dev(QStringLiteral("dev.injectFault"),
            { { QStringLiteral("method"), QStringLiteral("sync.getStatus") }, { QStringLiteral("kind"), "http" },
                { QStringLiteral("count"), 3 } });
        SolvaneRpcClient client;
        client.setEndpoint(m_devnet.url());
        client.setRetryPolicy(2, 10);
        BalanceTracker tracker(&client);
        QSignalSpy errors(&tracker, &BalanceTracker::error);
        LogCapture log;
        tracker.startTracking({ kAlice });
        QTRY_VERIFY_WITH_TIMEOUT(settled(client, tracker), kSettleMs);
        QVERIFY(log.contains(QStringLiteral("Sync status fetch error:")));
        QCOMPARE(errors.count(), 0);
        // The balance is still read although the status fetch failed.
        QCOMPARE(tracker.getBalance(kAlice).amount, quint64(500));
    }

    void removedAddressesLeaveTheMap()
    {
        // Every balance answer waits, so Bob's answer arrives after he has left the list.
        dev(QStringLiteral("dev.injectFault"),
            { { QStringLiteral("method"), QStringLiteral("state.getBalance") }, { QStringLiteral("kind"), "delay" },
                { QStringLiteral("ms"), 300 }, { QStringLiteral("count"), 10 } });
        // Bob gets 1, so a reply for him would be a change worth announcing.
        dev(QStringLiteral("dev.fund"), { { QStringLiteral("address"), kBob }, { QStringLiteral("amount"), "1" } });
        SolvaneRpcClient client;
        client.setEndpoint(m_devnet.url());
        BalanceTracker tracker(&client);
        QSignalSpy updates(&tracker, &BalanceTracker::balanceUpdated);
        tracker.startTracking({ kAlice, kBob });
        // Both addresses are in the map at once, before any answer has come.
        QCOMPARE(tracker.getBalances().size(), 2);
        // The first round must be out, or the two lists make one round that never asks about Bob.
        QTRY_VERIFY_WITH_TIMEOUT(!client.findChildren<RpcReply*>().isEmpty(), kSettleMs);
        // Dropping Bob removes him from the map at once.
        tracker.startTracking({ kAlice });
        QCOMPARE(tracker.getBalances().keys(), QList<QString> { kAlice });
        QTRY_VERIFY_WITH_TIMEOUT(settled(client, tracker), kSettleMs);
        QCOMPARE(tracker.getBalances().keys(), QList<QString> { kAlice });
        // His late answer added no update.
        for (const QList<QVariant>& update : updates)
            QCOMPARE(update.at(0).toString(), kAlice);

        // An untracked address gives a default Balance: empty address, amount 0, symbol SVQ, not
        // syncing.
        const Balance untracked = tracker.getBalance(kBob);
        QCOMPARE(untracked.address, QString());
        QCOMPARE(untracked.amount, quint64(0));
        QCOMPARE(untracked.symbol, QStringLiteral("SVQ"));
        QCOMPARE(untracked.syncing, false);
    }

    void pollingFollowsTheTimer()
    {
        ScriptedHttpServer server;
        QVERIFY(server.listen());
        server.setHandler([](const ScriptedHttpServer::Request&) { return ScriptedHttpServer::result(false); });
        SolvaneRpcClient client;
        client.setEndpoint(server.url());
        BalanceTracker tracker(&client);
        // 5000 ms is the interval before any is set.
        QCOMPARE(tracker.pollingInterval(), 5000);

        tracker.refresh(); // idle: nothing is sent
        QVERIFY(settled(client, tracker));
        tracker.setPollingInterval(100);
        tracker.startTracking({ kAlice, kBob });
        // Three status requests at a 100 ms interval show that the timer keeps polling.
        QTRY_VERIFY_WITH_TIMEOUT(server.requestsFor(QStringLiteral("sync.getStatus")).size() >= 3, kSettleMs);
        // Each tick asks for the sync status first, then each address in list order.
        const QList<ScriptedHttpServer::Request> requests = server.requests();
        QCOMPARE(requests[0].method(), QStringLiteral("sync.getStatus"));
        QCOMPARE(requests[1].json().value(QStringLiteral("params")).toArray().at(0).toString(), kAlice);
        QCOMPARE(requests[2].json().value(QStringLiteral("params")).toArray().at(0).toString(), kBob);

        tracker.stopTracking();
        QVERIFY(!tracker.isTracking());
        tracker.refresh();
        QTRY_VERIFY_WITH_TIMEOUT(settled(client, tracker), kSettleMs);
        const int sent = server.requests().size();
        tracker.setPollingInterval(15000);
        // startTracking polls at once and then waits for the timer.
        tracker.startTracking({ kAlice });
        QCOMPARE(tracker.pollingInterval(), 15000);
        QTRY_VERIFY_WITH_TIMEOUT(settled(client, tracker), kSettleMs);
        // The status request plus Alice's balance request.
        QCOMPARE(server.requests().size(), sent + 2); // the immediate poll only; the next tick is 15 s away
        QCOMPARE(tracker.getBalances().size(), 1);
    }

    // The node answers the first poll late, after a second poll was asked for: the second's answer must be
    // the one that stays, and no second request may go out while the first is unanswered.
    void lateAnswerNeverOverwritesANewerOne()
    {
        ScriptedHttpServer server;
        QVERIFY(server.listen());
        // Counts balance requests. The first answers 100 and is held until releaseHeld; later ones
        // answer 200 at once.
        int balanceRequests = 0;
        server.setHandler([&balanceRequests](const ScriptedHttpServer::Request& request) {
            if (request.method() != QLatin1String("state.getBalance"))
                return ScriptedHttpServer::result(false);
            ++balanceRequests;
            ScriptedHttpServer::Response response
                = ScriptedHttpServer::result(balanceRequests == 1 ? QStringLiteral("100") : QStringLiteral("200"));
            response.held = balanceRequests == 1;
            return response;
        });
        SolvaneRpcClient client;
        client.setEndpoint(server.url());
        BalanceTracker tracker(&client);
        QSignalSpy updates(&tracker, &BalanceTracker::balanceUpdated);
        tracker.startTracking({ kAlice });
        // The first round's status is answered and gone; its balance is held.
        QTRY_VERIFY_WITH_TIMEOUT(
            server.answeredCount() == 1 && balanceRequests == 1 && client.findChildren<RpcReply*>().size() == 1,
            kSettleMs);
        // A refresh asked for while the first balance is still held.
        tracker.refresh();
        // The refresh's round is asked for two turns of the event loop later; these two turns end after it.
        bool turned = false;
        QTimer::singleShot(0, this, [&] { QTimer::singleShot(0, this, [&] { turned = true; }); });
        QTRY_VERIFY_WITH_TIMEOUT(turned, kSettleMs);
        // Still one reply and two requests, so the refresh's round has not been sent.
        QCOMPARE(client.findChildren<RpcReply*>().size(), 1);
        QCOMPARE(server.requests().size(), 2);
        server.releaseHeld();
        QTRY_VERIFY_WITH_TIMEOUT(settled(client, tracker), kSettleMs);
        // The refresh's round went out once the held answer came.
        QCOMPARE(balanceRequests, 2);
        QCOMPARE(updates.size(), 2);
        QCOMPARE(updates.at(0).at(1).value<Balance>().amount, quint64(100));
        // The held 100 was announced first, and then 200 replaced it.
        QCOMPARE(updates.at(1).at(1).value<Balance>().amount, quint64(200));
        QCOMPARE(tracker.getBalance(kAlice).amount, quint64(200));
    }

    // Timer ticks that come while a round is unanswered are skipped: requests never overlap, and asks
    // made in one turn of the event loop make a single round.
    void roundsNeverOverlap()
    {
        ScriptedHttpServer server;
        QVERIFY(server.listen());
        // A round is three requests (the status and two balances, in any order). For each request, the
        // requests of earlier rounds that were still unanswered when it came.
        const int kRound = 3;
        QList<int> unansweredBefore;
        server.setHandler([&server, &unansweredBefore](const ScriptedHttpServer::Request& request) {
            // Requests in earlier complete rounds, counting the current request in requests(). For
            // the fourth request this is (4 − 1) / 3 × 3 = 3.
            const int earlier = (server.requests().size() - 1) / kRound * kRound;
            // Whatever of those is still unanswered would overlap with this request; the count is
            // clamped at 0.
            unansweredBefore << qMax(0, earlier - server.answeredCount());
            ScriptedHttpServer::Response response = ScriptedHttpServer::result(
                request.method() == QLatin1String("state.getBalance") ? QJsonValue(QStringLiteral("5"))
                                                                      : QJsonValue(false));
            // Each answer waits 250 ms, far longer than the 40 ms interval, so ticks arrive during
            // rounds.
            response.delayMs = 250;
            return response;
        });
        SolvaneRpcClient client;
        client.setEndpoint(server.url());
        BalanceTracker tracker(&client);
        tracker.setPollingInterval(40);
        // Three asks in one turn of the event loop must make a single round.
        tracker.startTracking({ kAlice, kBob });
        tracker.refresh();
        tracker.startTracking({ kAlice, kBob });
        // Nothing goes out before the event loop turns: a window being built waits for nothing.
        QVERIFY(client.findChildren<RpcReply*>().isEmpty());
        QVERIFY(tracker.isPolling());
        // Waits for at least three rounds.
        QTRY_VERIFY_WITH_TIMEOUT(server.requestsFor(QStringLiteral("sync.getStatus")).size() >= 3, kSettleMs);
        tracker.stopTracking();
        QTRY_VERIFY_WITH_TIMEOUT(settled(client, tracker), kSettleMs);
        const QList<ScriptedHttpServer::Request> syncs = server.requestsFor(QStringLiteral("sync.getStatus"));
        const QList<ScriptedHttpServer::Request> balances = server.requestsFor(QStringLiteral("state.getBalance"));
        // Each round asked about both addresses.
        QCOMPARE(balances.size(), 2 * syncs.size());
        // Each round goes out only once the round before has been answered.
        QCOMPARE(unansweredBefore, QList<int>(server.requests().size(), 0));
    }

    void noClientSendsNothing()
    {
        // With no client, tracking and refresh send nothing, yet the address is registered with an
        // amount of 0.
        BalanceTracker tracker(nullptr);
        tracker.startTracking({ kAlice });
        tracker.refresh();
        QCOMPARE(tracker.getBalance(kAlice).address, kAlice);
        QCOMPARE(tracker.getBalance(kAlice).amount, quint64(0));
    }
};

SOLVANE_TEST(TestBalanceTracker)
#include "TestBalanceTracker.moc"
