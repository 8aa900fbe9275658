/*
 * Tests PlainMessageBox through ModalDriver's next-modal hook. Each test arms a callback that gets
 * the box once it is on screen and acts on it. The box call returns only after that, so whatever
 * the callback captured can be checked after the call.
 */
#include "ModalDriver.h"
#include "TestRegistry.h"

#include "ui/common/PlainMessageBox.h"

#include <QAbstractButton>
#include <QPointer>
#include <QTest>
#include <QWidget>

#include <functional>

class TestPlainMessageBox : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void textIsNeverRichText()
    {
        QWidget parent;
        Qt::TextFormat format = Qt::RichText;
        QString shown;
        // The callback runs while the box waits: it records the box's format and text, then clicks
        // Ok so that warning returns.
        ModalDriver::onNextModal([&](QWidget* modal) {
            auto* box = qobject_cast<QMessageBox*>(modal);
            QVERIFY(box);
            format = box->textFormat();
            shown = box->text();
            box->button(QMessageBox::Ok)->click();
        });
        PlainMessageBox::warning(&parent, QStringLiteral("Title"), QStringLiteral("<b>label</b>"));
        // The markup "<b>label</b>" must come back unchanged and in plain format, so the label is
        // shown literally and never read as HTML.
        QCOMPARE(format, Qt::PlainText);
        QCOMPARE(shown, QStringLiteral("<b>label</b>"));
    }

    // A screen may be destroyed while its box waits for an answer (the window closes, a tab goes away): the
    // box goes with it, and the call must still return without touching it again.
    void parentDestroyedWhileTheBoxWaits_data()
    {
        QTest::addColumn<int>("kind");
        QTest::newRow("warning") << 0;
        QTest::newRow("question") << 1;
        QTest::newRow("own box") << 2;
    }

    void parentDestroyedWhileTheBoxWaits()
    {
        QFETCH(int, kind);
        QPointer<QWidget> parent = new QWidget;
        // Deleting the parent inside the callback destroys the box, its child, while it still
        // waits; QPointer turns null instead of dangling.
        ModalDriver::onNextModal([&parent](QWidget*) { delete parent.data(); });
        if (kind == 0)
            PlainMessageBox::warning(parent, QStringLiteral("Title"), QStringLiteral("Text"));
        else if (kind == 1)
            PlainMessageBox::ask(parent, QMessageBox::Question, QStringLiteral("Title"), QStringLiteral("Text"));
        else
            PlainMessageBox::exec(new QMessageBox(
                QMessageBox::Information, QStringLiteral("Title"), QStringLiteral("Text"), QMessageBox::Ok, parent));
        // Getting here at all shows that each of the three calls returned after its box was gone.
        QVERIFY(parent.isNull());
    }
};

SOLVANE_TEST(TestPlainMessageBox)
#include "TestPlainMessageBox.moc"
