#pragma once
// The end-to-end fixture the device-link suites share: a simulated device
// of one type at 115200 on a pseudo-terminal, and a link opened on it over
// the real serial layer.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "devicelink/FDCommUnit.h"
#include "devicesim/SimBinary.h"
#include "support/SimHarness.h"

class SimLinkTest : public ::testing::Test {
protected:
    // learnType: SetUp has the link ask the device its type, then forgets
    // that exchange, so a test sees only its own requests.
    explicit SimLinkTest(const std::string& type, bool learnType = false)
        : sim(fdsim::SimConfig::Defaults(type, 115200)), learnType_(learnType) {}

    void SetUp() override {
        link = std::make_unique<TFDComm>(sim.Path(), 3);
        ASSERT_TRUE(link->OpenPort(sim.Path(), 3)) << link->LastError;
        if (learnType_) {
            ASSERT_TRUE(link->ReadDeviceType()) << link->LastError;
            sim->ClearRequests();
        }
    }

    fdsim::SimBinary& Fiscal() { return sim->Module<fdsim::SimBinary>(); }

    // The frames the device received, in order.
    std::vector<std::string> Frames() {
        std::vector<std::string> r;
        for (const auto& q : sim->Requests())
            if (q.kind == fdsim::SimRequest::Kind::Frame) r.push_back(q.bytes);
        return r;
    }

    SimHarness sim;
    std::unique_ptr<TFDComm> link;

private:
    bool learnType_;
};
