#include "shell/StatusMemo.h"

#include <QAbstractTextDocumentLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextDocument>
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

// A line longer than this is drawn from its first visible character
// only; shorter ones are drawn whole, so a glyph wider than the font's
// pitch (a fallback font) can never shift the visible part.
constexpr std::size_t kClipDrawChars = 1000;

}  // namespace

TStatusMemo::TStatusMemo(QWidget* parent) : QAbstractScrollArea(parent) {
    setFocusPolicy(Qt::StrongFocus);
    viewport()->setBackgroundRole(QPalette::Base);
    viewport()->setAutoFillBackground(true);
    viewport()->setCursor(Qt::IBeamCursor);
    Part header;
    header.doc = NewDocument();
    parts_.push_back(std::move(header));
    QFont f;
    f.setFamily(QStringLiteral("monospace"));
    f.setStyleHint(QFont::Monospace);
    f.setFixedPitch(true);
    SetLineFont(f);
}

TStatusMemo::~TStatusMemo() = default;

std::unique_ptr<QTextDocument> TStatusMemo::NewDocument() const {
    auto doc = std::make_unique<QTextDocument>();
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
    lines_ = lines;
    lock_ = lock;
}

void TStatusMemo::SetLineFont(const QFont& font) {
    lineFont_ = font;
    const QFontMetrics fm(lineFont_);
    lineHeight_ = std::max(1, fm.height());
    lineAscent_ = fm.ascent();
    charWidth_ = std::max(1, fm.horizontalAdvance(QLatin1Char('0')));
    lineFormat_ = QTextCharFormat();
    lineFormat_.setFont(lineFont_);
    Relayout();
}

void TStatusMemo::setTabStopDistance(qreal distance) {
    tabStop_ = distance;
    for (Part& p : parts_) {
        if (!p.doc) continue;
        QTextOption option = p.doc->defaultTextOption();
        option.setTabStopDistance(tabStop_);
        p.doc->setDefaultTextOption(option);
    }
    Relayout();
}

bool TStatusMemo::EndsWithLineBreak(const QTextDocument* doc) {
    return doc->blockCount() > 1 && doc->lastBlock().length() == 1;
}

// ---- measures ----

void TStatusMemo::Measure(Part& p, bool last) const {
    if (p.doc) {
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
        p.width = static_cast<int>(std::min<std::size_t>(p.longest * charWidth_, INT_MAX / 2));
    }
}

void TStatusMemo::Relayout() {
    for (std::size_t i = 0; i < parts_.size(); ++i) Measure(parts_[i], i + 1 == parts_.size());
    UpdateScrollBars();
    viewport()->update();
}

int TStatusMemo::ContentHeight() const {
    qint64 h = 0;
    for (const Part& p : parts_) h += p.height;
    return static_cast<int>(std::min<qint64>(h, INT_MAX / 2));
}

int TStatusMemo::ContentWidth() const {
    int w = 0;
    for (const Part& p : parts_) w = std::max(w, p.width);
    return w;
}

void TStatusMemo::UpdateScrollBars() {
    const QSize view = viewport()->size();
    verticalScrollBar()->setRange(0, std::max(0, ContentHeight() + 2 * kMargin - view.height()));
    verticalScrollBar()->setPageStep(view.height());
    verticalScrollBar()->setSingleStep(lineHeight_);
    horizontalScrollBar()->setRange(0, std::max(0, ContentWidth() + 2 * kMargin - view.width()));
    horizontalScrollBar()->setPageStep(view.width());
    horizontalScrollBar()->setSingleStep(charWidth_);
}

// ---- text ----

void TStatusMemo::AppendText(const QString& text, const QTextCharFormat& format) {
    if (!parts_.back().doc) {
        Part p;
        p.doc = NewDocument();
        parts_.push_back(std::move(p));
    }
    QTextCursor c(parts_.back().doc.get());
    c.movePosition(QTextCursor::End);
    c.insertText(text, format);
    Relayout();
}

