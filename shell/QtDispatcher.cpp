#include "shell/QtDispatcher.h"

#include <QCoreApplication>
#include <QEvent>
#include <QMetaObject>
#include <QThread>
#include <exception>

#include "shell/ShellHooks.h"

namespace shell {

namespace {

// A function carried to the GUI thread by a posted event.
class FunctionEvent : public QEvent {
public:
    explicit FunctionEvent(std::function<void()> fn)
        : QEvent(static_cast<QEvent::Type>(kType)), fn_(std::move(fn)) {}
    ~FunctionEvent() override = default;
    void Run() { fn_(); }
    static const int kType;

private:
    std::function<void()> fn_;
};
const int FunctionEvent::kType = QEvent::registerEventType();

// Lives in the GUI thread and runs the posted functions.
class PostTarget : public QObject {
public:
    bool event(QEvent* e) override {
        if (e->type() == FunctionEvent::kType) {
            static_cast<FunctionEvent*>(e)->Run();
            return true;
        }
        return QObject::event(e);
    }
};

PostTarget* Target() {
    // Created in the GUI thread on first use by the dispatcher's owner
    // (the main window), then moved there in case it was not.
    static PostTarget* target = [] {
        auto* t = new PostTarget;
        if (QCoreApplication::instance()) t->moveToThread(QCoreApplication::instance()->thread());
        return t;
    }();
    return target;
}

}  // namespace

void QtGuiDispatcher::invokeBlocking(const std::function<void()>& fn) {
    if (isGuiThread()) {
        fn();
        return;
    }
    std::exception_ptr failure;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [&] {
            try {
                fn();
            } catch (...) {
                failure = std::current_exception();
            }
        },
        Qt::BlockingQueuedConnection);
    if (failure) std::rethrow_exception(failure);
}

void QtGuiDispatcher::post(const std::function<void()>& fn) {
    QCoreApplication::postEvent(Target(), new FunctionEvent(fn));
}

bool QtGuiDispatcher::isGuiThread() const {
    return QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread();
}

std::optional<std::string> QtUiServices::askPassword(const std::string& caption, const std::string& prompt) {
    return hooks().password(parent_, QString::fromStdString(caption), QString::fromStdString(prompt));
}

QtGuiDispatcher& Dispatcher() {
    static QtGuiDispatcher d;
    Target();
    return d;
}

}  // namespace shell
