#pragma once
// The shell's side of the worker's bridge to the GUI thread.

#include "devicedata/GuiDispatcher.h"

class QWidget;

namespace shell {

// invokeBlocking runs the function in the GUI thread through a blocking
// queued call while the worker waits (directly when already in the GUI
// thread) and throws again in the worker what the function threw; post
// queues it as a posted event.
class QtGuiDispatcher : public GuiDispatcher {
public:
    void invokeBlocking(const std::function<void()>& fn) override;
    void post(const std::function<void()>& fn) override;
    bool isGuiThread() const override;
};

// The masked password prompt, through the replaceable hook.
class QtUiServices : public UiServices {
public:
    explicit QtUiServices(QWidget* parent = nullptr) : parent_(parent) {}
    std::optional<std::string> askPassword(const std::string& caption, const std::string& prompt) override;

private:
    QWidget* parent_;
};

// One instance of each for the whole program.
QtGuiDispatcher& Dispatcher();

}  // namespace shell