QString TStatusMemo::LineText(std::size_t index) const {
    const std::string_view bytes = lines_->Line(index);
    QString s(static_cast<qsizetype>(bytes.size()), Qt::Uninitialized);
    const auto& chars = ByteChars();
    char16_t* out = reinterpret_cast<char16_t*>(s.data());
    for (std::size_t i = 0; i < bytes.size(); ++i) out[i] = chars[static_cast<unsigned char>(bytes[i])];
    return s;
}

void TStatusMemo::AppendLines(std::size_t first, std::size_t last) {
    if (!lines_ || !lock_ || first >= last) return;
    const int bottomBefore = ContentHeight();
    {
        std::lock_guard lock(*lock_);
        last = std::min(last, lines_->size());
        if (first >= last) return;
        Part* back = &parts_.back();
        if (back->doc || back->first + back->count != first) {
            if (back->doc && back->chars > 0 && !EndsWithLineBreak(back->doc.get())) {
                // The first line continues the text's unfinished last line.
                QTextCharFormat f = lineFormat_;
                f.setForeground(palette().color(QPalette::Text));
                QTextCursor c(back->doc.get());
                c.movePosition(QTextCursor::End);
                c.insertText(LineText(first) + QLatin1Char('\n'), f);
                ++first;
            }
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
            back->chars += static_cast<qint64>(lines_->TextBytes(first, last) + (last - first));
            back->longest = std::max(back->longest, lines_->MaxLength(first, last));
        }
    }
    for (std::size_t i = 0; i < parts_.size(); ++i) Measure(parts_[i], i + 1 == parts_.size());
    UpdateScrollBars();
    // Lines below the view change nothing in it but the scroll bars.
    const int top = bottomBefore - 2 * lineHeight_ + kMargin - verticalScrollBar()->value();
    if (top < viewport()->height()) viewport()->update();
}

void TStatusMemo::TruncateAt(qint64 position) {
    position = std::clamp<qint64>(position, 0, TextLength());
    qint64 start = 0;
    QString prefix;  // the kept start of a line cut in two
    for (std::size_t i = 0; i < parts_.size(); ++i) {
        Part& p = parts_[i];
        if (i > 0 && position <= start) {
            parts_.erase(parts_.begin() + static_cast<std::ptrdiff_t>(i), parts_.end());
            break;
        }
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
                if (k == 0) keep = i;
            }
            parts_.erase(parts_.begin() + static_cast<std::ptrdiff_t>(keep), parts_.end());
            break;
        }
        start += p.chars;
    }
    if (!prefix.isEmpty()) {
        QTextCharFormat f = lineFormat_;
        f.setForeground(palette().color(QPalette::Text));
        AppendText(prefix, f);
    }
    Relayout();
}

void TStatusMemo::clear() {
    parts_.erase(parts_.begin() + 1, parts_.end());
    parts_[0].doc = NewDocument();
    caret_ = 0;
    Relayout();
}

QString TStatusMemo::toPlainText() const {
    QString text;
    text.reserve(static_cast<qsizetype>(std::min<qint64>(TextLength(), INT_MAX / 2)));
    for (const Part& p : parts_) {
        if (p.doc) {
            text += p.doc->toPlainText();
        } else if (lines_ && lock_) {
            std::lock_guard lock(*lock_);
            for (std::size_t i = p.first; i < p.first + p.count && i < lines_->size(); ++i) {
                text += LineText(i);
                text += QLatin1Char('\n');
            }
        }
    }
    return text;
}

qint64 TStatusMemo::TextLength() const {
    qint64 n = 0;
    for (const Part& p : parts_) n += p.chars;
    return n;
}

std::size_t TStatusMemo::ShownLineCount() const {
    std::size_t n = 0;
    for (const Part& p : parts_)
        if (!p.doc) n += p.count;
    return n;
}

QTextDocument* TStatusMemo::document() const { return parts_.front().doc.get(); }

QTextDocument* TStatusMemo::trailerDocument() const {
    return parts_.size() > 1 && parts_.back().doc ? parts_.back().doc.get() : nullptr;
}

