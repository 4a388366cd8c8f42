#pragma once
#include <stdexcept>
#include <string>

// The abort exception: its message is the text shown to the user. Higher
// layers throw it to end an operation; the outermost handler shows it.
class EAbort : public std::runtime_error {
public:
    explicit EAbort(const std::string& message) : std::runtime_error(message) {}
};
