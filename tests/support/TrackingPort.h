#pragma once
// A scripted port that marks, on the test dispatcher, the thread it was
// freed in: it goes with the link, so the mark shows where the worker let
// its link go.

#include "support/FakeClock.h"
#include "support/ScriptedPort.h"
#include "support/TestDispatcher.h"

class TrackingPort : public ScriptedPort {
public:
    TrackingPort(FakeClock& clock, TestDispatcher& d) : ScriptedPort(clock), d_(d) {}
    ~TrackingPort() override { d_.Mark("port destroyed"); }

private:
    TestDispatcher& d_;
};
