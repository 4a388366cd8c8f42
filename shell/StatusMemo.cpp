/*
 * Shows a read-only, selectable text view in which rich-text parts alternate with parts that only
 * refer to a range of lines in a shared TKlenLines list, read under a mutex. parts_ is an ordered
 * list. A document part owns a QTextDocument. A line part records first, count, chars and longest.
 * The first part is created as a document and stays one. Measure and Relayout cache each part's
 * size, and rows, offsets and pixel positions are all found by walking parts_ in order. Caret and
 * anchor are row and column pairs, turned into character offsets for copying and for the
 * accessibility interface, which exposes the same plain text.
 */
#include "shell/StatusMemo.h"

#include <QAbstractTextDocumentLayout>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextBoundaryFinder>
#include <QTextDocument>
#include <QTextLayout>
#include <QTextOption>
#include <algorithm>
#include <array>
#include <climits>
#include <cmath>

#include "platform/Cp1251.h"
#include "shell/KlenLines.h"

namespace {

// Each Windows-1251 byte as its one UTF-16 character (the code page is
// bijective and lies wholly in the basic plane).
const std::array<char16_t, 256>& ByteChars() {
    // Built on the first call by converting each single byte through Cp1251ToUtf8 and keeping the
    // first UTF-16 unit. A byte that yields no text maps to '?'.
    static const std::array<char16_t, 256> table = [] {
        std::array<char16_t, 256> t{};
        for (int b = 0; b < 256; ++b) {
            const QString s = QString::fromStdString(platform::Cp1251ToUtf8(std::string(1, static_cast<char>(b))));
            t[static_cast<std::size_t>(b)] = s.isEmpty() ? u'?' : s.at(0).unicode();
        }
        return t;
    }();
    return table;
}

// Appends bytes [from, to) of a line as characters.
void AppendBytes(QString& out, std::string_view bytes, std::size_t from, std::size_t to) {
    // to is clamped to the line's size, so an empty or reversed range appends nothing.
    to = std::min(to, bytes.size());
    if (from >= to) return;
    const qsizetype at = out.size();
    // The string is grown once and filled through its buffer, one UTF-16 unit per byte. A column
    // in a line therefore equals a byte index in it.
    out.resize(at + static_cast<qsizetype>(to - from));
    const auto& chars = ByteChars();
    char16_t* d = reinterpret_cast<char16_t*>(out.data()) + at;
    for (std::size_t i = from; i < to; ++i) *d++ = chars[static_cast<unsigned char>(bytes[i])];
}

// A line longer than this is drawn only where it is in view, from the
// character under the view's left edge, whatever the scroll position (a
// million characters laid out at every paint would hold the window); its
// columns lie at the font's pitch, which the selection band follows.
// Shorter ones are drawn whole, so a glyph wider than the font's pitch (a
// fallback font) can never shift the visible part.
constexpr std::size_t kClipDrawChars = 1000;

// Double-click selects runs of these characters. Combining marks count, so a letter with a mark
// stays inside its word.
bool IsWordChar(QChar c) { return c.isLetterOrNumber() || c == QLatin1Char('_') || c.isMark(); }

// Ctrl+C (and the platform's other copy keys) or Ctrl+Insert.
bool IsCopyKey(const QKeyEvent* k) {
    return k->matches(QKeySequence::Copy) || (k->key() == Qt::Key_Insert && k->modifiers() == Qt::ControlModifier);
}

// One line laid out in a font, for the x of a column and the column at an x.
struct LineLayout {
    QTextLayout layout;
    QTextLine line;
    // Only one line is created, so the whole text is placed on it and cursorToX and xToCursor
    // cover every column.
    LineLayout(const QString& text, const QFont& font, QPaintDevice* device) : layout(text, font, device) {
        layout.beginLayout();
        line = layout.createLine();
        layout.endLayout();
    }
};

}  // namespace

// ---- accessibility ----

// The memo for assistive technology: a read-only multi-line text whose
// characters are the memo's plain text, with its caret and selection.
class TStatusMemoAccessible : public QAccessibleWidget, public QAccessibleTextInterface {
public:
    // The role is EditableText, and state() adds readOnly, so readers treat the memo as a
    // read-only text field with a caret.
    explicit TStatusMemoAccessible(TStatusMemo* memo) : QAccessibleWidget(memo, QAccessible::EditableText) {}

    void* interface_cast(QAccessible::InterfaceType t) override {
        if (t == QAccessible::TextInterface) return static_cast<QAccessibleTextInterface*>(this);
        return QAccessibleWidget::interface_cast(t);
    }
    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        s.readOnly = true;
        s.multiLine = true;
        s.selectableText = true;
        s.focusable = true;
        return s;
    }

    // selection
    void selection(int index, int* start, int* end) const override {
        *start = *end = 0;
        // Only selection 0 exists; with no selection, both ends stay 0.
        if (index != 0 || !Memo()->HasSelection()) return;
        // The anchor may lie after the caret, so the two ends are ordered below.
        const qint64 a = Memo()->OffsetOf(Memo()->Anchor());
        const qint64 c = Memo()->OffsetOf(Memo()->Caret());
        *start = Int(std::min(a, c));
        *end = Int(std::max(a, c));
    }
    int selectionCount() const override { return Memo()->HasSelection() ? 1 : 0; }
    void addSelection(int start, int end) override { setSelection(0, start, end); }
    void removeSelection(int index) override {
        // Removing the selection collapses it onto the caret, which stays where it is.
        if (index == 0) Memo()->SetSelection(Memo()->Caret(), Memo()->Caret());
    }
    void setSelection(int index, int start, int end) override {
        if (index != 0) return;
        // PosAt clamps the offsets into the text, and SetSelection also scrolls the caret into
        // view.
        Memo()->SetSelection(Memo()->PosAt(start), Memo()->PosAt(end));
    }

    // cursor
    int cursorPosition() const override { return Int(Memo()->OffsetOf(Memo()->Caret())); }
    void setCursorPosition(int position) override {
        const TMemoPos p = Memo()->PosAt(position);
        Memo()->SetSelection(p, p);
    }

    // text
    QString text(int start, int end) const override { return Memo()->Text(start, end); }
    int characterCount() const override { return Int(Memo()->TextLength()); }
    QString textAtOffset(int offset, QAccessible::TextBoundaryType type, int* start, int* end) const override {
        return Around(offset, type, 0, start, end);
    }
    QString textBeforeOffset(int offset, QAccessible::TextBoundaryType type, int* start, int* end) const override {
        return Around(offset, type, -1, start, end);
    }
    QString textAfterOffset(int offset, QAccessible::TextBoundaryType type, int* start, int* end) const override {
        return Around(offset, type, 1, start, end);
    }

    // geometry
    QRect characterRect(int offset) const override {
        // The rectangle runs from this character's caret x to the next one's and is at least one
        // pixel wide. At a row's end it keeps the caret's 1-pixel width.
        const TMemoPos p = Memo()->PosAt(offset);
        QRect r = Memo()->CaretRect(p);
        const QString row = Memo()->RowText(p.row);
        if (p.col < row.size()) {
            const QRect next = Memo()->CaretRect({p.row, p.col + 1});
            r.setRight(std::max(r.left(), next.left() - 1));
        }
        // CaretRect is in viewport coordinates, but the interface expects screen coordinates.
        return QRect(Memo()->viewport()->mapToGlobal(r.topLeft()), r.size());
    }
    int offsetAtPoint(const QPoint& point) const override {
        const QPoint local = Memo()->viewport()->mapFromGlobal(point);
        // A point outside the visible viewport gives -1, meaning no character.
        if (!Memo()->viewport()->rect().contains(local)) return -1;
        return Int(Memo()->OffsetOf(Memo()->PosAtPoint(local)));
    }
    void scrollToSubstring(int start, int end) override {
        // The end is shown first and then the start, so when both cannot fit, the start is what
        // stays in view.
        Memo()->EnsureVisible(Memo()->PosAt(end));
        Memo()->EnsureVisible(Memo()->PosAt(start));
    }
    QString attributes(int offset, int* start, int* end) const override {
        *start = *end = offset;
        return QString();
    }

