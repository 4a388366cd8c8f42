// The status memo: styled text parts and KLEN line ranges read back as one
// text in the order they were written; cutting at the header length drops
// lines and trailer alike; the scroll range follows the line count and the
// longest line, without the memo holding the lines itself.

#include <QScrollBar>
#include <QTextBlock>
#include <QTextDocument>
#include <QtTest>
#include <mutex>
#include <string>

#include "platform/Cp1251.h"
#include "shell/KlenLines.h"
#include "shell/StatusMemo.h"

namespace {

QTextCharFormat Red() {
    QTextCharFormat f;
    f.setForeground(QColor(255, 0, 0));
    return f;
}

}  // namespace

class StatusMemoTest : public QObject {
    Q_OBJECT

private:
    TKlenLines lines_;
    std::mutex lock_;
    std::unique_ptr<TStatusMemo> memo_;

    void AddLines(std::initializer_list<const char*> texts) {
        std::lock_guard lock(lock_);
        for (const char* t : texts) lines_.Add(t);
    }

private slots:
    void init() {
        lines_.clear();
        memo_ = std::make_unique<TStatusMemo>();
        memo_->SetLineSource(&lines_, &lock_);
        memo_->resize(400, 300);
        memo_->show();
    }
    void cleanup() { memo_.reset(); }

    void partsReadBackInWritingOrder() {
        memo_->AppendText(QStringLiteral("Report\n"), QTextCharFormat());
        const qint64 header = memo_->TextLength();
        AddLines({"a1", "\xc4\xee\xea \x98", ""});  // Cyrillic, the unassigned byte, an empty line
        memo_->AppendLines(0, 2);
        memo_->AppendLines(2, 3);  // extends the same range
        memo_->AppendText(QStringLiteral("\nfailed\n"), Red());
        const QString lines = QStringLiteral("a1\n") + QString::fromStdString(platform::Cp1251ToUtf8("\xc4\xee\xea \x98")) +
                              QStringLiteral("\n\n");
        const QString expected = QStringLiteral("Report\n") + lines + QStringLiteral("\nfailed\n");
        QCOMPARE(memo_->toPlainText(), expected);
        QCOMPARE(memo_->TextLength(), qint64(expected.size()));
        QCOMPARE(memo_->ShownLineCount(), std::size_t(3));
        // The styled text after the lines keeps its format.
        QTextDocument* trailer = memo_->trailerDocument();
        QVERIFY(trailer);
        QTextCursor c = trailer->find(QStringLiteral("failed"));
        QCOMPARE(c.charFormat().foreground().color(), QColor(255, 0, 0));
        QVERIFY(memo_->document()->toPlainText() == QStringLiteral("Report\n"));

        // Lines shown after the trailer come after it, as they were written.
        AddLines({"late"});
        memo_->AppendLines(3, 4);
        QCOMPARE(memo_->toPlainText(), expected + QStringLiteral("late\n"));

        // The header stays; lines and text after it go.
        memo_->TruncateAt(header);
        QCOMPARE(memo_->toPlainText(), QStringLiteral("Report\n"));
        QCOMPARE(memo_->ShownLineCount(), std::size_t(0));
        QVERIFY(!memo_->trailerDocument());
        memo_->TruncateAt(0);
        QCOMPARE(memo_->toPlainText(), QString());
    }

    void cutsInsideALineRangeKeepWhatCameBefore_data() {
        QTest::addColumn<int>("at");
        QTest::addColumn<QString>("kept");
        // Header "H\n", then "one\n", "two\n", "three\n", then "end\n".
        QTest::newRow("inside the header") << 1 << QStringLiteral("H");
        QTest::newRow("at a line's start") << 6 << QStringLiteral("H\none\n");
        QTest::newRow("inside a line") << 8 << QStringLiteral("H\none\ntw");
        QTest::newRow("before a line end") << 9 << QStringLiteral("H\none\ntwo");
        QTest::newRow("inside the trailer") << 17 << QStringLiteral("H\none\ntwo\nthree\ne");
        QTest::newRow("past the end") << 1000 << QStringLiteral("H\none\ntwo\nthree\nend\n");
    }
    void cutsInsideALineRangeKeepWhatCameBefore() {
        QFETCH(int, at);
        QFETCH(QString, kept);
        memo_->AppendText(QStringLiteral("H\n"), QTextCharFormat());
        AddLines({"one", "two", "three"});
        memo_->AppendLines(0, 3);
        memo_->AppendText(QStringLiteral("end\n"), QTextCharFormat());
        memo_->TruncateAt(at);
        QCOMPARE(memo_->toPlainText(), kept);
        QCOMPARE(memo_->TextLength(), qint64(kept.size()));
        // Writing goes on at the new end.
        memo_->AppendText(QStringLiteral("+"), QTextCharFormat());
        QCOMPARE(memo_->toPlainText(), kept + QStringLiteral("+"));
    }

