#include "SimHarness.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

SimHarness::SimHarness(fdsim::SimConfig cfg, bool standardModules)
    : dev_(std::make_unique<fdsim::SimDevice>(std::move(cfg))) {
    if (standardModules) fdsim::InstallStandardModules(*dev_);
    dev_->Start();
}

SimHarness::~SimHarness() {
    dev_->Stop();
    dev_.reset();
    if (configHomeSet_) {
        if (oldConfigHome_)
            ::setenv("XDG_CONFIG_HOME", oldConfigHome_->c_str(), 1);
        else
            ::unsetenv("XDG_CONFIG_HOME");
    }
    if (!tempDir_.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(tempDir_, ec);
    }
}

const std::string& SimHarness::TempDir() {
    if (tempDir_.empty()) {
        std::string base = std::filesystem::temp_directory_path().string() + "/fdsim-XXXXXX";
        if (!::mkdtemp(base.data())) throw std::runtime_error("mkdtemp failed");
        tempDir_ = base;
    }
    return tempDir_;
}

std::string SimHarness::RegisterPort(const std::string& name, bool setConfigHome) {
    const std::string folder = TempDir() + "/fdservice/ports";
    dev_->RegisterInPortsFolder(folder, name);
    if (setConfigHome && !configHomeSet_) {
        if (const char* old = std::getenv("XDG_CONFIG_HOME")) oldConfigHome_ = old;
        ::setenv("XDG_CONFIG_HOME", TempDir().c_str(), 1);
        configHomeSet_ = true;
    }
    return folder;
}