private:
    TStatusMemo* Memo() const { return static_cast<TStatusMemo*>(widget()); }
    // Offsets are qint64 but the interface takes int, so values are clamped into 0..INT_MAX
    // instead of wrapping.
    static int Int(qint64 v) { return static_cast<int>(std::clamp<qint64>(v, 0, INT_MAX)); }

    // The unit of text of this boundary type at, before (-1) or after (1)
    // the offset. Lines, sentences and paragraphs are rows (with their line
    // end); words are found within the row, so a query never reads more
    // than one row of a long tape.
    QString Around(int offset, QAccessible::TextBoundaryType type, int dir, int* start, int* end) const {
        *start = *end = -1;
        // An offset outside 0..length gives an empty string with start and end at -1. The length
        // itself is accepted, as a caret place.
        const qint64 length = Memo()->TextLength();
        if (offset < 0 || offset > length) return QString();
        // NoBoundary means the whole text, which has no unit before or after it.
        if (type == QAccessible::NoBoundary) {
            if (dir != 0) return QString();
            *start = 0;
            *end = Int(length);
            return Memo()->Text(0, length);
        }
        qint64 s = 0, e = 0;
        const auto unitAt = [&](qint64 at, qint64* us, qint64* ue) {
            const TMemoPos p = Memo()->PosAt(at);
            // p.col is the offset's distance from its row's start, so subtracting it gives the
            // row's first offset.
            const qint64 rowStart = at - p.col;
            const QString row = Memo()->RowText(p.row);
            // A row's unit includes its '\n', except on the last row, which has none. For example,
            // with rows "ab" and "c", offset 1 gives rowStart 0 and rowEnd 3.
            const qint64 rowEnd = rowStart + row.size() + (p.row + 1 < Memo()->RowCount() ? 1 : 0);
            if (type == QAccessible::CharBoundary) {
                *us = at;
                *ue = std::min(at + 1, length);
            } else if (type == QAccessible::WordBoundary && p.col < row.size()) {
                // The finder sees only this row. The boundary at or before the column gives the
                // start, and the next boundary gives the end. When none is found, 0 and the row's
                // size are used.
                QTextBoundaryFinder f(QTextBoundaryFinder::Word, row);
                f.setPosition(static_cast<qsizetype>(p.col));
                qsizetype b = f.isAtBoundary() ? f.position() : f.toPreviousBoundary();
                if (b < 0) b = 0;
                f.setPosition(static_cast<qsizetype>(p.col));
                qsizetype n = f.toNextBoundary();
                if (n < 0) n = row.size();
                *us = rowStart + b;
                *ue = rowStart + n;
            } else {
                *us = rowStart;
                *ue = rowEnd;
            }
        };
        unitAt(offset, &s, &e);
        // Before means the unit holding the offset just before this unit's start; after means the
        // unit that starts at its end. For "ab cd" at offset 4, the first unit is 3..5, and dir -1
        // then looks at offset 2, giving the space, 2..3.
        if (dir < 0) {
            if (s <= 0) return QString();
            unitAt(s - 1, &s, &e);
        } else if (dir > 0) {
            if (e >= length) return QString();
            unitAt(e, &s, &e);
        }
        *start = Int(s);
        *end = Int(e);
        return Memo()->Text(s, e);
    }
};

namespace {

QAccessibleInterface* MemoAccessibleFactory(const QString& key, QObject* object) {
    // Only a TStatusMemo gets this interface. Returning null lets Qt try its other factories for
    // any other object.
    if (key == QLatin1String("TStatusMemo"))
        if (auto* memo = qobject_cast<TStatusMemo*>(object)) return new TStatusMemoAccessible(memo);
    return nullptr;
}

}  // namespace

// ---- set-up ----

TStatusMemo::TStatusMemo(QWidget* parent) : QAbstractScrollArea(parent) {
    static std::once_flag factory;
    // The factory serves the whole process, so only the first memo constructed installs it.
    std::call_once(factory, [] { QAccessible::installFactory(MemoAccessibleFactory); });
    setFocusPolicy(Qt::StrongFocus);
    setContextMenuPolicy(Qt::DefaultContextMenu);
    viewport()->setBackgroundRole(QPalette::Base);
    viewport()->setAutoFillBackground(true);
    viewport()->setCursor(Qt::IBeamCursor);
    // The memo begins with one empty document part. Appended text goes into the last part whenever
    // that part is a document.
    Part header;
    header.doc = NewDocument();
    parts_.push_back(std::move(header));
    QFont f;
    f.setFamily(QStringLiteral("monospace"));
    f.setStyleHint(QFont::Monospace);
    f.setFixedPitch(true);
    // SetLineFont works out the metrics on which measuring and painting of line parts depend, so
    // it runs before any line part exists.
    SetLineFont(f);
}

TStatusMemo::~TStatusMemo() = default;

std::unique_ptr<QTextDocument> TStatusMemo::NewDocument() const {
    auto doc = std::make_unique<QTextDocument>();
    // Each part's document has no undo history, no margin, the widget's font, no wrapping and the
    // current tab stop. With no wrapping, each block is exactly one row.
    doc->setUndoRedoEnabled(false);
    doc->setDocumentMargin(0);
    doc->setDefaultFont(font());
    QTextOption option;
    option.setWrapMode(QTextOption::NoWrap);
    option.setTabStopDistance(tabStop_);
    doc->setDefaultTextOption(option);
    return doc;
}

void TStatusMemo::SetLineSource(const TKlenLines* lines, std::mutex* lock) {
    // Only the pointers are kept. Every later read of the list below happens while holding *lock_,
    // and with either pointer null, line parts read as empty.
    lines_ = lines;
    lock_ = lock;
}

void TStatusMemo::SetLineFont(const QFont& font) {
    lineFont_ = font;
    const QFontMetrics fm(lineFont_);
    // Height and digit width are at least 1, because rows are found by dividing by lineHeight_.
    // charAdvance_ keeps the fractional advance, so the columns of a long line do not drift.
    lineHeight_ = std::max(1, fm.height());
    lineAscent_ = fm.ascent();
    charWidth_ = std::max(1, fm.horizontalAdvance(QLatin1Char('0')));
    charAdvance_ = std::max<qreal>(1, QFontMetricsF(lineFont_).horizontalAdvance(QLatin1Char('0')));
    lineFormat_ = QTextCharFormat();
    lineFormat_.setFont(lineFont_);
    // Line parts' sizes depend on the font, so every part is measured again.
    Relayout();
}

