// The status memo: styled text parts and KLEN line ranges read back as one
// text in the order they were written; cutting at the header length drops
// lines and trailer alike; the scroll range follows the line count and the
// longest line, without the memo holding the lines itself. Appending brings
// the end into view; text is selected with the mouse and the keyboard across
// report, lines and failure text, copied exactly as shown, and read through
// the accessibility text interface. A long line is drawn only where it is
// in view. What is cut or cleared is announced to assistive tools, with the
// text itself unless it is a tape too long to put in one string. These tests
// run offscreen and on a real X server alike; the announcements are heard
// where the platform offers accessibility.

#include <QAccessible>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QImage>
#include <QMenu>
#include <QPaintEngine>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextDocument>
#include <QtTest>
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "tests/shell/ShellTestMain.h"
#include "ScreenGrab.h"
#include "TextChangeRecorder.h"
#include "platform/Cp1251.h"
#include "shell/KlenLines.h"
#include "shell/StatusMemo.h"

// A place as the test log shows it.
char* toString(const TMemoPos& p) {
    return QTest::toString(QStringLiteral("(row %1, col %2)").arg(p.row).arg(p.col));
}

namespace {

QTextCharFormat Red() {
    QTextCharFormat f;
    f.setForeground(QColor(255, 0, 0));
    return f;
}

QTextCharFormat Bold(int size) {
    QTextCharFormat f;
    f.setFontWeight(QFont::Bold);
    f.setFontPointSize(size);
    return f;
}

QString Clipboard() { return QGuiApplication::clipboard()->text(QClipboard::Clipboard); }
void SetClipboard(const QString& text) { QGuiApplication::clipboard()->setText(text, QClipboard::Clipboard); }

// The number of pixels in the rectangle that are clearly red.
int RedPixels(const QImage& image, const QRect& rect) {
    int n = 0;
    const QRect r = rect.intersected(image.rect());
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (c.red() > 180 && c.green() < 90 && c.blue() < 90) ++n;
        }
    return n;
}

int PixelsOf(const QImage& image, const QRect& rect, const QColor& color) {
    int n = 0;
    const QRect r = rect.intersected(image.rect());
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            if (image.pixelColor(x, y).rgb() == color.rgb()) ++n;
    return n;
}

// A paint device that shows nothing: it records the text items and the
// filled rectangles painted on it, where they land, and in which colour.
class RecordingDevice : public QPaintDevice {
public:
    struct TextItem {
        QPointF at;  // the start of its baseline
        qreal width;
        QString text;
        QColor pen;
    };
    struct Fill {
        QRectF rect;
        QColor color;
    };

    // Of this size and with this widget's resolution, so that fonts come out
    // as they do on its screen.
    RecordingDevice(QSize size, const QWidget* like)
        : size_(size), dpiX_(like->logicalDpiX()), dpiY_(like->logicalDpiY()) {}
    ~RecordingDevice() override = default;

    QPaintEngine* paintEngine() const override { return &engine_; }

    std::vector<TextItem> texts;
    std::vector<Fill> fills;

protected:
    int metric(PaintDeviceMetric m) const override {
        switch (m) {
        case PdmWidth: return size_.width();
        case PdmHeight: return size_.height();
        case PdmWidthMM: return size_.width() * 254 / (10 * dpiX_);
        case PdmHeightMM: return size_.height() * 254 / (10 * dpiY_);
        case PdmDpiX:
        case PdmPhysicalDpiX: return dpiX_;
        case PdmDpiY:
        case PdmPhysicalDpiY: return dpiY_;
        case PdmDepth: return 32;
        case PdmNumColors: return INT_MAX;
        case PdmDevicePixelRatio: return 1;
        case PdmDevicePixelRatioScaled: return static_cast<int>(devicePixelRatioFScale());
        default: return 0;
        }
    }

private:
    class Engine : public QPaintEngine {
    public:
        explicit Engine(RecordingDevice* device) : QPaintEngine(AllFeatures), device_(device) {}
        bool begin(QPaintDevice*) override { return true; }
        bool end() override { return true; }
        Type type() const override { return User; }
        void updateState(const QPaintEngineState& s) override {
            if (s.state() & DirtyTransform) transform_ = s.transform();
            if (s.state() & DirtyBrush) brush_ = s.brush().color();
            if (s.state() & DirtyPen) pen_ = s.pen().color();
        }
        void drawTextItem(const QPointF& p, const QTextItem& item) override {
            device_->texts.push_back({transform_.map(p), item.width(), item.text(), pen_});
        }
        void drawRects(const QRectF* rects, int count) override {
            for (int i = 0; i < count; ++i) device_->fills.push_back({transform_.mapRect(rects[i]), brush_});
        }
        void drawRects(const QRect* rects, int count) override {
            for (int i = 0; i < count; ++i) device_->fills.push_back({transform_.mapRect(QRectF(rects[i])), brush_});
        }
        void drawPolygon(const QPointF*, int, PolygonDrawMode) override {}
        void drawPath(const QPainterPath&) override {}
        void drawPixmap(const QRectF&, const QPixmap&, const QRectF&) override {}