    void firstLineContinuesAnUnfinishedTextLine() {
        memo_->AppendText(QStringLiteral("no line end: "), QTextCharFormat());
        AddLines({"first", "second"});
        memo_->AppendLines(0, 2);
        QCOMPARE(memo_->toPlainText(), QStringLiteral("no line end: first\nsecond\n"));
        QCOMPARE(memo_->ShownLineCount(), std::size_t(1));  // the first went into the text
    }

    void scrollRangeFollowsLineCountAndLongestLine() {
        memo_->AppendText(QStringLiteral("H\n"), QTextCharFormat());
        QScrollBar* v = memo_->verticalScrollBar();
        QScrollBar* h = memo_->horizontalScrollBar();
        QCOMPARE(v->maximum(), 0);
        QCOMPARE(h->maximum(), 0);
        {
            std::lock_guard lock(lock_);
            for (int i = 0; i < 100000; ++i) lines_.Add("line " + std::to_string(i));
            lines_.Add(std::string(300, 'w'));
        }
        memo_->AppendLines(0, 100000);
        const int lineHeight = QFontMetrics(memo_->LineFont()).height();
        const int vmax = v->maximum();
        QVERIFY(vmax >= 100000 * lineHeight - memo_->viewport()->height());
        QVERIFY(vmax <= 100003 * lineHeight);
        const int hmax = h->maximum();
        memo_->AppendLines(100000, 100001);  // a line wider than the view
        QCOMPARE(v->maximum(), vmax + lineHeight);
        QVERIFY(h->maximum() > hmax);
        QVERIFY(h->maximum() >= 300 * QFontMetrics(memo_->LineFont()).horizontalAdvance(QLatin1Char('w')) -
                                    memo_->viewport()->width());

        // Ctrl+End goes to the last line, the scroll to the top back.
        QTest::keyClick(memo_.get(), Qt::Key_End, Qt::ControlModifier);
        QCOMPARE(v->value(), v->maximum());
        h->setValue(h->maximum());
        QVERIFY(!memo_->grab().isNull());  // paints the last rows at the far right
        memo_->ScrollToTop();
        QCOMPARE(v->value(), 0);
        QCOMPARE(h->value(), 0);
        QCOMPARE(memo_->textCursor().position(), 0);
    }

    void lineListClearedUnderneathIsNotRead() {
        // The window empties its list before it cuts the memo: the memo
        // must neither draw nor read lines that are gone.
        memo_->AppendText(QStringLiteral("H\n"), QTextCharFormat());
        AddLines({"x", "y"});
        memo_->AppendLines(0, 2);
        {
            std::lock_guard lock(lock_);
            lines_.clear();
        }
        QVERIFY(!memo_->grab().isNull());
        QCOMPARE(memo_->toPlainText(), QStringLiteral("H\n"));
        memo_->TruncateAt(2);
        QCOMPARE(memo_->ShownLineCount(), std::size_t(0));
        QCOMPARE(memo_->toPlainText(), QStringLiteral("H\n"));
    }

    void returnKeyIsLeftToTheWindow() {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::ShiftModifier);
        QCoreApplication::sendEvent(memo_.get(), &press);
        QVERIFY(!press.isAccepted());
        QVERIFY(memo_->isReadOnly());
    }
};

QTEST_MAIN(StatusMemoTest)
#include "test_status_memo.moc"