void TStatusMemo::setTabStopDistance(qreal distance) {
    tabStop_ = distance;
    // Applied to every existing document part; NewDocument gives later parts the same stop.
    for (Part& p : parts_) {
        if (!p.doc) continue;
        QTextOption option = p.doc->defaultTextOption();
        option.setTabStopDistance(tabStop_);
        p.doc->setDefaultTextOption(option);
    }
    Relayout();
}

bool TStatusMemo::EndsWithLineBreak(const QTextDocument* doc) {
    // A last block of length 1 holds only its end marker, so it is empty and a break comes before
    // it. A document with a single block has no break at all.
    return doc->blockCount() > 1 && doc->lastBlock().length() == 1;
}

// ---- measures ----

void TStatusMemo::Measure(Part& p, bool last) const {
    if (p.doc) {
        // characterCount includes the end marker of the last block, hence the -1. Each block break
        // counts as one character, matching the '\n' that Text produces for it.
        p.chars = p.doc->characterCount() - 1;
        QAbstractTextDocumentLayout* layout = p.doc->documentLayout();
        const QSizeF size = layout->documentSize();
        p.width = static_cast<int>(std::ceil(size.width()));
        // Lines that follow start on the text's last (empty) line, as
        // they did when they were written into the text itself.
        p.height = last ? static_cast<int>(std::ceil(size.height()))
                        : static_cast<int>(std::floor(layout->blockBoundingRect(p.doc->lastBlock()).top()));
    } else {
        // After the last line the text ends with a line break: one more,
        // empty row.
        p.height = static_cast<int>(std::min<std::size_t>((p.count + (last ? 1 : 0)) * lineHeight_, INT_MAX / 2));
        // The width assumes every character takes the digit's advance. For example, longest 80 at
        // 7.2 pixels gives 576.
        p.width = static_cast<int>(
            std::min<qreal>(std::ceil(static_cast<qreal>(p.longest) * charAdvance_), INT_MAX / 2));
    }
}

void TStatusMemo::Relayout() {
    // Only the last part is measured as last, so once a part is appended, the one before it needs
    // measuring again; measuring all parts covers that.
    for (std::size_t i = 0; i < parts_.size(); ++i) Measure(parts_[i], i + 1 == parts_.size());
    UpdateScrollBars();
    viewport()->update();
}

int TStatusMemo::ContentHeight() const {
    qint64 h = 0;
    for (const Part& p : parts_) h += p.height;
    // The sum is capped at INT_MAX/2 so that adding the margins later cannot overflow an int.
    return static_cast<int>(std::min<qint64>(h, INT_MAX / 2));
}

int TStatusMemo::ContentWidth() const {
    int w = 0;
    for (const Part& p : parts_) w = std::max(w, p.width);
    return w;
}

void TStatusMemo::UpdateScrollBars() {
    const QSize view = viewport()->size();
    // The range is the content plus a margin on each side, less the view, and never below 0.
    verticalScrollBar()->setRange(0, std::max(0, ContentHeight() + 2 * kMargin - view.height()));
    verticalScrollBar()->setPageStep(view.height());
    verticalScrollBar()->setSingleStep(lineHeight_);
    horizontalScrollBar()->setRange(0, std::max(0, ContentWidth() + 2 * kMargin - view.width()));
    horizontalScrollBar()->setPageStep(view.width());
    horizontalScrollBar()->setSingleStep(charWidth_);
}

// ---- rows and places ----

qint64 TStatusMemo::PartRows(std::size_t i) const {
    const Part& p = parts_[i];
    const bool last = i + 1 == parts_.size();
    // A text part that lines follow ends with a line break (or is empty):
    // its last, empty block is where the lines begin.
    if (p.doc) return p.doc->blockCount() - (last ? 0 : 1);
    // A line part has one row per line; as the last part, it has one more, empty row after its
    // final line break.
    return static_cast<qint64>(p.count) + (last ? 1 : 0);
}

qint64 TStatusMemo::RowCount() const {
    qint64 n = 0;
    for (std::size_t i = 0; i < parts_.size(); ++i) n += PartRows(i);
    return n;
}

// Walks parts_, adding up the rows, character offsets and pixel heights of the parts before the
// target. A row past the end lands on the last part's last row.
TStatusMemo::RowLoc TStatusMemo::Locate(qint64 row) const {
    RowLoc at;
    // A negative row is taken as row 0.
    row = std::max<qint64>(row, 0);
    for (std::size_t i = 0; i < parts_.size(); ++i) {
        const qint64 rows = PartRows(i);
        if (row < at.firstRow + rows || i + 1 == parts_.size()) {
            at.part = i;
            at.local = std::clamp<qint64>(row - at.firstRow, 0, std::max<qint64>(rows - 1, 0));
            return at;
        }
        at.firstRow += rows;
        at.offset += parts_[i].chars;
        at.top += parts_[i].height;
    }
    return at;
}

qint64 TStatusMemo::RowLength(qint64 row) const {
    const RowLoc at = Locate(row);
    const Part& p = parts_[at.part];
    // A block's length includes its end marker, hence the -1.
    if (p.doc) return p.doc->findBlockByNumber(static_cast<int>(at.local)).length() - 1;
    // Rows beyond the part's lines are empty, such as the trailing row of a last line part, and so
    // is every row when no line source is set.
    if (static_cast<std::size_t>(at.local) >= p.count || !lines_ || !lock_) return 0;
    std::lock_guard lock(*lock_);
    const std::size_t index = p.first + static_cast<std::size_t>(at.local);
    // The list may be shorter than when the part was built; lines that are gone read as empty.
    return index < lines_->size() ? static_cast<qint64>(lines_->Line(index).size()) : 0;
}

QString TStatusMemo::RowText(qint64 row) const {
    // A row outside the text gives an empty string, without calling Locate.
    if (row < 0 || row >= RowCount()) return QString();
    const RowLoc at = Locate(row);
    const Part& p = parts_[at.part];
    if (p.doc) return p.doc->findBlockByNumber(static_cast<int>(at.local)).text();
    if (static_cast<std::size_t>(at.local) >= p.count || !lines_ || !lock_) return QString();
    std::lock_guard lock(*lock_);
    const std::size_t index = p.first + static_cast<std::size_t>(at.local);
    return index < lines_->size() ? LineText(index) : QString();
}

TMemoPos TStatusMemo::EndPos() const {
    const qint64 last = RowCount() - 1;
    // With only the empty first document, the end is {0, 0}: one row, of length 0.
    return {last, RowLength(last)};
}

TMemoPos TStatusMemo::Clamp(TMemoPos pos) const {
    const qint64 rows = RowCount();
    // A negative row clamps to {0, 0}, a row past the end to EndPos, and the column to its row's
    // length.
    if (pos.row < 0) return {};
    if (pos.row >= rows) return EndPos();
    pos.col = std::clamp<qint64>(pos.col, 0, RowLength(pos.row));
    return pos;
}

// Gives the offset within the part. For a document, it is the block's position plus the column.
// For lines, it is the bytes of the earlier lines plus one '\n' each, plus the column. For
// example, with lines "abc" and "de", row 1, column 1 gives 3+1+1 = 5, the 'e'.
qint64 TStatusMemo::LocalOffset(const RowLoc& at, qint64 col) const {
    const Part& p = parts_[at.part];
    if (p.doc) return p.doc->findBlockByNumber(static_cast<int>(at.local)).position() + col;
    // The trailing empty row of a last line part lies at the part's end.
    if (static_cast<std::size_t>(at.local) >= p.count) return p.chars;
    if (!lines_ || !lock_) return 0;
    std::lock_guard lock(*lock_);
    const std::size_t k = static_cast<std::size_t>(at.local);
    return static_cast<qint64>(lines_->TextBytes(p.first, p.first + k)) + static_cast<qint64>(k) + col;
}

