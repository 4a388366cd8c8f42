#pragma once
// Hears what a widget announces to assistive tools about its text. Only the
// platform's own accessibility can be turned on without a screen reader,
// through Qt's private interface (link the test with Qt6::GuiPrivate).

#include <QAccessible>
#include <QGuiApplication>
#include <QObject>
#include <QString>
#include <QtTest>
#include <private/qguiapplication_p.h>
#include <qpa/qplatformaccessibility.h>
#include <qpa/qplatformintegration.h>
#include <vector>

// Sets `platform` (a QPlatformAccessibility*) to the platform's accessibility.
// Without one the test is skipped, except on X under CI: the X run is the one
// that must see it, and it may not pass by being skipped.
#define FETCH_PLATFORM_ACCESSIBILITY(platform)                                                                \
    QPlatformAccessibility* platform = QGuiApplicationPrivate::platformIntegration()->accessibility();       \
    if (!platform) {                                                                                          \
        if (QGuiApplication::platformName() == QLatin1String("xcb") && !qEnvironmentVariable("CI").isEmpty()) \
            QFAIL("the X platform offers no accessibility");                                                  \
        QSKIP("this platform offers no accessibility");                                                       \
    }

// A text change that the object announced: a removal (its position and the
// removed text), or an update of the text (its position, what it says was
// removed and what was put in its place).
struct TextChange {
    QAccessible::Event type;
    int position;
    QString removed;
    QString inserted;  // an update's only
};

// While it lives, accessibility is on and what one object announces is
// recorded instead of being passed on to the platform: its text removals and
// updates, and the order of all its events with the caret's position where
// the event has one (else -1).
class TextChangeRecorder {
public:
    struct Event {
        QAccessible::Event type;
        int cursor;
    };

    TextChangeRecorder(QPlatformAccessibility* platform, QObject* watched) : platform_(platform) {
        wasActive_ = platform_->isActive();
        current_ = this;
        watched_ = watched;
        QAccessible::installUpdateHandler(&Record);
        platform_->setActive(true);
    }
    ~TextChangeRecorder() {
        platform_->setActive(wasActive_);
        QAccessible::installUpdateHandler(nullptr);
        current_ = nullptr;
    }
    TextChangeRecorder(const TextChangeRecorder&) = delete;
    TextChangeRecorder& operator=(const TextChangeRecorder&) = delete;

    std::vector<TextChange> changes;
    std::vector<Event> events;

private:
    // The update handler is a plain function: it finds the recorder here.
    static inline TextChangeRecorder* current_ = nullptr;
    QObject* watched_ = nullptr;

    static void Record(QAccessibleEvent* e) {
        TextChangeRecorder* r = current_;
        if (!r || e->object() != r->watched_) return;
        int cursor = -1;
        switch (e->type()) {
        case QAccessible::TextRemoved: {
            const auto* removed = static_cast<QAccessibleTextRemoveEvent*>(e);
            r->changes.push_back({e->type(), removed->changePosition(), removed->textRemoved(), QString()});
            cursor = removed->cursorPosition();
            break;
        }
        case QAccessible::TextUpdated: {
            const auto* updated = static_cast<QAccessibleTextUpdateEvent*>(e);
            r->changes.push_back(
                {e->type(), updated->changePosition(), updated->textRemoved(), updated->textInserted()});
            cursor = updated->cursorPosition();
            break;
        }
        case QAccessible::TextInserted:
        case QAccessible::TextCaretMoved:
        case QAccessible::TextSelectionChanged:
            cursor = static_cast<QAccessibleTextCursorEvent*>(e)->cursorPosition();
            break;
        default:
            break;
        }
        r->events.push_back({e->type(), cursor});
    }

    QPlatformAccessibility* platform_;
    bool wasActive_ = false;
};
