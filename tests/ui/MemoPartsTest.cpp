// The text areas' text and edit history on their own, without a window:
// the line table through edits, and which edits one undo takes back (each
// row as QPlainTextEdit does it, measured with the same keys).

#include "ui/MemoHistory.h"
#include "ui/MemoText.h"

#include <QTest>

namespace {

// The edits the area makes for keys and pastes, on a text and its history.
class TDriver {
public:
    // The text is set before the history is reset, so the history starts from the size and the
    // break count of the text just set.
    explicit TDriver(const QString &text, qsizetype caret) : Caret_(caret)
    {
        Text_.Set(text);
        History_.Reset(Text_.Size(), TMemoText::Breaks(text));
    }

    // One step: "'abc" types, "P:abc" pastes, "<" is Backspace, ">" Delete,
    // "^" Enter, "@n" puts the caret at n, "u" undoes.
    void Do(const QString &step)
    {
        // Each step is one recorded edit, a caret move or an undo; any other string does nothing.
        // A typed or pasted string goes in as a single edit. For example, "<" at caret 4 in
        // "abcdef" with CharBefore giving 1 removes [3,4), the "d", and leaves the caret at 3.
        // Delete always removes exactly one code unit.
        if (step.startsWith(u'\''))
            Edit(Caret_, Caret_, step.mid(1), TMemoHistory::TForm::Typed);
        else if (step.startsWith(QLatin1String("P:")))
            Edit(Caret_, Caret_, step.mid(2), TMemoHistory::TForm::Pasted);
        else if (step == u'<')
            Edit(Caret_ - Text_.CharBefore(Caret_), Caret_, {}, TMemoHistory::TForm::Deleted);
        else if (step == u'>')
            Edit(Caret_, Caret_ + 1, {}, TMemoHistory::TForm::Deleted);
        else if (step == u'^')
            Edit(Caret_, Caret_, QStringLiteral("\n"), TMemoHistory::TForm::Break);
        else if (step.startsWith(u'@'))
            Caret_ = step.mid(1).toInt();
        else if (step == u'u')
            Replay(History_.Undo());
    }
    // Undoes everything; returns how many undos it took, and the text and
    // the caret after the first.
    int UndoAll(QString &afterFirst, qsizetype &caretAfterFirst)
    {
        // The undos are counted until the history has none left, so a case that records nothing
        // returns 0.
        int undos = 0;
        while (History_.CanUndo()) {
            Replay(History_.Undo());
            // Only the first undo's result is kept; later undos don't overwrite it.
            if (++undos == 1) {
                afterFirst = Text_.Text();
                caretAfterFirst = Caret_;
            }
        }
        return undos;
    }
    // Redoes everything.
    void RedoAll()
    {
        // The redos are replayed until none are left, so the text should come back to what the
        // steps made.
        while (History_.CanRedo())
            Replay(History_.Redo());
    }
    const TMemoText &Text() const { return Text_; }
    // An empty string means the history agrees with the text; the tests check this after every
    // step.
    QString Check() const { return History_.Check(Text_); }

private:
    // Record comes first because the removed slice must be read before Replace changes the text.
    // The caret then stands after the inserted text, or at start for a deletion.
    void Edit(qsizetype start, qsizetype end, const QString &text, TMemoHistory::TForm form)
    {
        History_.Record(start, Text_.Slice(start, end), text, form);
        Text_.Replace(start, end - start, text);
        Caret_ = start + text.size();
    }
    // The undo's or redo's changes are applied in the order the history lists them, and nothing is
    // recorded. The caret is then taken from the replay rather than worked out here.
    void Replay(const TMemoHistory::TReplay &replay)
    {
        for (const TMemoHistory::TChange &change : replay.Changes)
            Text_.Replace(change.At, change.Removed, change.Inserted);
        Caret_ = replay.Caret;
    }

    TMemoText Text_;
    TMemoHistory History_;
    // The offset where the next typed text, Backspace or Delete acts.
    qsizetype Caret_;
};

}  // namespace