qint64 TStatusMemo::OffsetOf(TMemoPos pos) const {
    pos = Clamp(pos);
    const RowLoc at = Locate(pos.row);
    // at.offset is the total chars of the parts before the row's part; the sum is capped at the
    // text's length.
    return std::min(at.offset + LocalOffset(at, pos.col), TextLength());
}

TMemoPos TStatusMemo::PosAt(qint64 offset) const {
    offset = std::clamp<qint64>(offset, 0, TextLength());
    qint64 start = 0, firstRow = 0;
    for (std::size_t i = 0; i < parts_.size(); ++i) {
        const Part& p = parts_[i];
        const bool last = i + 1 == parts_.size();
        // An offset equal to a part's end belongs to the next part, and the last part takes
        // whatever is left.
        if (offset < start + p.chars || last) {
            const qint64 local = offset - start;
            if (p.doc) {
                const QTextBlock block = p.doc->findBlock(static_cast<int>(local));
                // findBlock maps the offset to its block; the block's number is the row within the
                // part.
                return {firstRow + block.blockNumber(), local - block.position()};
            }
            if (!lines_ || !lock_) return {firstRow, 0};
            TMemoPos found;
            {
                std::lock_guard lock(*lock_);
                // LineAtOffset reads the list, so it runs under the lock.
                const LineAt at = LineAtOffset(p, local);
                found = {firstRow + static_cast<qint64>(at.index), local - at.start};
            }
            // Clamp brings a column that lies past its line's end back to the line's end.
            return Clamp(found);
        }
        start += p.chars;
        firstRow += PartRows(i);
    }
    return EndPos();
}

// Gives top and height in content coordinates. A document row comes from its block's bounding
// rectangle; a line row is its index times lineHeight_.
void TStatusMemo::RowExtent(const RowLoc& at, int* top, int* height) const {
    const Part& p = parts_[at.part];
    if (p.doc) {
        const QRectF r = p.doc->documentLayout()->blockBoundingRect(p.doc->findBlockByNumber(static_cast<int>(at.local)));
        *top = at.top + static_cast<int>(std::floor(r.top()));
        *height = std::max(1, static_cast<int>(std::ceil(r.height())));
    } else {
        *top = static_cast<int>(std::min<qint64>(at.top + at.local * lineHeight_, INT_MAX / 2));
        *height = lineHeight_;
    }
}

// Lines up to kClipDrawChars are laid out in the real font, so wide glyphs count. Longer ones use
// column times charAdvance_, matching how paintEvent draws them.
int TStatusMemo::LineX(const QString& text, qint64 col) const {
    col = std::clamp<qint64>(col, 0, text.size());
    if (static_cast<std::size_t>(text.size()) > kClipDrawChars)
        return static_cast<int>(std::lround(std::min<qreal>(static_cast<qreal>(col) * charAdvance_, INT_MAX / 2)));
    const LineLayout l(text, lineFont_, viewport());
    return l.line.isValid() ? static_cast<int>(std::lround(l.line.cursorToX(static_cast<int>(col)))) : 0;
}

// Reverses LineX. For a long line with charAdvance_ 8, x 21 gives 2.625, which rounds to column 3.
qint64 TStatusMemo::LineColumnAt(const QString& text, int x) const {
    if (static_cast<std::size_t>(text.size()) > kClipDrawChars)
        return std::clamp<qint64>(std::llround(x / charAdvance_), 0, text.size());
    const LineLayout l(text, lineFont_, viewport());
    return l.line.isValid() ? l.line.xToCursor(x, QTextLine::CursorBetweenCharacters) : 0;
}

int TStatusMemo::ColumnX(const RowLoc& at, qint64 col) const {
    const Part& p = parts_[at.part];
    if (p.doc) {
        const QTextBlock block = p.doc->findBlockByNumber(static_cast<int>(at.local));
        const QTextLayout* layout = block.layout();
        // The column is clamped into the block's text, and the block's left edge is added to the
        // line's x.
        const int c = static_cast<int>(std::clamp<qint64>(col, 0, block.length() - 1));
        const QTextLine line = layout ? layout->lineForTextPosition(c) : QTextLine();
        if (!line.isValid()) return 0;
        const QRectF r = p.doc->documentLayout()->blockBoundingRect(block);
        return static_cast<int>(std::lround(r.left() + line.cursorToX(c)));
    }
    return LineX(RowText(at.firstRow + at.local), col);
}

// Content point (0, 0) lies one margin inside the viewport, moved by the scroll values.
QPoint TStatusMemo::ContentOrigin() const {
    return {kMargin - horizontalScrollBar()->value(), kMargin - verticalScrollBar()->value()};
}

// The caret is 1 pixel wide and as tall as its row, in viewport coordinates.
QRect TStatusMemo::CaretRect(TMemoPos pos) const {
    pos = Clamp(pos);
    const RowLoc at = Locate(pos.row);
    int top = 0, height = 0;
    RowExtent(at, &top, &height);
    return QRect(QPoint(ColumnX(at, pos.col), top) + ContentOrigin(), QSize(1, height));
}

TMemoPos TStatusMemo::PosAtContent(QPoint pt) const {
    int top = 0;
    qint64 firstRow = 0;
    for (std::size_t i = 0; i < parts_.size(); ++i) {
        const Part& p = parts_[i];
        const bool last = i + 1 == parts_.size();
        const qint64 rows = PartRows(i);
        // A y inside a part's band, or any y in the last part, picks that part. A part with no
        // rows is passed over, and y is clamped into the part.
        if ((pt.y() < top + p.height || last) && rows > 0) {
            const int y = std::clamp(pt.y() - top, 0, std::max(0, p.height - 1));
            if (p.doc) {
                QAbstractTextDocumentLayout* layout = p.doc->documentLayout();
                // A negative x counts as 0, and FuzzyHit gives the nearest position instead of
                // none.
                int pos = layout->hitTest(QPointF(std::max(0, pt.x()), y), Qt::FuzzyHit);
                if (pos < 0) pos = 0;
                const QTextBlock block = p.doc->findBlock(pos);
                return Clamp({firstRow + block.blockNumber(), pos - block.position()});
            }
            // In a line part, the row is y divided by lineHeight_, and LineColumnAt gives the
            // column.
            const qint64 local = std::clamp<qint64>(y / lineHeight_, 0, rows - 1);
            const QString text = RowText(firstRow + local);
            return {firstRow + local, LineColumnAt(text, std::max(0, pt.x()))};
        }
        top += p.height;
        firstRow += rows;
    }
    return EndPos();
}

TMemoPos TStatusMemo::PosAtPoint(QPoint viewportPoint) const { return PosAtContent(viewportPoint - ContentOrigin()); }

