#pragma once
// The main window's status memo: read-only styled text that the memo
// writer appends to, with the lines of a KLEN read in between.
//
// A tape can hold a million lines and more. A text document makes one
// block per line (several hundred bytes and a few microseconds each), so
// the memo keeps no per-line copy: its text is a sequence of parts, each
// either a small text document (the device-data report at the top, the
// failure text after the lines) or a range of lines of the window's line
// list, which it draws straight from that list, only the rows in view.
// Showing more lines extends a range, whatever their number; the scroll
// range follows the line count and the longest line.
//
// It behaves as a read-only rich memo: appending puts the caret at the end
// and brings it into view; text is selected with the mouse and the keyboard
// and copied; a screen reader reads it through the accessibility text
// interface. A place in the text is a row (a line of the plain text, as
// split at '\n') and a column in it, so the caret and the selection's other
// end are two such places whatever the number of lines.

#include <QAbstractScrollArea>
#include <QBasicTimer>
#include <QFont>
#include <QPoint>
#include <QTextCharFormat>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

class QMenu;
class QTextDocument;
class TKlenLines;

// A place in the memo's text: before the character `col` of the row `row`.
struct TMemoPos {
    qint64 row = 0;
    qint64 col = 0;
    friend auto operator<=>(const TMemoPos&, const TMemoPos&) = default;
};

class TStatusMemo : public QAbstractScrollArea {
    Q_OBJECT
public:
    explicit TStatusMemo(QWidget* parent = nullptr);
    ~TStatusMemo() override;

    // The line list that AppendLines refers to, and the lock that guards
    // it (another thread appends to it). Both outlive the memo.
    void SetLineSource(const TKlenLines* lines, std::mutex* lock);
    // The font the KLEN lines are drawn in (a fixed-pitch one).
    void SetLineFont(const QFont& font);
    QFont LineFont() const { return lineFont_; }
    // The distance between tab stops of the text parts, in pixels.
    void setTabStopDistance(qreal distance);

    // Appends text at the end in this format; '\n' ends a line. The caret
    // goes to the end, the selection is emptied, the end comes into view.
    void AppendText(const QString& text, const QTextCharFormat& format);
    // Shows the lines first .. last - 1 of the line list after everything
    // shown so far, each on a line of its own; caret and view as AppendText.
    void AppendLines(std::size_t first, std::size_t last);
    // Deletes the text from this character position to the end; the caret
    // stays at the new end.
    void TruncateAt(qint64 position);
    // Deletes all text.
    void clear();
    // Both tell assistive technology what they delete: up to this many
    // characters as the removed text itself, more as an update of the whole
    // text without the old characters. 1 Mi characters (2 MiB of UTF-16) is
    // any device-data report and a tape of some 30,000 lines, built in a few
    // milliseconds; beyond it the cost would grow with the tape.
    static constexpr qint64 kMaxAnnouncedText = qint64{1} << 20;

    // The memo's text as plain text, lines ended by '\n', and its length.
    QString toPlainText() const;
    qint64 TextLength() const;
    // The plain text from one character position to another.
    QString Text(qint64 from, qint64 to) const;
    // The KLEN lines the memo shows.
    std::size_t ShownLineCount() const;

    // Rows are the lines of the plain text; the last one follows the last
    // '\n' (empty when the text ends with a line break).
    qint64 RowCount() const;
    QString RowText(qint64 row) const;
    TMemoPos EndPos() const;
    // Character position <-> row and column.
    qint64 OffsetOf(TMemoPos pos) const;
    TMemoPos PosAt(qint64 offset) const;
    // Where a place is drawn (a caret-wide rectangle of its row's height)
    // and the place nearest a point, both in viewport coordinates.
    QRect CaretRect(TMemoPos pos) const;
    TMemoPos PosAtPoint(QPoint viewportPoint) const;

    // The caret and the selection (from the anchor to the caret).
    TMemoPos Caret() const { return caret_; }
    TMemoPos Anchor() const { return anchor_; }
    bool HasSelection() const { return caret_ != anchor_; }
    void SetSelection(TMemoPos anchor, TMemoPos caret);
    void SelectAll();
    QString SelectedText() const;
    // Puts the selected text on the clipboard; nothing without a selection.
    void Copy();
    // The context menu: "Копирай" and "Избери всичко". The caller owns it.
    QMenu* CreateContextMenu(QWidget* parent);

