/*
 * Checks, as Qt data-driven tests, the window-free helpers behind the transaction history screen.
 * HistoryQuery turns filter fields into an isFiltered answer and a JSON request object.
 * HistoryRows turns a history item into eight table cells, one CSV line, a CSV file or an indented
 * JSON export. Each case fills a query or parses JSON through the local helpers, calls one
 * function and compares the exact text or object it returns. No state is shared between cases.
 */
#include "TestRegistry.h"

#include "ui/transactions/HistoryQuery.h"
#include "ui/transactions/HistoryRows.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

// The history screen's rules without a window: the request its filters make, the cells an item gives and
// the lines of the two export files.
namespace {
// JSON written with single quotes, so that the cases read without escapes.
QByteArray q(const char* text)
{
    // Every single quote becomes a double quote, so no case can carry an apostrophe as data.
    return QByteArray(text).replace('\'', '"');
}

// Wrapping the text in brackets lets a bare string, number or null be parsed the same way as an
// object; the first array element is then that value, so "null" yields a null QJsonValue.
QJsonValue value(const QByteArray& json)
{
    return QJsonDocument::fromJson("[" + json + "]").array().first();
}

// The line expected when an entry gives no cell text: eight quoted empty fields, one per header
// column, ending in a newline.
const QByteArray kEmptyLine = "\"\",\"\",\"\",\"\",\"\",\"\",\"\",\"\"\n";
} // namespace

