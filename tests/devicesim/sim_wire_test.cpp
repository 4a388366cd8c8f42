// The simulator's modem text protocol, seen byte for byte through the real
// serial layer on its pseudo-terminal.
#include <gtest/gtest.h>

#include "SimClient.h"
#include "support/SimHarness.h"

using fdsim::SimConfig;

namespace {

std::string Bytes(std::initializer_list<int> b) {
    std::string s;
    for (int c : b) s += static_cast<char>(c);
    return s;
}

}  // namespace

TEST(SimWire, PingIsAnsweredWithBareOkStatus) {
    SimHarness sim(SimConfig::Defaults("ECR", 115200));
    SimClient c(sim.Path(), 115200);
    c.Send(Bytes({0x0D, 0x0A, 0x0D, 0x0A}));
    EXPECT_EQ(c.ReadAll(), Bytes({0x0D, 0x0A, 'O', 'K', 0x0D, 0x0A}));
}

TEST(SimWire, InfoTypeCarriesLengthPrefixedDataPart) {
    SimHarness sim(SimConfig::Defaults("ECR", 115200));
    SimClient c(sim.Path(), 115200);
    c.Command("INFO TYPE");
    EXPECT_EQ(c.ReadAll(), Bytes({0x0D, 0x0A, 'O', 'K', 0x0D, 0x0A, 0x0D, 0x0A, '3', 0x0D, 0x0A,
                                  'E', 'C', 'R'}));
}