    // The text part at the top (the device-data report), and the one after
    // the last KLEN lines (nullptr while none follows them).
    QTextDocument* document() const;
    QTextDocument* trailerDocument() const;

    bool isReadOnly() const { return true; }
    // The caret to the very start with nothing selected, and the view to
    // the first line.
    void ScrollToTop();
    // Scrolls as little as needed to show this place.
    void EnsureVisible(TMemoPos pos);

protected:
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void contextMenuEvent(QContextMenuEvent* e) override;
    void timerEvent(QTimerEvent* e) override;
    void changeEvent(QEvent* e) override;
    void scrollContentsBy(int dx, int dy) override;
    bool event(QEvent* e) override;

private:
    struct Part {
        std::unique_ptr<QTextDocument> doc;  // a text part; null for lines
        std::size_t first = 0, count = 0;    // a lines part: its range
        qint64 chars = 0;                    // plain-text length (lines: with their '\n')
        int height = 0;                      // pixels it takes before the next part
        int width = 0;                       // pixels of its widest line
        std::size_t longest = 0;             // a lines part: its longest line, in characters
    };
    // A row found in its part.
    struct RowLoc {
        std::size_t part = 0;
        qint64 local = 0;     // row within the part
        qint64 firstRow = 0;  // the part's first row
        qint64 offset = 0;    // the part's first character
        int top = 0;          // the part's top, content pixels
    };

    std::unique_ptr<QTextDocument> NewDocument() const;
    void Measure(Part& p, bool last) const;  // chars, height, width of a text part
    void Relayout();                         // every part's measures
    void UpdateScrollBars();
    int ContentHeight() const;
    int ContentWidth() const;
    QString LineText(std::size_t index) const;  // caller holds the lock
    // A line of a text part written in the lines' font, when a line joins
    // a text's unfinished last line or the cut-off start of one stays.
    QTextCharFormat LineTextFormat() const;
    // For a lines part, the caller holding the lock: the lines of its range
    // still in the list, and the line holding a character of the part
    // (the last one starting at or before it) with that line's start.
    struct LineAt {
        std::size_t index = 0;  // within the part
        qint64 start = 0;       // its first character, within the part
    };
    std::size_t AvailableLines(const Part& p) const;
    LineAt LineAtOffset(const Part& p, qint64 local) const;
    static bool EndsWithLineBreak(const QTextDocument* doc);

    qint64 PartRows(std::size_t i) const;
    RowLoc Locate(qint64 row) const;
    qint64 RowLength(qint64 row) const;
    qint64 LocalOffset(const RowLoc& at, qint64 col) const;  // within the part
    TMemoPos Clamp(TMemoPos pos) const;
    // A row's top and height, and a column's x, in content pixels.
    void RowExtent(const RowLoc& at, int* top, int* height) const;
    int ColumnX(const RowLoc& at, qint64 col) const;
    int LineX(const QString& text, qint64 col) const;
    qint64 LineColumnAt(const QString& text, int x) const;
    TMemoPos PosAtContent(QPoint p) const;
    QPoint ContentOrigin() const;  // where content (0, 0) is in the viewport
    void Append(const QString& text, const QTextCharFormat& format);
    void MoveCaret(TMemoPos to, bool keepAnchor);
    void CaretToEnd();
    void NotifyCaret();
    // Announces that the text from this position to the end is about to go;
    // called while it is still there to read.
    void AnnounceRemovalFrom(qint64 position);
    void DragTo(QPoint viewportPoint);

    std::vector<Part> parts_;  // parts_[0] is always a text part
    const TKlenLines* lines_ = nullptr;
    std::mutex* lock_ = nullptr;
    QFont lineFont_;
    QTextCharFormat lineFormat_;
    int lineHeight_ = 1;
    int lineAscent_ = 0;
    int charWidth_ = 1;
    qreal charAdvance_ = 1;  // the same unrounded: where a long line's columns are
    qreal tabStop_ = 80;
    TMemoPos caret_, anchor_;
    qint64 goalCol_ = 0;  // the column Up and Down keep to
    bool dragging_ = false;
    QPoint dragPoint_;
    QBasicTimer autoScroll_;
    static constexpr int kMargin = 4;
};
