// A long seeded run of user actions on the real windows, checked after every
// action against a plain model of what the user should see and what the files
// should hold. QUORVANE_SEED picks the run, QUORVANE_RANDOM_ACTIONS its length;
// a failure names both the seed and the action.

#include "TestUtil.h"
#include "UiTestUtil.h"
#include "ui/Application.h"
#include "ui/Controls.h"
#include "ui/Unit1.h"
#include "ui/Unit2.h"

#include <QTest>

#include <map>
#include <random>

using namespace uitest;

namespace {

// What the user should see and what should be on disk.
struct TModel {
    // The rows ListBox1 should show, in order.
    QStringList entries;
    // -1 when nothing is selected; otherwise the row that both Sites().SelectedIndex() and the
    // list box's own selection must report.
    int selected = -1;
    QString edit;
    bool sourceShown = false;
    // Set only by a successful Create, and kept when the source window is closed, since closing
    // does not clear the memos.
    QString memo1, memo2;
    // A std::map, so Load List can pick its n-th name in sorted order by advancing an iterator.
    std::map<QString, QByteArray> files;  // every file in the folder
};

// The bytes Save List must write: each entry in UTF-8 followed by CR LF. {"a", "b"} gives
// "a\r\nb\r\n", and an empty list gives an empty file.
QByteArray FileBytes(const QStringList &entries)
{
    QByteArray bytes;
    for (const QString &entry : entries)
        bytes += entry.toUtf8() + "\r\n";
    return bytes;
}

}  // namespace

class RandomRunTest : public QObject {
    Q_OBJECT

    std::mt19937 Random_;
    // Kept only to be named in failure messages, so a failing run can be repeated.
    quint32 Seed_ = 0;
    int Step_ = 0;
    QString Action_;

    // Returns 0 to n-1 by taking the generator's output modulo n. n must be above zero, so every
    // caller passing a list's size skips the step when that list is empty.
    int Pick(int n) { return static_cast<int>(Random_() % static_cast<unsigned>(n)); }

    // Builds 1 to 8 characters, since Pick(8) gives 0 to 7. The pool mixes URL and quoting
    // punctuation with non-ASCII letters, so saving and loading must carry multi-byte UTF-8.
    QString RandomText()
    {
        static const QString pool = QStringLiteral("abcxyz019 :/.?=&#-_\"'<>éüß日本");
        QString text;
        const int length = 1 + Pick(8);
        for (int i = 0; i < length; ++i)
            text += pool.at(Pick(static_cast<int>(pool.size())));
        return text;
    }

    // Clicks a command that may show a message box; returns its text or "".
    QString ClickMaybeBox(QToolButton *button)
    {
        ShownBox shown;
        // The click runs inside WithModal because a modal box would otherwise block mouseClick
        // until someone closed it.
        WithModal([&] { QTest::mouseClick(button, Qt::LeftButton); }, ReadAndClose(shown));
        return shown.text;
    }

    // Checks each thing the user can see, then the folder, and stops at the first mismatch. Each
    // early return uses the comma operator to fill why and yield false in one statement.
    bool Matches(const TModel &model, const testutil::TempDir &dir, QString &why)
    {
        const QStringList rows = Rows(Form1->ListBox1);
        if (rows != model.entries)
            return why = QStringLiteral("rows %1, expected %2").arg(rows.join('|'), model.entries.join('|')), false;
        if (Form1->Sites().SelectedIndex() != model.selected)
            return why = QStringLiteral("selected %1, expected %2")
                             .arg(Form1->Sites().SelectedIndex())
                             .arg(model.selected),
                   false;
        // The view's selection model is checked apart from Sites(), which could agree with the
        // model while the list box highlights another row or none.
        const auto selectedRows = Form1->ListBox1->selectionModel()->selectedRows();
        if ((model.selected < 0) != selectedRows.isEmpty() ||
            (model.selected >= 0 && selectedRows.first().row() != model.selected))
            return why = QStringLiteral("the list box shows another selection"), false;
        if (Form1->Edit1->text() != model.edit)
            return why = QStringLiteral("Edit1 holds %1, expected %2").arg(Form1->Edit1->text(), model.edit), false;
        if (Form2->isVisible() != model.sourceShown)
            return why = QStringLiteral("source window visible: %1").arg(Form2->isVisible()), false;
        if (Form2->Memo1->toPlainText() != model.memo1 || Form2->Memo2->toPlainText() != model.memo2)
            return why = QStringLiteral("the source window shows other code"), false;
        // The count is compared first so that a stray extra file fails, since the loop below only
        // visits expected names.
        const auto names = testutil::FolderEntries(dir.Path());
        if (names.size() != model.files.size())
            return why =
                       QStringLiteral("%1 files in the folder, expected %2").arg(names.size()).arg(model.files.size()),
                   false;
        for (const auto &[name, bytes] : model.files) {
            if (testutil::ReadFile(dir / name.toStdString()) != bytes.toStdString())
                return why = QStringLiteral("file %1 holds other bytes").arg(name), false;
        }
        return true;
    }

private slots:
    void initTestCase()
    {
        // toUInt gives 0 for text that is not a number, so a malformed QUORVANE_SEED runs seed 0.
        Seed_ = qEnvironmentVariableIsSet("QUORVANE_SEED") ? qEnvironmentVariable("QUORVANE_SEED").toUInt() : 20261215u;
        Random_.seed(Seed_);
    }

