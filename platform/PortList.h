#pragma once
#include <string>
#include <vector>

namespace platform {

struct PortEntry {
    std::string caption;  // what the menu shows, e.g. "ttyUSB0"
    std::string path;     // the device to open, e.g. "/dev/ttyUSB0"
};

// The ports folder where virtual ports register themselves:
// $XDG_CONFIG_HOME/fdservice/ports/ (default ~/.config/fdservice/ports/).
std::string PortsFolder();

// Every real serial device found in sysfs (ttyUSB*, ttyACM*, ttyAMA*,
// rfcomm*, and ttyS* only where the UART is real) plus each symlink in the
// ports folder (caption = link name, path = the link itself), in natural
// order of the caption ("ttyUSB2" before "ttyUSB10"). Throws
// std::runtime_error with a message when sysfs cannot be read at all.
std::vector<PortEntry> ListSerialPorts();

// The same with the sysfs tty class folder given (normally /sys/class/tty),
// so that the selection rules can be checked against a prepared tree.
std::vector<PortEntry> ListSerialPortsIn(const std::string& sysClassTty);

// Natural-order comparison of two captions (digit runs compared as numbers).
bool NaturalLess(const std::string& a, const std::string& b);

}  // namespace platform
