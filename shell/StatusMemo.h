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

#include <QAbstractScrollArea>
#include <QFont>
#include <QTextCharFormat>
#include <QTextCursor>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

class QTextDocument;
class TKlenLines;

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

    // Appends text at the end in this format; '\n' ends a line.
    void AppendText(const QString& text, const QTextCharFormat& format);
    // Shows the lines first .. last - 1 of the line list after everything
    // shown so far, each on a line of its own.
    void AppendLines(std::size_t first, std::size_t last);
    // Deletes the text from this character position to the end.
    void TruncateAt(qint64 position);
    void clear();

    // The memo's text as plain text, lines ended by '\n', and its length.
    QString toPlainText() const;
    qint64 TextLength() const;
    // The KLEN lines the memo shows.
    std::size_t ShownLineCount() const;

    // The text part at the top (the device-data report), and the one after
    // the last KLEN lines (nullptr while none follows them).
    QTextDocument* document() const;
    QTextDocument* trailerDocument() const;
    // The caret's place in the text part at the top: where the last scroll
    // to the top put it. The memo is read-only; the caret is not drawn.
    QTextCursor textCursor() const;

    bool isReadOnly() const { return true; }
    void ScrollToTop();

protected:
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void changeEvent(QEvent* e) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    struct Part {
        std::unique_ptr<QTextDocument> doc;  // a text part; null for lines
        std::size_t first = 0, count = 0;    // a lines part: its range
        qint64 chars = 0;                    // plain-text length (lines: with their '\n')
        int height = 0;                      // pixels it takes before the next part
        int width = 0;                       // pixels of its widest line
        std::size_t longest = 0;             // a lines part: its longest line, in characters
    };

    std::unique_ptr<QTextDocument> NewDocument() const;
    void Measure(Part& p, bool last) const;  // chars, height, width of a text part
    void Relayout();                         // every part's measures
    void UpdateScrollBars();
    int LineHeight() const { return lineHeight_; }
    int ContentHeight() const;
    int ContentWidth() const;
    QString LineText(std::size_t index) const;  // caller holds the lock
    static bool EndsWithLineBreak(const QTextDocument* doc);

    std::vector<Part> parts_;  // parts_[0] is always a text part
    const TKlenLines* lines_ = nullptr;
    std::mutex* lock_ = nullptr;
    QFont lineFont_;
    QTextCharFormat lineFormat_;
    int lineHeight_ = 1;
    int lineAscent_ = 0;
    int charWidth_ = 1;
    qreal tabStop_ = 80;
    int caret_ = 0;
    static constexpr int kMargin = 4;
};