void TStatusMemo::EnsureVisible(TMemoPos pos) {
    pos = Clamp(pos);
    const RowLoc at = Locate(pos.row);
    int top = 0, height = 0;
    RowExtent(at, &top, &height);
    const QSize view = viewport()->size();
    QScrollBar* v = verticalScrollBar();
    // Scrolls as little as needed: up to the row's top, or down until its bottom and the lower
    // margin fit. For example, with a view of 100 and a row at 200 of height 20, the value becomes
    // 120 plus two margins.
    if (top + kMargin - v->value() < 0)
        v->setValue(top);
    else if (top + height + kMargin - v->value() > view.height())
        v->setValue(top + height + 2 * kMargin - view.height());
    const int x = ColumnX(at, pos.col);
    QScrollBar* h = horizontalScrollBar();
    // The same applies horizontally for a 1-pixel caret. When scrolling right, a character's width
    // is left free beside it.
    if (x + kMargin - h->value() < 0)
        h->setValue(x);
    else if (x + kMargin + 1 - h->value() > view.width())
        h->setValue(x + 2 * kMargin + charWidth_ - view.width());
}

// ---- caret and selection ----

void TStatusMemo::NotifyCaret() {
    viewport()->update();
    // Offsets are worked out only while an assistive technology listens, since OffsetOf may add up
    // line bytes under the lock.
    if (!QAccessible::isActive()) return;
    const int caret = static_cast<int>(std::min<qint64>(OffsetOf(caret_), INT_MAX));
    QAccessibleTextCursorEvent moved(this, caret);
    QAccessible::updateAccessibility(&moved);
    const int anchor = static_cast<int>(std::min<qint64>(OffsetOf(anchor_), INT_MAX));
    // The selection event gives its ends in order and carries the caret separately.
    QAccessibleTextSelectionEvent selected(this, std::min(anchor, caret), std::max(anchor, caret));
    selected.setCursorPosition(caret);
    QAccessible::updateAccessibility(&selected);
}

void TStatusMemo::SetSelection(TMemoPos anchor, TMemoPos caret) {
    anchor_ = Clamp(anchor);
    caret_ = Clamp(caret);
    // goalCol_ is the column that vertical moves aim for; an explicit selection resets it.
    goalCol_ = caret_.col;
    EnsureVisible(caret_);
    NotifyCaret();
}

// Unlike SetSelection, this does not scroll.
void TStatusMemo::SelectAll() {
    anchor_ = {};
    caret_ = EndPos();
    goalCol_ = caret_.col;
    NotifyCaret();
}

void TStatusMemo::MoveCaret(TMemoPos to, bool keepAnchor) {
    caret_ = Clamp(to);
    // With keepAnchor, the selection grows from the old anchor; without it, the selection
    // collapses onto the caret.
    if (!keepAnchor) anchor_ = caret_;
    EnsureVisible(caret_);
    NotifyCaret();
}

void TStatusMemo::CaretToEnd() {
    // As the rich memo's writer does: the caret to the very end, nothing
    // selected, and the end in view.
    caret_ = anchor_ = EndPos();
    goalCol_ = caret_.col;
    EnsureVisible(caret_);
    NotifyCaret();
}

QString TStatusMemo::SelectedText() const {
    // TMemoPos compares by row and then column, so min and max give the selection's start and end.
    return Text(OffsetOf(std::min(anchor_, caret_)), OffsetOf(std::max(anchor_, caret_)));
}

void TStatusMemo::Copy() {
    if (!HasSelection()) return;
    QGuiApplication::clipboard()->setText(SelectedText(), QClipboard::Clipboard);
}

QMenu* TStatusMemo::CreateContextMenu(QWidget* parent) {
    auto* menu = new QMenu(parent);
    QAction* copy = menu->addAction(QStringLiteral("Копирай"), this, &TStatusMemo::Copy);
    copy->setObjectName(QStringLiteral("memoCopy"));
    copy->setShortcut(QKeySequence::Copy);
    // The actions are enabled from the state at the moment the menu is built, so each request
    // builds a new menu.
    copy->setEnabled(HasSelection());
    menu->addSeparator();
    QAction* all = menu->addAction(QStringLiteral("Избери всичко"), this, &TStatusMemo::SelectAll);
    all->setObjectName(QStringLiteral("memoSelectAll"));
    all->setShortcut(QKeySequence::SelectAll);
    all->setEnabled(TextLength() > 0);
    return menu;
}

// ---- text ----

void TStatusMemo::Append(const QString& text, const QTextCharFormat& format) {
    // Text after a line part starts a new document part; later text goes into that same part.
    if (!parts_.back().doc) {
        Part p;
        p.doc = NewDocument();
        parts_.push_back(std::move(p));
    }
    QTextCursor c(parts_.back().doc.get());
    c.movePosition(QTextCursor::End);
    // Append neither measures nor moves the caret; its callers do both.
    c.insertText(text, format);
}

void TStatusMemo::AppendText(const QString& text, const QTextCharFormat& format) {
    // The length before appending is the insertion offset reported to assistive technology.
    const qint64 at = TextLength();
    Append(text, format);
    Relayout();
    CaretToEnd();
    if (QAccessible::isActive() && !text.isEmpty()) {
        QAccessibleTextInsertEvent inserted(this, static_cast<int>(std::min<qint64>(at, INT_MAX)), text);
        QAccessible::updateAccessibility(&inserted);
    }
}

std::size_t TStatusMemo::AvailableLines(const Part& p) const {
    // Counts the part's lines still in the list. For example, first 10 and count 5 with 12 lines
    // gives 2; a list no longer than first gives 0.
    return lines_->size() > p.first ? std::min(p.count, lines_->size() - p.first) : 0;
}

TStatusMemo::LineAt TStatusMemo::LineAtOffset(const Part& p, qint64 local) const {
    // Each line takes its bytes (one character each) and its '\n'.
    const auto startOf = [&](std::size_t k) {
        return static_cast<qint64>(lines_->TextBytes(p.first, p.first + k)) + static_cast<qint64>(k);
    };
    std::size_t lo = 0, hi = AvailableLines(p);
    while (lo < hi) {
        const std::size_t mid = lo + (hi - lo + 1) / 2;
        if (startOf(mid) <= local)
            lo = mid;
        else
            hi = mid - 1;
    }
    // Callers hold *lock_ while this reads the list.
    return {lo, startOf(lo)};
}

QString TStatusMemo::LineText(std::size_t index) const {
    const std::string_view bytes = lines_->Line(index);
    QString s;
    AppendBytes(s, bytes, 0, bytes.size());
    return s;
}

// The line font in the palette's text colour, used for line text written into a document.
QTextCharFormat TStatusMemo::LineTextFormat() const {
    QTextCharFormat f = lineFormat_;
    f.setForeground(palette().color(QPalette::Text));
    return f;
}