    private:
        RecordingDevice* device_;
        QTransform transform_;
        QColor brush_, pen_;
    };

    QSize size_;
    int dpiX_, dpiY_;
    mutable Engine engine_{this};
};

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

    // The memo of most selection tests: a report, tape lines (one with
    // Cyrillic and the unassigned byte), and a red failure text.
    //   row 0 "Report"         (the report, bold and larger)
    //   row 1 "abc def"        (tape lines)
    //   row 2 "Док \x98 end"
    //   row 3 "x y"
    //   row 4 ""               (the failure text)
    //   row 5 "failed now"
    //   row 6 ""
    static QString Cp(const char* bytes) { return QString::fromStdString(platform::Cp1251ToUtf8(bytes)); }
    static QString Shown() {
        return QStringLiteral("Report\nabc def\n") + Cp("\xc4\xee\xea \x98 end") +
               QStringLiteral("\nx y\n\nfailed now\n");
    }
    void FillShown() {
        memo_->AppendText(QStringLiteral("Report\n"), Bold(12));
        AddLines({"abc def", "\xc4\xee\xea \x98 end", "x y"});
        memo_->AppendLines(0, 3);
        memo_->AppendText(QStringLiteral("\nfailed now\n"), Red());
        QCOMPARE(memo_->toPlainText(), Shown());
    }
    // Where a place is on screen: the left edge of its caret, mid-row.
    QPoint At(TMemoPos p) const {
        const QRect r = memo_->CaretRect(p);
        return {r.left(), r.center().y()};
    }
    QWidget* View() const { return memo_->viewport(); }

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
        QCOMPARE(memo_->Caret(), TMemoPos{});
        QVERIFY(!memo_->HasSelection());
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

    void appendingBringsTheEndIntoView() {
        memo_->AppendText(QStringLiteral("Report\n"), Bold(12));
        QScrollBar* v = memo_->verticalScrollBar();
        int shown = 0;
        for (int batch = 0; batch < 30; ++batch) {
            {
                std::lock_guard lock(lock_);
                for (int i = 0; i < 37; ++i) lines_.Add("line " + std::to_string(shown + i));
            }
            memo_->AppendLines(static_cast<std::size_t>(shown), static_cast<std::size_t>(shown + 37));
            shown += 37;
            QCoreApplication::processEvents();
            // The last line shown is in view, and so is the end after it.
            const qint64 lastRow = memo_->RowCount() - 2;
            QCOMPARE(memo_->RowText(lastRow), QStringLiteral("line ") + QString::number(shown - 1));
            QVERIFY(v->maximum() > 0 || batch == 0);
            QCOMPARE(v->value(), v->maximum());
            QVERIFY(View()->rect().contains(memo_->CaretRect({lastRow, 0})));
            QVERIFY(View()->rect().contains(memo_->CaretRect(memo_->EndPos())));
            QCOMPARE(memo_->Caret(), memo_->EndPos());
        }
        QVERIFY(v->maximum() > 30 * 37 * QFontMetrics(memo_->LineFont()).height() / 2);

        // A failure mid-stream: its red text is below the lines, and in view.
        memo_->AppendText(QStringLiteral("\n"), QTextCharFormat());
        memo_->AppendText(QStringLiteral("Неуспешно четене на данни от ФУ!\n"), Red());
        QCoreApplication::processEvents();
        const qint64 redRow = memo_->RowCount() - 2;
        QCOMPARE(memo_->RowText(redRow), QStringLiteral("Неуспешно четене на данни от ФУ!"));
        const QRect redLine = memo_->CaretRect({redRow, 0}).united(memo_->CaretRect({redRow, 20}));
        QVERIFY(View()->rect().contains(redLine));
        QVERIFY2(RedPixels(View()->grab().toImage(), redLine) > 10, "the red text is drawn in view");

        // A user's selection goes when more text comes, as in the rich memo.
        memo_->SetSelection({0, 0}, {2, 1});
        memo_->AppendText(QStringLiteral("more"), QTextCharFormat());
        QVERIFY(!memo_->HasSelection());
        QCOMPARE(memo_->Caret(), memo_->EndPos());
        QCOMPARE(v->value(), v->maximum());

        // The device-data read's last step: back to the first line.
        memo_->ScrollToTop();
        QCOMPARE(v->value(), 0);
        QCOMPARE(memo_->Caret(), TMemoPos{});
    }

    void wideLastLineScrollsToItsEnd() {
        // Text without a line break at its end: the view follows the end
        // to the right, and a line break brings it back to the left edge.
        memo_->AppendText(QString(200, QLatin1Char('w')), QTextCharFormat());
        QScrollBar* h = memo_->horizontalScrollBar();
        QVERIFY(h->maximum() > 0);
        QVERIFY(h->value() > 0);
        QVERIFY(View()->rect().contains(memo_->CaretRect(memo_->EndPos())));
        memo_->AppendText(QStringLiteral("\n"), QTextCharFormat());
        QCOMPARE(h->value(), 0);
    }

    void placesAndCharacterPositionsAgree() {
        FillShown();
        const QString shown = Shown();
        QCOMPARE(memo_->TextLength(), qint64(shown.size()));
        QCOMPARE(memo_->RowCount(), qint64(7));
        const QStringList rows = shown.split(QLatin1Char('\n'));
        for (qint64 r = 0; r < memo_->RowCount(); ++r) QCOMPARE(memo_->RowText(r), rows.at(r));
        qint64 row = 0, col = 0;
        for (qint64 o = 0; o <= shown.size(); ++o) {
            QCOMPARE(memo_->PosAt(o), (TMemoPos{row, col}));
            QCOMPARE(memo_->OffsetOf({row, col}), o);
            if (o < shown.size()) QCOMPARE(memo_->Text(o, o + 1), shown.mid(o, 1));
            if (o < shown.size() && shown.at(o) == QLatin1Char('\n')) {
                ++row;
                col = 0;
            } else {
                ++col;
            }
        }
        // Any stretch reads back as the same stretch of the whole.
        for (qint64 a = 0; a <= shown.size(); a += 3)
            for (qint64 b = a; b <= shown.size(); b += 5) QCOMPARE(memo_->Text(a, b), shown.mid(a, b - a));
        // Places past a row's end or the last row are brought back inside.
        QCOMPARE(memo_->OffsetOf({1, 99}), qint64(QStringLiteral("Report\nabc def").size()));
        QCOMPARE(memo_->OffsetOf({99, 0}), qint64(shown.size()));
    }

    void mouseDragAndCopyPutTheExactTextOnTheClipboard() {
        FillShown();
        SetClipboard(QStringLiteral("before"));
        // From inside the report, over the tape lines, into the failure text.
        QTest::mousePress(View(), Qt::LeftButton, {}, At({0, 2}));
        QTest::mouseMove(View(), At({2, 5}));
        QTest::mouseMove(View(), At({5, 3}));
        QTest::mouseRelease(View(), Qt::LeftButton, {}, At({5, 3}));
        const QString expected = QStringLiteral("port\nabc def\n") + Cp("\xc4\xee\xea \x98 end") +
                                 QStringLiteral("\nx y\n\nfai");
        QCOMPARE(memo_->SelectedText(), expected);
        QCOMPARE(Clipboard(), QStringLiteral("before"));  // nothing copied yet
        QTest::keyClick(memo_.get(), Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(Clipboard(), expected);

        // Ctrl+Insert copies as well; a drag upwards selects the same way.
        SetClipboard(QStringLiteral("before"));
        QTest::mousePress(View(), Qt::LeftButton, {}, At({2, 3}));
        QTest::mouseMove(View(), At({1, 4}));
        QTest::mouseRelease(View(), Qt::LeftButton, {}, At({1, 4}));
        QTest::keyClick(memo_.get(), Qt::Key_Insert, Qt::ControlModifier);
        QCOMPARE(Clipboard(), QStringLiteral("def\n") + Cp("\xc4\xee\xea"));

        // A click alone selects nothing, and copying nothing keeps the clipboard.
        QTest::mouseClick(View(), Qt::LeftButton, {}, At({3, 1}));
        QVERIFY(!memo_->HasSelection());
        QCOMPARE(memo_->Caret(), (TMemoPos{3, 1}));
        QTest::keyClick(memo_.get(), Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(Clipboard(), QStringLiteral("def\n") + Cp("\xc4\xee\xea"));
    }

    void dragBelowTheViewScrollsAndSelectsOn() {
        memo_->AppendText(QStringLiteral("H\n"), QTextCharFormat());
        {
            std::lock_guard lock(lock_);
            for (int i = 0; i < 500; ++i) lines_.Add("row " + std::to_string(i));
        }
        memo_->AppendLines(0, 500);
        memo_->ScrollToTop();
        QTest::mousePress(View(), Qt::LeftButton, {}, At({1, 0}));
        QTest::mouseMove(View(), QPoint(20, View()->height() + 30));
        QVERIFY(memo_->verticalScrollBar()->value() > 0);
        const qint64 reached = memo_->Caret().row;
        QTRY_VERIFY(memo_->Caret().row > reached + 3);  // it goes on while the button is held
        QTest::mouseRelease(View(), Qt::LeftButton, {}, QPoint(20, View()->height() + 30));
        QVERIFY(memo_->SelectedText().startsWith(QStringLiteral("row 0\nrow 1\n")));
    }

    void ctrlACopiesReportAndLines() {
        FillShown();
        SetClipboard(QString());
        QTest::keyClick(memo_.get(), Qt::Key_A, Qt::ControlModifier);
        QCOMPARE(memo_->Anchor(), TMemoPos{});
        QCOMPARE(memo_->Caret(), memo_->EndPos());
        QTest::keyClick(memo_.get(), Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(Clipboard(), Shown());
    }

    void doubleClickSelectsAWord_data() {
        QTest::addColumn<qint64>("row");
        QTest::addColumn<qint64>("col");
        QTest::addColumn<QString>("word");
        QTest::newRow("report") << qint64(0) << qint64(3) << QStringLiteral("Report");
        QTest::newRow("tape line, second word") << qint64(1) << qint64(5) << QStringLiteral("def");
        QTest::newRow("tape line, at a word's start") << qint64(1) << qint64(4) << QStringLiteral("def");
        QTest::newRow("Cyrillic") << qint64(2) << qint64(1) << QStringLiteral("Док");
        QTest::newRow("failure text") << qint64(5) << qint64(8) << QStringLiteral("now");
        QTest::newRow("just after a word") << qint64(3) << qint64(1) << QStringLiteral("x");
    }
    void doubleClickSelectsAWord() {
        QFETCH(qint64, row);
        QFETCH(qint64, col);
        QFETCH(QString, word);
        FillShown();
        QTest::mouseDClick(View(), Qt::LeftButton, {}, At({row, col}));
        QCOMPARE(memo_->SelectedText(), word);
    }

    void shiftClickExtendsTheSelection() {
        FillShown();
        QTest::mouseClick(View(), Qt::LeftButton, {}, At({1, 4}));
        QTest::mouseClick(View(), Qt::LeftButton, Qt::ShiftModifier, At({3, 1}));
        QCOMPARE(memo_->SelectedText(), QStringLiteral("def\n") + Cp("\xc4\xee\xea \x98 end") + QStringLiteral("\nx"));
        // Again from the same anchor, now upwards into the report.
        QTest::mouseClick(View(), Qt::LeftButton, Qt::ShiftModifier, At({0, 4}));
        QCOMPARE(memo_->SelectedText(), QStringLiteral("rt\nabc "));
        QCOMPARE(memo_->Anchor(), (TMemoPos{1, 4}));
    }

    void keyboardSelection_data() {
        QTest::addColumn<qint64>("row");
        QTest::addColumn<qint64>("col");
        QTest::addColumn<QList<int>>("keys");  // key | modifiers, in order
        QTest::addColumn<QString>("selected");
        const int S = Qt::SHIFT, C = Qt::CTRL;
        QTest::newRow("shift+right x3") << qint64(1) << qint64(0)
                                        << QList<int>{S | Qt::Key_Right, S | Qt::Key_Right, S | Qt::Key_Right}
                                        << QStringLiteral("abc");
        QTest::newRow("shift+left over a line end") << qint64(2) << qint64(0) << QList<int>{S | Qt::Key_Left}
                                                    << QStringLiteral("\n");
        QTest::newRow("shift+down keeps the column")
            << qint64(1) << qint64(1) << QList<int>{S | Qt::Key_Down} << QStringLiteral("bc def\n") + Cp("\xc4");
        QTest::newRow("shift+up into the report")
            << qint64(1) << qint64(2) << QList<int>{S | Qt::Key_Up} << QStringLiteral("port\nab");
        QTest::newRow("shift+end") << qint64(1) << qint64(4) << QList<int>{S | Qt::Key_End} << QStringLiteral("def");
        QTest::newRow("shift+home") << qint64(1) << qint64(4) << QList<int>{S | Qt::Key_Home}
                                    << QStringLiteral("abc ");
        QTest::newRow("ctrl+shift+end") << qint64(5) << qint64(0) << QList<int>{C | S | Qt::Key_End}
                                        << QStringLiteral("failed now\n");
        QTest::newRow("ctrl+shift+home") << qint64(0) << qint64(3) << QList<int>{C | S | Qt::Key_Home}
                                         << QStringLiteral("Rep");
        QTest::newRow("shift+pgdn to the end") << qint64(3) << qint64(0) << QList<int>{S | Qt::Key_PageDown}
                                               << QStringLiteral("x y\n\nfailed now\n");
        QTest::newRow("shift+pgup to the start") << qint64(1) << qint64(0) << QList<int>{S | Qt::Key_PageUp}
                                                 << QStringLiteral("Report\n");
        QTest::newRow("a plain arrow drops the selection")
            << qint64(1) << qint64(0) << QList<int>{S | Qt::Key_Right, Qt::Key_Right} << QString();
        QTest::newRow("down past a short row and on keeps the column")
            << qint64(2) << qint64(4) << QList<int>{S | Qt::Key_Down, S | Qt::Key_Down, S | Qt::Key_Down}
            << Cp("\x98 end") + QStringLiteral("\nx y\n\nfail");
    }
    void keyboardSelection() {
        QFETCH(qint64, row);
        QFETCH(qint64, col);
        QFETCH(QList<int>, keys);
        QFETCH(QString, selected);
        FillShown();
        QTest::mouseClick(View(), Qt::LeftButton, {}, At({row, col}));
        QCOMPARE(memo_->Caret(), (TMemoPos{row, col}));
        for (int k : keys)
            QTest::keyClick(memo_.get(), static_cast<Qt::Key>(k & ~Qt::KeyboardModifierMask),
                            Qt::KeyboardModifiers(k & Qt::KeyboardModifierMask));
        QCOMPARE(memo_->SelectedText(), selected);
    }

    void pageKeysMoveByAScreenful() {
        {
            std::lock_guard lock(lock_);
            for (int i = 0; i < 1000; ++i) lines_.Add("row " + std::to_string(i));
        }
        memo_->AppendLines(0, 1000);
        memo_->ScrollToTop();
        QTest::keyClick(memo_.get(), Qt::Key_PageDown, Qt::ShiftModifier);
        const qint64 page = memo_->Caret().row;
        const int lineHeight = QFontMetrics(memo_->LineFont()).height();
        QVERIFY(page >= memo_->viewport()->height() / lineHeight - 2);
        QVERIFY(page <= memo_->viewport()->height() / lineHeight);
        QVERIFY(memo_->SelectedText().startsWith(QStringLiteral("row 0\nrow 1\n")));
        QTest::keyClick(memo_.get(), Qt::Key_PageDown, Qt::ShiftModifier);
        QCOMPARE(memo_->Caret().row, 2 * page);
        QVERIFY(View()->rect().contains(memo_->CaretRect(memo_->Caret())));
        QTest::keyClick(memo_.get(), Qt::Key_PageUp);
        QCOMPARE(memo_->Caret().row, page);
        QVERIFY(!memo_->HasSelection());
        QVERIFY(View()->rect().contains(memo_->CaretRect(memo_->Caret())));
    }

    void contextMenuCopiesAndSelectsAll() {
        FillShown();
        std::unique_ptr<QMenu> menu(memo_->CreateContextMenu(nullptr));
        QStringList captions;
        for (QAction* a : menu->actions())
            if (!a->isSeparator()) captions << a->text();
        QCOMPARE(captions, (QStringList{QStringLiteral("Копирай"), QStringLiteral("Избери всичко")}));
        QAction* copy = menu->actions().first();
        QAction* all = menu->actions().last();
        QVERIFY(!copy->isEnabled());  // nothing selected yet
        all->trigger();
        QCOMPARE(memo_->SelectedText(), Shown());

        // The menu as a right click opens it: Copy puts the selection on the
        // clipboard.
        SetClipboard(QString());
        QStringList seen;
        QTimer::singleShot(0, this, [&] {
            auto* popup = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            if (!popup) return;
            for (QAction* a : popup->actions())
                if (!a->isSeparator()) seen << a->text() + (a->isEnabled() ? QString() : QStringLiteral(" (off)"));
            for (QAction* a : popup->actions())
                if (a->text() == QStringLiteral("Копирай")) a->trigger();
            popup->close();
        });
        const QPoint at = At({1, 2});
        QContextMenuEvent right(QContextMenuEvent::Mouse, at, View()->mapToGlobal(at));
        QCoreApplication::sendEvent(View(), &right);
        QCOMPARE(seen, (QStringList{QStringLiteral("Копирай"), QStringLiteral("Избери всичко")}));
        QCOMPARE(Clipboard(), Shown());
    }

    void accessibleTextIsWhatIsShown() {
        FillShown();
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(memo_.get());
        QVERIFY(iface);
        QAccessibleTextInterface* text = iface->textInterface();
        QVERIFY(text);
        QVERIFY(iface->state().readOnly);
        QVERIFY(iface->state().multiLine);
        const QString shown = Shown();
        QCOMPARE(text->characterCount(), int(shown.size()));
        QCOMPARE(text->text(0, text->characterCount()), shown);
        QCOMPARE(text->text(9, 20), shown.mid(9, 11));

        // A tape line and the failure text, line by line.
        int start = -1, end = -1;
        const int inLine = int(QStringLiteral("Report\nabc def\n").size()) + 2;
        QCOMPARE(text->textAtOffset(inLine, QAccessible::LineBoundary, &start, &end),
                 Cp("\xc4\xee\xea \x98 end") + QLatin1Char('\n'));
        QCOMPARE(start, int(QStringLiteral("Report\nabc def\n").size()));
        QCOMPARE(text->textAfterOffset(inLine, QAccessible::LineBoundary, &start, &end), QStringLiteral("x y\n"));
        QCOMPARE(text->textBeforeOffset(inLine, QAccessible::LineBoundary, &start, &end), QStringLiteral("abc def\n"));
        QCOMPARE(text->textAtOffset(inLine, QAccessible::WordBoundary, &start, &end), Cp("\xc4\xee\xea"));
        const int failed = int(shown.indexOf(QStringLiteral("failed")));
        QCOMPARE(text->textAtOffset(failed + 1, QAccessible::LineBoundary, &start, &end), QStringLiteral("failed now\n"));

        // The caret and the selection, both ways.
        memo_->SetSelection({1, 4}, {2, 3});
        QCOMPARE(text->selectionCount(), 1);
        text->selection(0, &start, &end);
        QCOMPARE(text->text(start, end), memo_->SelectedText());
        QCOMPARE(text->text(start, end), QStringLiteral("def\n") + Cp("\xc4\xee\xea"));
        QCOMPARE(text->cursorPosition(), end);
        text->setSelection(0, 0, 6);
        QCOMPARE(memo_->SelectedText(), QStringLiteral("Report"));
        text->removeSelection(0);
        QCOMPARE(text->selectionCount(), 0);
        text->setCursorPosition(failed);
        QCOMPARE(memo_->Caret(), (TMemoPos{5, 0}));

        // Geometry: the character at a point is the one drawn there.
        const QRect r = text->characterRect(inLine);
        QVERIFY(r.isValid());
        QCOMPARE(text->offsetAtPoint(r.topLeft() + QPoint(0, r.height() / 2)), inLine);
    }

    void selectionIsDrawnInTheHighlightColours() {
        FillShown();
        memo_->SetSelection({0, 2}, {5, 3});
        QCoreApplication::processEvents();
        const QImage image = memo_->viewport()->grab().toImage();
        const QColor highlight = memo_->palette().color(QPalette::Highlight);
        // A whole tape line inside the selection is on the highlight, the
        // unselected start of the report and end of the failure text not.
        const auto band = [&](TMemoPos from, TMemoPos to) {
            const QRect a = memo_->CaretRect(from), b = memo_->CaretRect(to);
            return QRect(QPoint(a.left() + 1, a.top() + 1), QPoint(b.left() - 1, b.bottom() - 1));
        };
        const QRect line = band({1, 0}, {1, 7});
        QVERIFY(PixelsOf(image, line, highlight) > line.width() * line.height() / 3);
        // Its text is drawn in the highlighted-text colour, not the usual one.
        QCOMPARE(PixelsOf(image, line, memo_->palette().color(QPalette::Text)), 0);
        QVERIFY(PixelsOf(image, band({0, 0}, {0, 2}), memo_->palette().color(QPalette::Text)) > 0);
        QCOMPARE(PixelsOf(image, band({0, 0}, {0, 2}), highlight), 0);
        QCOMPARE(PixelsOf(image, band({5, 3}, {5, 10}), highlight), 0);
        QVERIFY(PixelsOf(image, band({5, 0}, {5, 3}), highlight) > 0);
        QVERIFY(PixelsOf(image, band({0, 2}, {0, 6}), highlight) > 0);

        // The picture of it, for a person to look at.
        QVERIFY(memo_->grab().save(ScreenshotPath(QStringLiteral("memo_selection.png"))));
    }

    // A line of a tape can be a million characters long: laying it out
    // whole at every paint would hold the window. Only the stretch in view
    // is drawn, wherever the view is, from the character at its left edge;
    // a selection in it is drawn where its characters are.
    void longLineIsDrawnOnlyWhereItIsInView_data() {
        QTest::addColumn<double>("scrolled");  // share of the horizontal scroll range
        QTest::newRow("at the left edge") << 0.0;
        QTest::newRow("in the middle") << 0.5;
        QTest::newRow("at the right end") << 1.0;
    }
    void longLineIsDrawnOnlyWhereItIsInView() {
        QFETCH(double, scrolled);
        // Numbered blocks: any stretch of a few blocks tells where it is from.
        std::string line;
        for (int i = 0; line.size() < 100000; ++i) {
            char block[16];
            std::snprintf(block, sizeof block, "%06d ", i);
            line += block;
        }
        line.resize(100000);
        const QString text = QString::fromLatin1(line);
        memo_->AppendText(QStringLiteral("Report\n"), Bold(12));
        AddLines({line.c_str(), "short"});
        memo_->AppendLines(0, 2);
        memo_->ScrollToTop();
        QScrollBar* h = memo_->horizontalScrollBar();
        const int value = int(h->maximum() * scrolled);
        h->setValue(value);
        // Ten characters selected near the view's left edge.
        const QRect row = memo_->CaretRect({1, 0});
        const qint64 left = memo_->PosAtPoint({0, row.center().y()}).col;
        memo_->SetSelection({1, left + 3}, {1, left + 13});
        QCOMPARE(h->value(), value);  // it was in view already

        RecordingDevice device(View()->size(), View());
        View()->render(&device);
        const int charWidth = QFontMetrics(memo_->LineFont()).horizontalAdvance(QLatin1Char('0'));
        const int inView = View()->width() / charWidth + 3;
        QVERIFY(!device.texts.empty());
        for (const RecordingDevice::TextItem& t : device.texts)
            QVERIFY2(t.text.size() <= inView, qPrintable(QStringLiteral("%1 characters drawn at once, %2 fit in view")
                                                             .arg(t.text.size())
                                                             .arg(inView)));

        // The long line's text items, the selected ones apart.
        const QColor selectedPen = memo_->palette().color(QPalette::HighlightedText);
        std::vector<RecordingDevice::TextItem> plain, selected;
        for (const RecordingDevice::TextItem& t : device.texts)
            if (t.at.y() > row.top() && t.at.y() <= row.bottom() + 1)
                (t.pen == selectedPen ? selected : plain).push_back(t);
        QCOMPARE(plain.size(), std::size_t(1));
        QCOMPARE(selected.size(), std::size_t(1));
        // It is a stretch of the line, drawn where its columns are, from the
        // character under the view's left edge (or the line's first) to the
        // view's right edge or the line's end.
        const RecordingDevice::TextItem& drawn = plain.front();
        const qsizetype first = text.indexOf(drawn.text);
        QVERIFY(first >= 0);
        QVERIFY(std::abs(drawn.at.x() - memo_->CaretRect({1, qint64(first)}).left()) <= 1);
        const qreal advance = drawn.width / drawn.text.size();
        if (first == 0)
            QCOMPARE(qRound(drawn.at.x()), row.left());
        else
            QVERIFY2(drawn.at.x() <= 0 && drawn.at.x() + advance > 0,
                     qPrintable(QStringLiteral("column %1 drawn at x %2").arg(first).arg(drawn.at.x())));
        const int end = std::min(View()->width(), memo_->CaretRect({1, qint64(text.size())}).left());
        QVERIFY2(drawn.at.x() + drawn.width >= end - 1, "the line is drawn through the view");

        // One highlight band, from the first selected character to the last,
        // and both the usual and the highlighted glyphs are in it.
        const QColor highlight = memo_->palette().color(QPalette::Highlight);
        std::vector<QRectF> bands;
        for (const RecordingDevice::Fill& f : device.fills)
            if (f.color == highlight) bands.push_back(f.rect);
        QCOMPARE(bands.size(), std::size_t(1));
        const QRectF band = bands.front();
        QCOMPARE(qRound(band.left()), memo_->CaretRect({1, left + 3}).left());
        QCOMPARE(qRound(band.left() + band.width()), memo_->CaretRect({1, left + 13}).left());
        for (const RecordingDevice::TextItem& t : {plain.front(), selected.front()}) {
            const qsizetype from = text.indexOf(t.text);
            QVERIFY(from >= 0);
            const auto glyphX = [&](qint64 col) { return t.at.x() + (col - from) * t.width / t.text.size(); };
            QVERIFY2(std::abs(glyphX(left + 3) - band.left()) <= 1,
                     qPrintable(QStringLiteral("band at %1, glyph at %2").arg(band.left()).arg(glyphX(left + 3))));
            QVERIFY2(std::abs(glyphX(left + 13) - (band.left() + band.width())) <= 1,
                     qPrintable(QStringLiteral("band ends at %1, glyph at %2")
                                    .arg(band.left() + band.width())
                                    .arg(glyphX(left + 13))));
        }
    }

    void cutAndClearLeaveNoSelectionBehind() {
        FillShown();
        const qint64 header = QStringLiteral("Report\n").size();
        memo_->SelectAll();
        memo_->TruncateAt(header);
        QVERIFY(!memo_->HasSelection());
        QCOMPARE(memo_->Caret(), memo_->EndPos());
        QCOMPARE(memo_->SelectedText(), QString());
        memo_->SetSelection({0, 1}, {0, 4});
        memo_->clear();
        QVERIFY(!memo_->HasSelection());
        QCOMPARE(memo_->Caret(), TMemoPos{});
        QCOMPARE(memo_->RowCount(), qint64(1));
    }

    // What a cut or a clear removes is announced before it goes: as the
    // removed text itself, report, tape lines and failure text as shown, up
    // to the limit; past it, a tape too long to put in one string, as an
    // update of the whole text to what stays, without the old characters.
    // The caret's news follow, with the caret where it now is.
    void cutAndClearAnnounceWhatTheyRemove_data() {
        QTest::addColumn<bool>("clear");
        QTest::addColumn<qint64>("removed");  // characters the call removes
        QTest::addColumn<bool>("asUpdate");
        const qint64 limit = TStatusMemo::kMaxAnnouncedText;
        for (const bool clear : {true, false}) {
            const char* call = clear ? "clear" : "cut after the report";
            QTest::addRow("%s, a few lines", call) << clear << qint64(300) << false;
            QTest::addRow("%s, just at the limit", call) << clear << limit << false;
            QTest::addRow("%s, one past the limit", call) << clear << limit + 1 << true;
            QTest::addRow("%s, a tape three times the limit", call) << clear << 3 * limit << true;
        }
    }
    void cutAndClearAnnounceWhatTheyRemove() {
        QFETCH(bool, clear);
        QFETCH(qint64, removed);
        QFETCH(bool, asUpdate);
        FETCH_PLATFORM_ACCESSIBILITY(platform);
        const QString report = QStringLiteral("Report\n");
        const QString failure = QStringLiteral("\nfailed now\n");
        memo_->AppendText(report, Bold(12));
        // Tape lines of 60 bytes with Cyrillic in them; the last one makes up
        // the count.
        QString tape;
        {
            std::lock_guard lock(lock_);
            qint64 left = removed - (clear ? report.size() : 0) - failure.size();
            for (int i = 0; left > 0; ++i) {
                std::string line = "\xc4\xee\xea " + std::to_string(i) + " ";
                line.resize(static_cast<std::size_t>(left > 121 ? 60 : left - 1), '.');
                lines_.Add(line);
                tape += Cp(line.c_str()) + QLatin1Char('\n');
                left -= static_cast<qint64>(line.size()) + 1;
            }
        }
        memo_->AppendLines(0, lines_.size());
        memo_->AppendText(failure, Red());
        const QString kept = clear ? QString() : report;
        const QString gone = (clear ? report : QString()) + tape + failure;
        QCOMPARE(gone.size(), removed);
        QCOMPARE(memo_->TextLength(), kept.size() + removed);

        TextChangeRecorder recorder(platform, memo_.get());
        if (clear)
            memo_->clear();
        else
            memo_->TruncateAt(report.size());
        QCOMPARE(memo_->toPlainText(), kept);
        QCOMPARE(recorder.changes.size(), std::size_t(1));
        const TextChange& change = recorder.changes.front();
        if (asUpdate) {
            QCOMPARE(change.type, QAccessible::TextUpdated);
            QCOMPARE(change.position, 0);
            QCOMPARE(change.removed, QString());
            QCOMPARE(change.inserted, kept);
        } else {
            QCOMPARE(change.type, QAccessible::TextRemoved);
            QCOMPARE(change.position, int(kept.size()));
            if (removed < 1000)
                QCOMPARE(change.removed, gone);
            else  // no megabyte in the log
                QVERIFY2(change.removed == gone, qPrintable(QStringLiteral("%1 characters announced of %2")
                                                                .arg(change.removed.size())
                                                                .arg(gone.size())));
        }
        QCOMPARE(recorder.events.front().type, change.type);
        const auto caret = std::find_if(recorder.events.rbegin(), recorder.events.rend(),
                                        [](const auto& e) { return e.type == QAccessible::TextCaretMoved; });
        QVERIFY(caret != recorder.events.rend());
        QCOMPARE(caret->cursor, int(kept.size()));
    }

    void returnKeyIsLeftToTheWindow() {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::ShiftModifier);
        QCoreApplication::sendEvent(memo_.get(), &press);
        QVERIFY(!press.isAccepted());
        QVERIFY(memo_->isReadOnly());
    }
};

FD_QTEST_MAIN(StatusMemoTest)
#include "test_status_memo.moc"
