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
// order of the caption ("ttyUSB2" before "ttyUSB10"). A sysfs folder that
// cannot be read does not hide the rest: the list holds every entry found
// (the ports folder is read in any case), and error, when given, gets the
// message of the failure ("" when there was none).
std::vector<PortEntry> ListSerialPorts(std::string* error = nullptr);

// The same with the sysfs tty class folder given (normally /sys/class/tty),
// so that the selection rules can be checked against a prepared tree.
std::vector<PortEntry> ListSerialPortsIn(const std::string& sysClassTty, std::string* error = nullptr);

// The sysfs tty class folder that ListSerialPorts reads: /sys/class/tty
// unless a test has pointed it at a prepared tree ("" restores it).
std::string SysClassTtyFolder();
void SetSysClassTtyFolder(const std::string& folder);

// Natural-order comparison of two captions (digit runs compared as numbers).
bool NaturalLess(const std::string& a, const std::string& b);

}  // namespace platform