void TStatusMemo::AppendLines(std::size_t first, std::size_t last) {
    // Appends lines [first, last). last is clamped to the list's size under the lock, and an empty
    // range changes nothing.
    if (!lines_ || !lock_ || first >= last) return;
    const qint64 at = TextLength();
    {
        std::lock_guard lock(*lock_);
        last = std::min(last, lines_->size());
        if (first >= last) return;
        Part* back = &parts_.back();
        // The range extends the last part only when that part is a line part ending just before
        // first; otherwise a new part is needed.
        if (back->doc || back->first + back->count != first) {
            if (back->doc && back->chars > 0 && !EndsWithLineBreak(back->doc.get())) {
                // The first line continues the text's unfinished last line.
                QTextCursor c(back->doc.get());
                c.movePosition(QTextCursor::End);
                // That line goes into the document in the line format with its break, so the
                // document now ends with a break.
                c.insertText(LineText(first) + QLatin1Char('\n'), LineTextFormat());
                ++first;
            }
            // Whatever is left starts a line part after the document.
            if (first < last) {
                Part p;
                p.first = first;
                parts_.push_back(std::move(p));
                back = &parts_.back();
            }
        }
        if (first < last) {
            // Only the new lines are looked at: their length and the longest.
            back->count += last - first;
            // Each line adds its bytes and one '\n'.
            back->chars += static_cast<qint64>(lines_->TextBytes(first, last) + (last - first));
            back->longest = std::max(back->longest, lines_->MaxLength(first, last));
        }
    }
    Relayout();
    CaretToEnd();
    if (QAccessible::isActive()) {
        QAccessibleTextInsertEvent inserted(this, static_cast<int>(std::min<qint64>(at, INT_MAX)),
                                            Text(at, TextLength()));
        QAccessible::updateAccessibility(&inserted);
    }
}

void TStatusMemo::AnnounceRemovalFrom(qint64 position) {
    const qint64 length = TextLength();
    // Nothing is sent without a listener or when nothing would go.
    if (!QAccessible::isActive() || position >= length) return;
    if (length - position <= kMaxAnnouncedText) {
        // A screen reader is told what went, so it can say so and keep its
        // idea of the text exact.
        QAccessibleTextRemoveEvent removed(this, static_cast<int>(std::min<qint64>(position, INT_MAX)),
                                           Text(position, length));
        QAccessible::updateAccessibility(&removed);
        return;
    }
    // More than that is a tape: its characters as one string would hold the
    // GUI thread for as long as the tape is long (a million lines: a fifth
    // of a second optimised, over a second in the sanitizer build) for a
    // reader that could never speak them all. So the whole text is
    // announced as replaced, from its start: the old characters are left
    // out, the new ones are the text that stays (when it is itself within
    // the limit). Qt's AT-SPI bridge sends a "delete" only for a non-empty
    // old text and an "insert" only for a non-empty new one, so a reader
    // there hears the report that stays as new text and reads the memo
    // anew. A stand-in of the removed length (spaces, as Qt's own text
    // widgets send) would again cost as much as the tape. When nothing
    // stays (a clear), no text signal goes out on AT-SPI: the caret events
    // that follow still tell the reader the memo changed.
    const QString kept = position <= kMaxAnnouncedText ? Text(0, position) : QString();
    QAccessibleTextUpdateEvent updated(this, 0, QString(), kept);
    QAccessible::updateAccessibility(&updated);
}

void TStatusMemo::TruncateAt(qint64 position) {
    position = std::clamp<qint64>(position, 0, TextLength());
    // The event carries the text being removed, so it is sent before anything is cut.
    AnnounceRemovalFrom(position);
    qint64 start = 0;
    QString prefix;  // the kept start of a line cut in two
    for (std::size_t i = 0; i < parts_.size(); ++i) {
        Part& p = parts_[i];
        // A part that starts at or after the cut, other than the first, is dropped together with
        // everything after it.
        if (i > 0 && position <= start) {
            parts_.erase(parts_.begin() + static_cast<std::ptrdiff_t>(i), parts_.end());
            break;
        }
        // The part holding the cut: a document loses its tail from the cut onward.
        if (position < start + p.chars) {
            const qint64 local = position - start;
            std::size_t keep = i + 1;
            if (p.doc) {
                QTextCursor c(p.doc.get());
                c.setPosition(static_cast<int>(local));
                c.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
                c.removeSelectedText();
            } else if (lines_ && lock_) {
                std::lock_guard lock(*lock_);
                std::size_t k = 0;
                qint64 at = 0;
                while (k < p.count && p.first + k < lines_->size()) {
                    const qint64 len = static_cast<qint64>(lines_->Line(p.first + k).size()) + 1;
                    if (at + len > local) break;
                    at += len;
                    ++k;
                }
                if (local > at && p.first + k < lines_->size())
                    prefix = LineText(p.first + k).left(static_cast<qsizetype>(local - at));
                p.count = k;
                p.chars = at;
                p.longest = lines_->MaxLength(p.first, p.first + k);
                // With no whole line kept, the part itself goes.
                if (k == 0) keep = i;
            }
            parts_.erase(parts_.begin() + static_cast<std::ptrdiff_t>(keep), parts_.end());
            break;
        }
        start += p.chars;
    }
    // The kept start of the cut line is written as document text. Append puts it into the last
    // part when that is a document, or else into a new one.
    if (!prefix.isEmpty()) Append(prefix, LineTextFormat());
    Relayout();
    // The text after the cut was deleted where the caret stood.
    CaretToEnd();
}

void TStatusMemo::clear() {
    AnnounceRemovalFrom(0);
    // Only the first part stays, with a new empty document.
    parts_.erase(parts_.begin() + 1, parts_.end());
    parts_[0].doc = NewDocument();
    dragging_ = false;
    autoScroll_.stop();
    Relayout();
    caret_ = anchor_ = {};
    goalCol_ = 0;
    verticalScrollBar()->setValue(0);
    horizontalScrollBar()->setValue(0);
    NotifyCaret();
}

QString TStatusMemo::toPlainText() const { return Text(0, TextLength()); }

QString TStatusMemo::Text(qint64 from, qint64 to) const {
    // Both ends are clamped into the text, with to never before from. a and b below are the share
    // of [from, to) that lies in the current part, in that part's own offsets.
    const qint64 length = TextLength();
    from = std::clamp<qint64>(from, 0, length);
    to = std::clamp<qint64>(to, from, length);
    QString text;
    if (from >= to) return text;
    text.reserve(static_cast<qsizetype>(std::min<qint64>(to - from, INT_MAX / 2)));
    qint64 start = 0;
    for (const Part& p : parts_) {
        const qint64 a = std::max<qint64>(from - start, 0);
        const qint64 b = std::min<qint64>(to - start, p.chars);
        start += p.chars;
        if (a >= b) {
            if (start >= to) break;
            continue;
        }
        if (p.doc) {
            // toPlainText turns block breaks into '\n', matching the part's chars.
            text += p.doc->toPlainText().mid(static_cast<qsizetype>(a), static_cast<qsizetype>(b - a));
        } else if (lines_ && lock_) {
            std::lock_guard lock(*lock_);
            // Walk the lines from the one holding a, each with its '\n'.
            const std::size_t available = AvailableLines(p);
            const LineAt from = LineAtOffset(p, a);
            // The room was reserved above: a million lines go in without
            // a reallocation, and fewer when the list was emptied underneath.
            qint64 at = from.start;
            for (std::size_t k = from.index; k < available && at < b; ++k) {
                const std::string_view bytes = lines_->Line(p.first + k);
                const qint64 len = static_cast<qint64>(bytes.size());
                // Only the bytes of each line that lie in [a, b) are appended, and its '\n' only
                // when b lies past the line's end. With lines "abc" and "de", a=2 and b=5 give
                // "c\n" and then "d".
                AppendBytes(text, bytes, static_cast<std::size_t>(std::max<qint64>(a - at, 0)),
                            static_cast<std::size_t>(std::min<qint64>(b - at, len)));
                if (b - at > len) text += u'\n';
                at += len + 1;
            }
        }
        // The walk stops once the part holding the end has been read.
        if (start >= to) break;
    }
    return text;
}