class TestHistoryRows : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Joining each label and value with a slash lets one list comparison report any changed label,
    // value or position in either drop-down.
    void filterChoices()
    {
        QStringList directions;
        for (const HistoryQuery::Choice& c : HistoryQuery::directionChoices())
            directions << c.first + QLatin1Char('/') + c.second;
        QCOMPARE(directions, QStringList({ "All/all", "Incoming/incoming", "Outgoing/outgoing", "Self/self" }));
        QStringList statuses;
        for (const HistoryQuery::Choice& c : HistoryQuery::statusChoices())
            statuses << c.first + QLatin1Char('/') + c.second;
        // The words the Status column carries.
        QCOMPARE(statuses,
            QStringList({ "All/all", "MEMPOOL/MEMPOOL", "CONFIRMED/CONFIRMED", "FINAL/FINAL", "DROPPED/DROPPED",
                "FAILED/FAILED" }));
    }

    // Each row sets one field of a default HistoryQuery and says whether that field alone makes
    // isFiltered true. A search of only blanks is not a filter, so the search is trimmed before
    // the test, while useDateRange counts on its own with default dates.
    void narrowedByFilters_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("value");
        QTest::addColumn<bool>("filtered");
        // The default-built query is the unfiltered baseline that the other rows differ from.
        QTest::newRow("as built") << ""
                                  << "" << false;
        QTest::newRow("search of blanks") << "search"
                                          << "   " << false;
        QTest::newRow("a wallet") << "wallet"
                                  << "w-main" << true;
        QTest::newRow("a direction") << "direction"
                                     << "incoming" << true;
        QTest::newRow("a status") << "status"
                                  << "FINAL" << true;
        QTest::newRow("a search") << "search"
                                  << " 0xab " << true;
        // The value column is unused for this row: switching on useDateRange is the whole filter.
        QTest::newRow("a date range") << "dates"
                                      << "" << true;
    }

    void narrowedByFilters()
    {
        QFETCH(QString, field);
        QFETCH(QString, value);
        QFETCH(bool, filtered);
        HistoryQuery query;
        // A field name matching no branch, like the empty one of the first row, leaves the query
        // at its defaults.
        if (field == QLatin1String("wallet"))
            query.walletId = value;
        else if (field == QLatin1String("direction"))
            query.direction = value;
        else if (field == QLatin1String("status"))
            query.status = value;
        else if (field == QLatin1String("search"))
            query.search = value;
        else if (field == QLatin1String("dates"))
            query.useDateRange = true;
        QCOMPARE(query.isFiltered(), filtered);
    }

    // A 16-character text is shown whole; longer text keeps its first 10 and last 6 characters
    // around three dots. For the 66-character hash that is "0x" plus eight a's, the dots, then
    // "bcdef1".
    void shortenedCells_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("shown");
        QTest::newRow("16 characters stay whole") << "0x0123456789abcd"
                                                  << "0x0123456789abcd";
        QTest::newRow("a hash") << "0x" + QString(58, QLatin1Char('a')) + "bcdef1"
                                << "0xaaaaaaaa...bcdef1";
        QTest::newRow("an address") << "slvn1hjvxpz5552zata2ywwc8dgju2rpqqzsrhetl3x"
                                    << "slvn1hjvxp...hetl3x";
    }

    void shortenedCells()
    {
        QFETCH(QString, text);
        QFETCH(QString, shown);
        QCOMPARE(HistoryRows::shortened(text), shown);
    }

    // Every row sets every query field, so the request is fully determined. Rows show wallet_id
    // sent only for a chosen wallet, direction and status passed through as given (pending, which
    // the status choices do not offer, and SUCCESS with its case), search trimmed of spaces and
    // tabs, and start_time and end_time only with useDateRange.
    void request_data()
    {
        QTest::addColumn<QString>("walletId");
        QTest::addColumn<QString>("direction");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("search");
        QTest::addColumn<bool>("useDateRange");
        QTest::addColumn<QDate>("start");
        QTest::addColumn<QDate>("end");
        QTest::addColumn<QByteArray>("expected"); // compact JSON, keys in sorted order

        // One fixed day serves as both ends; with useDateRange false it must not appear in the
        // request.
        const QDate day(2026, 3, 9);
        QTest::newRow("all wallets send no wallet_id")
            << ""
            << "all"
            << "all"
            << "" << false << day << day << q("{'direction':'all','search':'','status':'all'}");
        QTest::newRow("an account sends its id")
            << "w-main"
            << "all"
            << "all"
            << "" << false << day << day << q("{'direction':'all','search':'','status':'all','wallet_id':'w-main'}");
        QTest::newRow("outgoing") << ""
                                  << "outgoing"
                                  << "all"
                                  << "" << false << day << day
                                  << q("{'direction':'outgoing','search':'','status':'all'}");
        QTest::newRow("pending") << ""
                                 << "all"
                                 << "pending"
                                 << "" << false << day << day
                                 << q("{'direction':'all','search':'','status':'pending'}");
        QTest::newRow("SUCCESS keeps its case")
            << ""
            << "self"
            << "SUCCESS"
            << "" << false << day << day << q("{'direction':'self','search':'','status':'SUCCESS'}");
        QTest::newRow("search trimmed") << ""
                                        << "all"
                                        << "all"
                                        << "  0xAbC \t" << false << day << day
                                        << q("{'direction':'all','search':'0xAbC','status':'all'}");
        QTest::newRow("spaces only") << ""
                                     << "all"
                                     << "all"
                                     << "   " << false << day << day
                                     << q("{'direction':'all','search':'','status':'all'}");
        // A single day runs from 00:00:00 to 23:59:59 in UTC, each written with a Z suffix.
        QTest::newRow("one UTC day") << ""
                                     << "all"
                                     << "all"
                                     << "" << true << day << day
                                     << q("{'direction':'all','end_time':'2026-03-09T23:59:59Z','search':'',"
                                          "'start_time':'2026-03-09T00:00:00Z','status':'all'}");
        // Reversed dates are neither swapped nor rejected: start_time comes from startDate and
        // end_time from endDate as given.
        QTest::newRow("start after end sent unchanged")
            << ""
            << "incoming"
            << "FAILED"
            << "x" << true << QDate(2026, 12, 31) << QDate(2026, 1, 1)
            << q("{'direction':'incoming','end_time':'2026-01-01T23:59:59Z','search':'x',"
                 "'start_time':'2026-12-31T00:00:00Z','status':'FAILED'}");
    }

    void request()
    {
        QFETCH(QString, walletId);
        QFETCH(QString, direction);
        QFETCH(QString, status);
        QFETCH(QString, search);
        QFETCH(bool, useDateRange);
        QFETCH(QDate, start);
        QFETCH(QDate, end);
        QFETCH(QByteArray, expected);

        HistoryQuery query;
        query.walletId = walletId;
        query.direction = direction;
        query.status = status;
        query.search = search;
        query.useDateRange = useDateRange;
        query.startDate = start;
        query.endDate = end;
        // Serialising to compact JSON checks key order, quoting and the absence of optional keys
        // in one comparison.
        QCOMPARE(QJsonDocument(query.toRequest()).toJson(QJsonDocument::Compact), expected);
    }

    // Cells follow the header order time, hash, direction, amount, fee, status, block_height,
    // counterparty. Strings are copied as they are. amount, fee and block_height also print
    // numbers in plain decimal and other non-null values as text or compact JSON, while the other
    // five columns give an empty cell for anything that is not a string. Missing keys and null
    // give empty cells.
    void cells_data()
    {
        QTest::addColumn<QByteArray>("item");
        QTest::addColumn<QStringList>("cells");

        QTest::newRow("bridge item") << q("{'time':'2026-03-09T10:00:00Z','hash':'0xab','direction':'outgoing',"
                                          "'amount':'1.500000000','fee':'0.000021000','status':'FINAL',"
                                          "'block_height':12,'counterparty':'slvn1xyz','nonce':3}")
                                     << QStringList { "2026-03-09T10:00:00Z", "0xab", "outgoing", "1.500000000",
                                            "0.000021000", "FINAL", "12", "slvn1xyz" };
        // 123456789012 is beyond 32 bits and still prints whole with no exponent, and 0.5 keeps
        // its fraction.
        QTest::newRow("numbers in decimal, text columns text only")
            << q("{'time':1741514400,'hash':7,'amount':1500000000,'fee':0.5,'block_height':123456789012,"
                 "'status':true,'counterparty':null}")
            << QStringList { "", "", "", "1500000000", "0.5", "", "123456789012", "" };
        QTest::newRow("missing keys and null") << q("{'block_height':null}") << QStringList(8, QString());
        QTest::newRow("other types converted")
            << q("{'amount':true,'fee':[1,'a'],'block_height':{'n':1}}")
            << QStringList { "", "", "", "true", q("[1,'a']"), "", q("{'n':1}"), "" };
        // Cells are plain strings here; markup is neither escaped nor stripped.
        QTest::newRow("markup stays text") << q("{'counterparty':'<b>x</b>','hash':'<img src=x>'}")
                                           << QStringList { "", "<img src=x>", "", "", "", "", "", "<b>x</b>" };
    }

    void cells()
    {
        QFETCH(QByteArray, item);
        QFETCH(QStringList, cells);
        QCOMPARE(HistoryRows::cells(QJsonDocument::fromJson(item).object()), cells);
    }

    // Every field is wrapped in double quotes with inner quotes doubled, so a comma or line break
    // inside a value stays in its field. Entries that are not objects give the all-empty line.
    void csvLine_data()
    {
        QTest::addColumn<QByteArray>("entry");
        QTest::addColumn<QByteArray>("line");

        // say "hi", ok becomes "say ""hi"", ok": doubled quotes and an inner comma in one field.
        QTest::newRow("quotes doubled") << QByteArray("{\"hash\":\"0x1\",\"counterparty\":\"say \\\"hi\\\", ok\"}")
                                        << QByteArray("\"\",\"0x1\",\"\",\"\",\"\",\"\",\"\",\"say \"\"hi\"\", ok\"\n");
        // 1e3 parses as a double and prints as 1000; time is a text column, so its number gives an
        // empty field.
        QTest::newRow("numbers") << q("{'amount':42,'fee':'0.1','block_height':1e3,'time':5}")
                                 << QByteArray("\"\",\"\",\"\",\"42\",\"0.1\",\"\",\"1000\",\"\"\n");
        // The JSON escape yields a real newline, written raw between the quotes rather than
        // escaped.
        QTest::newRow("line break stays in its field")
            << q("{'status':'a\\nb'}") << QByteArray("\"\",\"\",\"\",\"\",\"\",\"a\nb\",\"\",\"\"\n");
        // Non-ASCII text is written as the same UTF-8 bytes it arrived in.
        QTest::newRow("UTF-8") << q("{'counterparty':'Zo\xc3\xab \xe2\x82\xac'}")
                               << QByteArray("\"\",\"\",\"\",\"\",\"\",\"\",\"\",\"Zo\xc3\xab \xe2\x82\xac\"\n");
        QTest::newRow("text entry") << q("'hello'") << kEmptyLine;
        QTest::newRow("array entry") << q("[1,2]") << kEmptyLine;
        QTest::newRow("null entry") << q("null") << kEmptyLine;
    }

    void csvLine()
    {
        QFETCH(QByteArray, entry);
        QFETCH(QByteArray, line);
        // Going through value() lets the entry be any JSON value, which is how the string, array
        // and null rows reach csvLine.
        QCOMPARE(HistoryRows::csvLine(value(entry)), line);
    }

    // The CSV file is the header line followed by one csvLine per item, so an empty array gives
    // the header alone. The JSON export of an empty array is an empty bracket pair over two lines.
    void exportFiles()
    {
        const QByteArray header = "time,hash,direction,amount,fee,status,block_height,counterparty\n";
        QCOMPARE(HistoryRows::csv(QJsonArray()), header);
        QCOMPARE(HistoryRows::json(QJsonArray()).trimmed(), QByteArray("[\n]"));

        // One object with a key the table does not show, and a bare number that must still produce
        // a CSV row, the empty line.
        const QJsonArray items = QJsonDocument::fromJson(q("[{'hash':'0x1','amount':'2','extra':{'k':1}},3]")).array();
        QCOMPARE(
            HistoryRows::csv(items), header + QByteArray("\"\",\"0x1\",\"\",\"2\",\"\",\"\",\"\",\"\"\n") + kEmptyLine);
        // The JSON export is the items themselves, indented, keys the table does not show included.
        QCOMPARE(QJsonDocument::fromJson(HistoryRows::json(items)).array(), items);
        // Four spaces before an object show that the export is written indented, not compact.
        QVERIFY(HistoryRows::json(items).contains("\n    {"));
    }
};

SOLVANE_TEST(TestHistoryRows)
#include "TestHistoryRows.moc"