QTextCursor TStatusMemo::textCursor() const {
    QTextCursor c(document());
    c.setPosition(std::clamp(caret_, 0, document()->characterCount() - 1));
    return c;
}

void TStatusMemo::ScrollToTop() {
    caret_ = 0;
    verticalScrollBar()->setValue(0);
    horizontalScrollBar()->setValue(0);
}

// ---- events ----

void TStatusMemo::paintEvent(QPaintEvent* e) {
    QPainter painter(viewport());
    const QRect exposed = e->rect();
    const int x0 = kMargin - horizontalScrollBar()->value();
    int top = kMargin - verticalScrollBar()->value();
    for (const Part& p : parts_) {
        const int bottom = top + p.height;
        if (bottom > exposed.top() && top <= exposed.bottom()) {
            if (p.doc) {
                painter.save();
                painter.translate(x0, top);
                QAbstractTextDocumentLayout::PaintContext ctx;
                ctx.palette = palette();
                ctx.clip = QRectF(exposed.translated(-x0, -top));
                p.doc->documentLayout()->draw(&painter, ctx);
                painter.restore();
            } else if (lines_ && lock_) {
                painter.setFont(lineFont_);
                painter.setPen(palette().color(QPalette::Text));
                const std::size_t firstRow = static_cast<std::size_t>(std::max(0, exposed.top() - top) / lineHeight_);
                const std::size_t lastRow =
                    std::min(p.count, static_cast<std::size_t>((exposed.bottom() - top) / lineHeight_) + 1);
                // The first character that can be in view of a long line.
                const std::size_t firstChar =
                    static_cast<std::size_t>(std::max(0, exposed.left() - x0) / charWidth_);
                std::lock_guard lock(*lock_);
                for (std::size_t row = firstRow; row < lastRow; ++row) {
                    const std::size_t index = p.first + row;
                    if (index >= lines_->size()) break;
                    const int y = top + static_cast<int>(row) * lineHeight_ + lineAscent_;
                    QString text = LineText(index);
                    if (static_cast<std::size_t>(text.size()) > kClipDrawChars && firstChar > 0) {
                        const std::size_t visible = static_cast<std::size_t>(exposed.width() / charWidth_) + 2;
                        if (firstChar >= static_cast<std::size_t>(text.size())) continue;
                        text = text.mid(static_cast<qsizetype>(firstChar), static_cast<qsizetype>(visible));
                        painter.drawText(x0 + static_cast<int>(firstChar) * charWidth_, y, text);
                    } else {
                        painter.drawText(x0, y, text);
                    }
                }
            }
        }
        top = bottom;
        if (top > exposed.bottom()) break;
    }
}

void TStatusMemo::resizeEvent(QResizeEvent* e) {
    QAbstractScrollArea::resizeEvent(e);
    UpdateScrollBars();
}

void TStatusMemo::keyPressEvent(QKeyEvent* e) {
    if (e == QKeySequence::MoveToStartOfDocument) {
        verticalScrollBar()->setValue(0);
        return;
    }
    if (e == QKeySequence::MoveToEndOfDocument) {
        verticalScrollBar()->setValue(verticalScrollBar()->maximum());
        return;
    }
    if (e == QKeySequence::MoveToStartOfLine) {
        horizontalScrollBar()->setValue(0);
        return;
    }
    // Everything else (Return among it) goes on to the window.
    QAbstractScrollArea::keyPressEvent(e);
}

void TStatusMemo::changeEvent(QEvent* e) {
    QAbstractScrollArea::changeEvent(e);
    if (e->type() == QEvent::FontChange) {
        for (Part& p : parts_)
            if (p.doc) p.doc->setDefaultFont(font());
        Relayout();
    } else if (e->type() == QEvent::PaletteChange) {
        viewport()->update();
    }
}

void TStatusMemo::scrollContentsBy(int dx, int dy) { viewport()->scroll(dx, dy); }