qint64 TStatusMemo::TextLength() const {
    qint64 n = 0;
    for (const Part& p : parts_) n += p.chars;
    return n;
}

// Counts only lines held by line parts; a line spliced into a document is not counted.
std::size_t TStatusMemo::ShownLineCount() const {
    std::size_t n = 0;
    for (const Part& p : parts_)
        if (!p.doc) n += p.count;
    return n;
}

// The first part always holds a document, from construction on.
QTextDocument* TStatusMemo::document() const { return parts_.front().doc.get(); }

QTextDocument* TStatusMemo::trailerDocument() const {
    // Null when the memo has only its first part or ends in lines.
    return parts_.size() > 1 && parts_.back().doc ? parts_.back().doc.get() : nullptr;
}

void TStatusMemo::ScrollToTop() {
    // The text stays; any drag ends, and the caret and both scroll values go back to the start.
    dragging_ = false;
    autoScroll_.stop();
    caret_ = anchor_ = {};
    goalCol_ = 0;
    verticalScrollBar()->setValue(0);
    horizontalScrollBar()->setValue(0);
    NotifyCaret();
}

// ---- events ----

void TStatusMemo::paintEvent(QPaintEvent* e) {
    QPainter painter(viewport());
    const QRect exposed = e->rect();
    const QPoint origin = ContentOrigin();
    const int x0 = origin.x();
    // Parts are walked downward in content coordinates shifted by the scroll. Only parts that
    // cross the exposed rectangle are painted, and the loop stops once below it.
    int top = origin.y();
    const TMemoPos selStart = std::min(anchor_, caret_);
    const TMemoPos selEnd = std::max(anchor_, caret_);
    const bool selecting = selStart != selEnd;
    const QColor highlight = palette().color(QPalette::Highlight);
    const QColor highlightedText = palette().color(QPalette::HighlightedText);
    qint64 firstRow = 0;
    for (std::size_t i = 0; i < parts_.size(); ++i) {
        const Part& p = parts_[i];
        const qint64 rows = PartRows(i);
        const int bottom = top + p.height;
        if (bottom > exposed.top() && top <= exposed.bottom()) {
            if (p.doc) {
                painter.save();
                painter.translate(x0, top);
                QAbstractTextDocumentLayout::PaintContext ctx;
                ctx.palette = palette();
                ctx.clip = QRectF(exposed.translated(-x0, -top));
                if (selecting && selEnd.row >= firstRow && selStart.row < firstRow + rows) {
                    // The part's share of the selection, the line break
                    // before the next part included when it runs on.
                    RowLoc at;
                    at.part = i;
                    // Selection rows before or after the part clamp to its start or its end.
                    const qint64 s = selStart.row < firstRow
                                         ? 0
                                         : (at.local = selStart.row - firstRow, LocalOffset(at, selStart.col));
                    const qint64 en = selEnd.row >= firstRow + rows
                                          ? p.chars
                                          : (at.local = selEnd.row - firstRow, LocalOffset(at, selEnd.col));
                    if (s < en) {
                        QAbstractTextDocumentLayout::Selection sel;
                        sel.cursor = QTextCursor(p.doc.get());
                        sel.cursor.setPosition(static_cast<int>(s));
                        sel.cursor.setPosition(static_cast<int>(en), QTextCursor::KeepAnchor);
                        sel.format.setBackground(highlight);
                        sel.format.setForeground(highlightedText);
                        ctx.selections.append(sel);
                    }
                }
                p.doc->documentLayout()->draw(&painter, ctx);
                painter.restore();
            } else if (lines_ && lock_) {
                painter.setFont(lineFont_);
                painter.setPen(palette().color(QPalette::Text));
                // Only rows that cross the exposed rectangle are drawn. For example, with
                // lineHeight_ 16, a part at top 0 and exposed rows 40..80 give rows 2 through 5.
                const std::size_t firstVisible =
                    static_cast<std::size_t>(std::max(0, exposed.top() - top) / lineHeight_);
                const std::size_t lastVisible =
                    std::min(p.count, static_cast<std::size_t>((exposed.bottom() - top) / lineHeight_) + 1);
                // The characters of a long line that can be in view.
                const qint64 firstChar = static_cast<qint64>(std::max(0, exposed.left() - x0) / charAdvance_);
                // Two extra characters cover the partly shown ones at each edge.
                const qint64 visible = static_cast<qint64>(std::ceil(exposed.width() / charAdvance_)) + 2;
                std::lock_guard lock(*lock_);
                for (std::size_t row = firstVisible; row < lastVisible; ++row) {
                    const std::size_t index = p.first + row;
                    if (index >= lines_->size()) break;
                    const int rowTop = top + static_cast<int>(row) * lineHeight_;
                    const int y = rowTop + lineAscent_;
                    const QString text = LineText(index);
                    const auto drawLine = [&] {
                        if (static_cast<std::size_t>(text.size()) > kClipDrawChars) {
                            if (firstChar >= text.size()) return;
                            painter.drawText(QPointF(x0 + static_cast<qreal>(firstChar) * charAdvance_, y),
                                             text.mid(static_cast<qsizetype>(firstChar), static_cast<qsizetype>(visible)));
                        } else {
                            // A short line is drawn whole from the content's left edge.
                            painter.drawText(x0, y, text);
                        }
                    };
                    drawLine();
                    const qint64 g = firstRow + static_cast<qint64>(row);
                    // Rows outside the selection get only the normal drawing.
                    if (!selecting || g < selStart.row || g > selEnd.row) continue;
                    // The selected columns, and the line break as a blank
                    // when the selection runs on to the next row.
                    const qint64 a = g == selStart.row ? selStart.col : 0;
                    const qint64 b = g == selEnd.row ? selEnd.col : text.size();
                    const int xa = x0 + LineX(text, a);
                    // For example, charWidth_ 8 widens the band by 5 pixels for the break.
                    const int xb = x0 + LineX(text, b) + (g < selEnd.row ? charWidth_ / 2 + 1 : 0);
                    if (xb <= xa) continue;
                    const QRect band(xa, rowTop, xb - xa, lineHeight_);
                    painter.save();
                    // The row is drawn again in the highlight colours, clipped to the band, so
                    // only the selected columns change colour.
                    painter.setClipRect(band);
                    painter.fillRect(band, highlight);
                    painter.setPen(highlightedText);
                    drawLine();
                    painter.restore();
                }
            }
        }
        top = bottom;
        firstRow += rows;
        if (top > exposed.bottom()) break;
    }
}

void TStatusMemo::resizeEvent(QResizeEvent* e) {
    QAbstractScrollArea::resizeEvent(e);
    // The page steps and ranges depend on the viewport's size.
    UpdateScrollBars();
}

