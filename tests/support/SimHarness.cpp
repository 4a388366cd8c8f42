/*
 * Owns the simulated device for one test: it starts on construction and is stopped before it is
 * released, and the temporary folder is created on the first TempDir() call.
 */
#include "SimHarness.h"

SimHarness::SimHarness(fdsim::SimConfig cfg, bool standardModules)
    : dev_(std::make_unique<fdsim::SimDevice>(std::move(cfg))) {
    if (standardModules) fdsim::InstallStandardModules(*dev_);
    dev_->Start();
}

SimHarness::~SimHarness() {
    dev_->Stop();
    dev_.reset();
}

const std::string& SimHarness::TempDir() {
    if (!tempDir_) tempDir_.emplace("fdsim");
    return tempDir_->path();
}

std::string SimHarness::RegisterPort(const std::string& name, bool setConfigHome) {
    const std::string folder = TempDir() + "/fdservice/ports";
    dev_->RegisterInPortsFolder(folder, name);
    // Only the first call with setConfigHome sets the variable; later calls keep it.
    if (setConfigHome && !configHome_) configHome_.emplace("XDG_CONFIG_HOME", TempDir().c_str());
    return folder;
}
