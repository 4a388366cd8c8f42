#pragma once
// A simulated device on a pseudo-terminal, in-process, for tests of any
// layer: started in the constructor (with every standard module), stopped
// and cleaned up in the destructor.
//
//   SimHarness sim(fdsim::SimConfig::Defaults("FPR", 19200));
//   link.PortNumber = sim.Path();
//   sim->AddFault({.prefix = "INFO ", .count = 1, .silence = true});
//   sim->HeardCommands();

#include <optional>
#include <string>

#include "devicesim/SimDevice.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

class SimHarness {
public:
    explicit SimHarness(fdsim::SimConfig cfg = fdsim::SimConfig::Defaults(),
                        bool standardModules = true);
    ~SimHarness();
    SimHarness(const SimHarness&) = delete;
    SimHarness& operator=(const SimHarness&) = delete;

    fdsim::SimDevice& Device() { return *dev_; }
    fdsim::SimDevice* operator->() { return dev_.get(); }
    // The pseudo-terminal's device path, to open like a serial port.
    const std::string& Path() const { return dev_->SlavePath(); }

    // A private temporary folder, removed with the harness.
    const std::string& TempDir();
    // Registers the device as `name` in a ports folder inside TempDir() and
    // returns the folder. With setConfigHome, XDG_CONFIG_HOME points at
    // TempDir() (restored by the destructor), so the folder is the one the
    // program looks at: $XDG_CONFIG_HOME/fdservice/ports.
    std::string RegisterPort(const std::string& name = "fdsim", bool setConfigHome = true);

private:
    // Destroyed from the last: the environment comes back, then the folder
    // goes; the destructor has stopped the device before either.
    std::unique_ptr<fdsim::SimDevice> dev_;
    std::optional<::TempDir> tempDir_;
    std::optional<ScopedEnv> configHome_;
};