void TStatusMemo::keyPressEvent(QKeyEvent* e) {
    if (IsCopyKey(e)) {
        Copy();
        return;
    }
    if (e == QKeySequence::SelectAll) {
        SelectAll();
        return;
    }
    const bool shift = e->modifiers() & Qt::ShiftModifier;
    const bool ctrl = e->modifiers() & Qt::ControlModifier;
    // Keys with Alt or Meta go to the base class; the keypad flag is ignored, so keypad arrows
    // move the caret.
    const Qt::KeyboardModifiers other = e->modifiers() & ~(Qt::ShiftModifier | Qt::ControlModifier | Qt::KeypadModifier);
    if (other != Qt::NoModifier) {
        QAbstractScrollArea::keyPressEvent(e);
        return;
    }
    const TMemoPos c = caret_;
    // A page is the rows that fit, less one kept for context, and at least 1.
    const int page = std::max(1, viewport()->height() / lineHeight_ - 1);
    TMemoPos to = c;
    bool vertical = false;
    switch (e->key()) {
    case Qt::Key_Left:
        if (ctrl) {
            // Ctrl with Left or Right is not handled here; it goes to the base class.
            QAbstractScrollArea::keyPressEvent(e);
            return;
        }
        // Left at a row's start goes to the end of the previous row; at the very start, the caret
        // stays.
        to = c.col > 0 ? TMemoPos{c.row, c.col - 1} : c.row > 0 ? TMemoPos{c.row - 1, RowLength(c.row - 1)} : c;
        break;
    case Qt::Key_Right:
        if (ctrl) {
            QAbstractScrollArea::keyPressEvent(e);
            return;
        }
        to = c.col < RowLength(c.row) ? TMemoPos{c.row, c.col + 1}
             : c.row + 1 < RowCount() ? TMemoPos{c.row + 1, 0}
                                      : c;
        break;
    case Qt::Key_Up:
        // Vertical moves aim at goalCol_; Clamp in MoveCaret then fits it to the target row.
        to = {c.row - 1, goalCol_};
        vertical = true;
        break;
    case Qt::Key_Down:
        to = {std::min(c.row + 1, RowCount() - 1), goalCol_};
        vertical = true;
        break;
    case Qt::Key_PageUp:
        to = {c.row - page, goalCol_};
        vertical = true;
        break;
    case Qt::Key_PageDown:
        to = {std::min(c.row + page, RowCount() - 1), goalCol_};
        vertical = true;
        break;
    case Qt::Key_Home:
        to = ctrl ? TMemoPos{} : TMemoPos{c.row, 0};
        break;
    case Qt::Key_End:
        to = ctrl ? EndPos() : TMemoPos{c.row, RowLength(c.row)};
        break;
    default:
        // Everything else (Return among it) goes on to the window.
        QAbstractScrollArea::keyPressEvent(e);
        return;
    }
    // Up or Page Up past the first row lands on row 0, still aiming at the goal column. Clamp
    // alone would give {0, 0}.
    if (to.row < 0) to = {0, vertical ? goalCol_ : 0};
    const qint64 goal = goalCol_;
    MoveCaret(to, shift);
    // From column 10 moving down onto a 4-character row, the caret sits at 4, but the next Down
    // aims at 10 again.
    goalCol_ = vertical ? goal : caret_.col;
    e->accept();
}

void TStatusMemo::mousePressEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton) {
        QAbstractScrollArea::mousePressEvent(e);
        return;
    }
    setFocus(Qt::MouseFocusReason);
    const TMemoPos at = PosAtPoint(e->position().toPoint());
    dragging_ = true;
    dragPoint_ = e->position().toPoint();
    // Shift-click extends the selection from the current anchor; a plain click collapses it at the
    // point.
    MoveCaret(at, e->modifiers() & Qt::ShiftModifier);
    goalCol_ = caret_.col;
    e->accept();
}

void TStatusMemo::DragTo(QPoint viewportPoint) {
    // dragPoint_ is the last pointer point, which the 50 ms timer applies again so that the
    // caret's scroll into view keeps advancing.
    dragPoint_ = viewportPoint;
    MoveCaret(PosAtPoint(viewportPoint), true);
    goalCol_ = caret_.col;
    // Outside the view the selection goes on growing while the button is
    // held, as the view scrolls.
    if (viewport()->rect().contains(viewportPoint))
        autoScroll_.stop();
    else if (!autoScroll_.isActive())
        autoScroll_.start(50, this);
}

void TStatusMemo::mouseMoveEvent(QMouseEvent* e) {
    // Moves without a drag begun here, or without the left button held, go to the base class.
    if (!dragging_ || !(e->buttons() & Qt::LeftButton)) {
        QAbstractScrollArea::mouseMoveEvent(e);
        return;
    }
    DragTo(e->position().toPoint());
    e->accept();
}

void TStatusMemo::mouseReleaseEvent(QMouseEvent* e) {
    // Only a left release that ends a drag is taken; others reach the base class.
    if (e->button() == Qt::LeftButton && dragging_) {
        dragging_ = false;
        autoScroll_.stop();
        e->accept();
        return;
    }
    QAbstractScrollArea::mouseReleaseEvent(e);
}

void TStatusMemo::mouseDoubleClickEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton) {
        QAbstractScrollArea::mouseDoubleClickEvent(e);
        return;
    }
    // The word under the pointer: letters and digits together.
    const TMemoPos at = PosAtPoint(e->position().toPoint());
    const QString row = RowText(at.row);
    qint64 s = at.col, en = at.col;
    const auto word = [&](qint64 i) { return i >= 0 && i < row.size() && IsWordChar(row.at(static_cast<qsizetype>(i))); };
    if (!word(s) && word(s - 1)) --s;  // just after a word's end
    if (word(s)) {
        while (word(s - 1)) --s;
        en = s;
        while (word(en)) ++en;
    } else {
        // Between words, nothing is selected, and the caret moves to the point.
        s = en = at.col;
    }
    // The double click ends any drag that its first press started.
    dragging_ = false;
    SetSelection({at.row, s}, {at.row, en});
    e->accept();
}

void TStatusMemo::contextMenuEvent(QContextMenuEvent* e) {
    // The menu is deleted when exec returns.
    std::unique_ptr<QMenu> menu(CreateContextMenu(this));
    menu->exec(e->globalPos());
    e->accept();
}

void TStatusMemo::timerEvent(QTimerEvent* e) {
    if (e->timerId() != autoScroll_.timerId()) {
        QAbstractScrollArea::timerEvent(e);
        return;
    }
    // The timer stops itself once the drag has ended or the button was released outside the
    // widget.
    if (!dragging_ || !(QGuiApplication::mouseButtons() & Qt::LeftButton)) {
        autoScroll_.stop();
        return;
    }
    DragTo(dragPoint_);
}

bool TStatusMemo::event(QEvent* e) {
    // Copy and Select All belong to the memo while it has the focus, even
    // where a window's shortcut would take the keys.
    if (e->type() == QEvent::ShortcutOverride) {
        auto* k = static_cast<QKeyEvent*>(e);
        // Accepting the override makes the key arrive in keyPressEvent instead of triggering a
        // shortcut.
        if (IsCopyKey(k) || k->matches(QKeySequence::SelectAll)) {
            k->accept();
            return true;
        }
    }
    return QAbstractScrollArea::event(e);
}

void TStatusMemo::changeEvent(QEvent* e) {
    QAbstractScrollArea::changeEvent(e);
    if (e->type() == QEvent::FontChange) {
        // Document parts follow the widget's font; the line font changes only through SetLineFont.
        for (Part& p : parts_)
            if (p.doc) p.doc->setDefaultFont(font());
        Relayout();
    } else if (e->type() == QEvent::PaletteChange) {
        viewport()->update();
    }
}

// Moves the painted pixels; paintEvent redraws what is exposed, reading the scroll values through
// ContentOrigin.
void TStatusMemo::scrollContentsBy(int dx, int dy) { viewport()->scroll(dx, dy); }