class MemoPartsTest : public QObject {
    Q_OBJECT

private slots:
    // The line table follows every edit, whatever ends the lines.
    void linesFollowTheEdits_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("at");
        QTest::addColumn<int>("removed");
        QTest::addColumn<QString>("inserted");
        QTest::newRow("a break put in") << "ab\ncd" << 1 << 0 << "\n";
        // "a\nb\nc\nd" with 4 removed at 1 loses "\nb\nc" and leaves "a\nd", which is two lines.
        QTest::newRow("breaks taken out") << "a\nb\nc\nd" << 1 << 4 << "";
        // The result is "a" followed by the inserted text and "b": three breaks, so four lines,
        // because the U+2028 counts as no break.
        QTest::newRow("U+2029, U+FDD0 and U+FDD1 end lines, U+2028 does not")
            << "a\u2028b" << 1 << 1 << "\u2029x\uFDD0y\uFDD1\u2028";
        QTest::newRow("the whole text replaced") << "one\ntwo" << 0 << 7 << "\n\n";
        // 99 is clamped to the 1 unit after offset 1, so the expected text is "ac\n".
        QTest::newRow("beyond the end, clamped") << "ab" << 1 << 99 << "c\n";
        // The emoji is two code units, so offset 2 removes the "\n". Another pair replaces it,
        // leaving four units and a single line.
        QTest::newRow("a surrogate pair and a break") << "\U0001F600\n" << 2 << 1 << "\U0001F600";
    }
    void linesFollowTheEdits()
    {
        QFETCH(QString, text);
        QFETCH(int, at);
        QFETCH(int, removed);
        QFETCH(QString, inserted);
        TMemoText memo;
        memo.Set(text);
        // Revision must change on every Replace, whatever the edit.
        const quint64 before = memo.Revision();
        memo.Replace(at, removed, inserted);
        QString expected = text;
        // The expected text is built with the same clamp: never remove more than lies after at.
        expected.replace(at, std::min<int>(removed, static_cast<int>(text.size()) - at), inserted);
        QCOMPARE(memo.Text(), expected);
        QCOMPARE(memo.Check(), QString());
        QVERIFY(memo.Revision() != before);
        QCOMPARE(memo.LineCount(), TMemoText::Breaks(expected) + 1);
        for (qsizetype line = 0; line < memo.LineCount(); ++line) {
            QCOMPARE(memo.LineOf(memo.LineStart(line)), line);
            QCOMPARE(memo.LineOf(memo.LineEnd(line)), line);
        }
    }

    void incomingTextHasLineFeeds()
    {
        // CR LF and a lone CR both become one LF.
        QCOMPARE(TMemoText::Incoming(QStringLiteral("a\r\nb\rc\n")), QStringLiteral("a\nb\nc\n"));
    }

    // Which edits one undo takes back, and where the caret stands after it,
    // as in QPlainTextEdit.
    void undoTakesBackWhatQtsAreaTakesBack_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("caret");
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QString>("edited");
        QTest::addColumn<int>("undos");
        QTest::addColumn<QString>("afterOneUndo");
        QTest::addColumn<int>("caretAfterOneUndo");
        QTest::newRow("Backspace three times")
            << "abcdef" << 4 << QStringList{"<", "<", "<"} << "aef" << 1 << "abcdef" << 4;
        QTest::newRow("Delete twice and Backspace")
            << "abcdef" << 2 << QStringList{">", ">", "<"} << "aef" << 1 << "abcdef" << 4;
        QTest::newRow("Delete twice") << "abcdef" << 2 << QStringList{">", ">"} << "abef" << 1 << "abcdef" << 4;
        QTest::newRow("Backspace over typed text, then over older text")
            << "abcdef" << 2 << QStringList{"'x", "<", "<", "<"} << "cdef" << 3 << "abcdef" << 2;
        // In "ab\ncd" at 4: c goes (caret 3), then the break (caret 2), then b. That is three
        // undos, and the first brings back "abd" with the caret at 2.
        QTest::newRow("Backspace over a line break stands alone")
            << "ab\ncd" << 4 << QStringList{"<", "<", "<"} << "ad" << 3 << "abd" << 2;
        QTest::newRow("Delete over a line break stands alone")
            << "ab\ncd" << 1 << QStringList{">", ">", ">"} << "ad" << 3 << "acd" << 2;
        QTest::newRow("typing goes on after the caret went away and came back")
            << "abcdef" << 2 << QStringList{"'x", "@4", "@3", "'y"} << "abxycdef" << 1 << "abcdef" << 2;
        // x at 2 gives "abxcdef", z at 7 gives "abxcdefz" and y at 3 gives "abxycdefz". The first
        // undo takes back only y.
        QTest::newRow("typing elsewhere in between stands apart")
            << "abcdef" << 2 << QStringList{"'x", "@7", "'z", "@3", "'y"} << "abxycdefz" << 3 << "abxcdefz" << 3;
        // Typing z after the break forms its own step, so one undo leaves "abcxy\n" with the caret
        // at 6.
        QTest::newRow("typing after Enter stands apart")
            << "abc" << 3 << QStringList{"'x", "'y", "^", "'z"} << "abcxy\nz" << 3 << "abcxy\n"
            << 6;
        QTest::newRow("typing joins the paste before it")
            << "abc" << 3 << QStringList{"P:pq", "'z"} << "abcpqz" << 1 << "abc" << 3;
        QTest::newRow("typing joins a paste of two lines")
            << "abc" << 3 << QStringList{"P:p\nq", "'z"} << "abcp\nqz" << 1 << "abc" << 3;
        QTest::newRow("a paste after typing stands apart")
            << "abc" << 3 << QStringList{"'x", "'y", "P:pq"} << "abcxypq" << 2 << "abcxy" << 5;
        QTest::newRow("two pastes stand apart")
            << "abc" << 3 << QStringList{"P:pq", "P:pq"} << "abcpqpq" << 2 << "abcpq" << 5;
        QTest::newRow("typing then Backspace stand apart")
            << "abc" << 3 << QStringList{"'x", "'y", "<"} << "abcx" << 2 << "abcxy" << 5;
        QTest::newRow("Backspace into the text typed at the end of one line")
            << "abc" << 3 << QStringList{"'x", "<", "<"} << "ab" << 2 << "abcx" << 4;
        QTest::newRow("Backspace into the text typed at the end of two lines")
            << "ab\ncd" << 5 << QStringList{"'x", "<", "<"} << "ab\nc" << 3 << "ab\ncd" << 5;
        // Backspace removes d, q is typed and undone, and the next Backspace removes c. It joins
        // the first deletion, so one undo restores "abcdef".
        QTest::newRow("after an undo, Backspace joins the step before")
            << "abcdef" << 4 << QStringList{"<", "'q", "u", "<"} << "abef" << 1 << "abcdef" << 4;
    }
    void undoTakesBackWhatQtsAreaTakesBack()
    {
        QFETCH(QString, text);
        QFETCH(int, caret);
        QFETCH(QStringList, steps);
        QFETCH(QString, edited);
        QFETCH(int, undos);
        QFETCH(QString, afterOneUndo);
        QFETCH(int, caretAfterOneUndo);
        TDriver driver(text, caret);
        for (const QString &step : steps) {
            driver.Do(step);
            // The history is checked after every step, not only at the end, so the step that
            // breaks it is the one that fails.
            QCOMPARE(driver.Check(), QString());
        }
        QCOMPARE(driver.Text().Text(), edited);
        QString afterFirst;
        // This stays -1 if no undo ran, and then the compare fails.
        qsizetype caretAfterFirst = -1;
        QCOMPARE(driver.UndoAll(afterFirst, caretAfterFirst), undos);
        QCOMPARE(afterFirst, afterOneUndo);
        QCOMPARE(caretAfterFirst, caretAfterOneUndo);
        QCOMPARE(driver.Text().Text(), text);
        QCOMPARE(driver.Check(), QString());
        // After every undo, redoing everything must give the edited text again.
        driver.RedoAll();
        QCOMPARE(driver.Text().Text(), edited);
        QCOMPARE(driver.Check(), QString());
    }

    // A step opened with the caret elsewhere (an input method's correction)
    // puts the caret back where it was.
    void anOpenedStepPutsTheCaretBack()
    {
        TMemoText text;
        text.Set(QStringLiteral("abcdef"));
        TMemoHistory history;
        // The 0 breaks match "abcdef", which has none.
        history.Reset(text.Size(), 0);
        // The step is opened with the caret at 4 while the change happens at 2, so the undo must
        // return 4 and not the change's place.
        history.Open(4);
        history.Record(2, QStringLiteral("c"), QStringLiteral("X"), TMemoHistory::TForm::Block);
        // The text is changed after Record, in the same order the driver uses.
        text.Replace(2, 1, QStringLiteral("X"));
        history.Close();
        const TMemoHistory::TReplay undo = history.Undo();
        QCOMPARE(undo.Caret, 4);
        QCOMPARE(undo.Changes.size(), 1U);
        QCOMPARE(undo.Changes[0].Inserted, QStringLiteral("c"));
    }
};

// No window is made, because only the text and history classes are exercised.
QTEST_GUILESS_MAIN(MemoPartsTest)
#include "MemoPartsTest.moc"