    void userActionsKeepWindowsAndFilesAsTheModelSays()
    {
        // A malformed count reads as 0 and runs no actions.
        const int actions = qEnvironmentVariableIsSet("QUORVANE_RANDOM_ACTIONS")
                                ? qEnvironmentVariable("QUORVANE_RANDOM_ACTIONS").toInt()
                                : 10000;
        testutil::TempDir dir;
        const QString folder = QString::fromStdString(dir.Path());
        // Saves rotate among these four names, so files get overwritten and read back in turn. The
        // names include a space, a double quote and non-ASCII letters.
        const QStringList goodNames = {"list", "with space.txt", "quote\"d", QStringLiteral("naïve 日本")};
        QVERIFY(StartWindows());
        TModel model;

        for (Step_ = 1; Step_ <= actions; ++Step_) {
            // The odds are: type 24, Add 16, select 16, Delete 10, Clear List 3, Create 9, close
            // 2, save 6, save into a missing folder 2, load 7, load a missing file 5.
            const int roll = Pick(100);
            if (roll < 24) {
                const QString text = RandomText();
                Action_ = "type " + text;
                // The caret is moved to the end so the typed text appends, as model.edit += text
                // assumes.
                Form1->Edit1->end(false);
                TypeText(Form1->Edit1, text);
                model.edit += text;
            } else if (roll < 40) {
                Action_ = "Add";
                QTest::mouseClick(Form1->SpeedButton1, Qt::LeftButton);
                // Add with an empty Edit1 must change nothing; otherwise the text becomes the last
                // row and Edit1 empties.
                if (!model.edit.isEmpty()) {
                    model.entries << model.edit;
                    model.edit.clear();
                }
            } else if (roll < 56) {
                // continue skips both this step's check and the action; Step_ still advances.
                if (model.entries.isEmpty())
                    continue;
                const int row = Pick(static_cast<int>(model.entries.size()));
                Action_ = QStringLiteral("select row %1").arg(row);
                // The row is scrolled into view first so that ClickRow can hit it.
                Form1->ListBox1->scrollTo(Form1->ListBox1->model()->index(row, 0));
                ClickRow(Form1->ListBox1, row);
                model.selected = row;
            } else if (roll < 66) {
                Action_ = "Delete";
                QTest::mouseClick(Form1->SpeedButton2, Qt::LeftButton);
                // Delete always clears the selection and Edit1, even when no row was selected.
                if (model.selected >= 0)
                    model.entries.removeAt(model.selected);
                model.selected = -1;
                model.edit.clear();
            } else if (roll < 69) {
                Action_ = "Clear List";
                // Clear List leaves Edit1 as it was.
                QTest::mouseClick(Form1->SpeedButton3, Qt::LeftButton);
                model.entries.clear();
                model.selected = -1;
            } else if (roll < 78) {
                Action_ = "Create";
                const QString message = ClickMaybeBox(Form1->SpeedButton6);
                // With no sites, the box must carry this exact text, and nothing else changes.
                // Otherwise the source window shows the generated script.
                if (model.entries.isEmpty()) {
                    QVERIFY2(message == QStringLiteral("You must have a site in the list first"),
                             qPrintable(QStringLiteral("seed %1 action %2: %3").arg(Seed_).arg(Step_).arg(message)));
                } else {
                    model.memo1 = ExpectedScript(model.entries);
                    model.memo2 = kLinkText;
                    model.sourceShown = true;
                }
            } else if (roll < 80) {
                Action_ = "close the source window";
                Form2->close();
                model.sourceShown = false;
            } else if (roll < 86) {
                const QString name = goodNames[Pick(static_cast<int>(goodNames.size()))];
                Action_ = "Save List as " + name;
                // An empty message means no error box came up during the save.
                const QString message = RunFileCommand(Form1->SpeedButton4, folder + '/' + name);
                QVERIFY2(message.isEmpty(), qPrintable(message));
                // Saving under a name that is already in the model replaces that name's expected
                // bytes.
                model.files[name] = FileBytes(model.entries);
            } else if (roll < 88) {
                Action_ = "Save List into a missing folder";
                // The subfolder never exists, so the save must fail with this exact text and the
                // folder stays as the model has it.
                const QString name = folder + QStringLiteral("/missing/list");
                const QString message = RunFileCommand(Form1->SpeedButton4, name);
                QVERIFY2(message == "Cannot create file \"" + name + "\". No such file or directory.",
                         qPrintable(message));
            } else if (roll < 95) {
                if (model.files.empty())
                    continue;
                auto it = model.files.begin();
                std::advance(it, Pick(static_cast<int>(model.files.size())));
                Action_ = "Load List from " + it->first;
                const QString message = RunFileCommand(Form1->SpeedButton5, folder + '/' + it->first);
                QVERIFY2(message.isEmpty(), qPrintable(message));
                model.entries.clear();
                // Rebuilds the rows from the expected bytes. Splitting at LF and chopping the CR
                // turns "a\r\nb\r\n" into "a\r", "b\r" and "", which gives a and b. Edit1 is kept.
                for (const QByteArray &line : it->second.split('\n'))
                    if (!line.isEmpty())
                        model.entries << QString::fromUtf8(line.chopped(1));
                model.selected = -1;
            } else {
                Action_ = "Load List from a missing file";
                // No name in goodNames matches this one, so the file can never exist.
                const QString name = folder + QStringLiteral("/no such list");
                const QString message = RunFileCommand(Form1->SpeedButton5, name);
                QVERIFY2(message == "Cannot open file \"" + name + "\". No such file or directory.",
                         qPrintable(message));
            }
            QString why;
            // The whole model is checked after every action, and the message names the seed, the
            // step, the action and the first mismatch.
            QVERIFY2(Matches(model, dir, why),
                     qPrintable(QStringLiteral("seed %1, action %2 (%3): %4").arg(Seed_).arg(Step_).arg(Action_, why)));
        }
        // Reached only when every action passed, because a failing QVERIFY returns from the
        // function early.
        Application::DestroyForms();
    }
};

QTEST_MAIN(RandomRunTest)
#include "RandomRunTest.moc"
