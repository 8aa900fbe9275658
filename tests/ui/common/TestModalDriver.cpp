#include "ModalDriver.h"
#include "TestRegistry.h"

#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

// The tests' driver of modal windows, where it meets Qt's own dialogs.
class TestModalDriver : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // On a busy machine the file dialog is active, its name field focused, before the driver's step comes;
    // the dialog fills a focused field from nothing it is given, so the step must take the focus away first.
    void fileDialogWithAFocusedNameFieldIsAnswered()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("chosen.json"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();

        QFileDialog dialog(nullptr, QStringLiteral("Choose"), dir.path());
        dialog.setOption(QFileDialog::DontUseNativeDialog);
        dialog.setFileMode(QFileDialog::ExistingFile);
        dialog.setWindowModality(Qt::ApplicationModal);
        dialog.show();
        QApplication::setActiveWindow(&dialog);
        auto* name = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        QVERIFY(name);
        name->setFocus();
        QVERIFY(name->hasFocus());

        ModalDriver driver({ QStringLiteral("file:") + path });
        // The step accepts the dialog at once or not at all: one still open after it has run is let go.
        QTimer guard;
        connect(&guard, &QTimer::timeout, &dialog, [&] {
            if (driver.finished() && dialog.isVisible())
                dialog.reject();
        });
        guard.start(10);
        QCOMPARE(dialog.exec(), int(QDialog::Accepted));
        QCOMPARE(dialog.selectedFiles(), QStringList { path });
        QCOMPARE(driver.transcript().size(), 1);
    }
};

SOLVANE_TEST(TestModalDriver)
#include "TestModalDriver.moc"
