#pragma once
#include <functional>
#include <optional>
#include <string>

// How a worker reaches the GUI thread. The shell implements it with Qt;
// tests implement it with a small loop of their own.
class GuiDispatcher {
public:
    virtual ~GuiDispatcher() = default;
    // Runs fn in the GUI thread while the caller waits; whatever fn threw is
    // thrown again in the caller. Called directly when already in the GUI
    // thread.
    virtual void invokeBlocking(const std::function<void()>& fn) = 0;
    // Queues fn to run later in the GUI thread; returns at once.
    virtual void post(const std::function<void()>& fn) = 0;
    virtual bool isGuiThread() const = 0;
};

// Modal questions to the user, asked in the GUI thread.
class UiServices {
public:
    virtual ~UiServices() = default;
    // A masked password prompt; nullopt when the user cancelled. The answer
    // is never logged, shown or kept.
    virtual std::optional<std::string> askPassword(const std::string& caption,
                                                   const std::string& prompt) = 0;
};
