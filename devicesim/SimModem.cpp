// The modem part's own commands: the ping, LOGIN, INFO <key> and VER.
#include "devicesim/SimDevice.h"

#include "platform/AsciiText.h"

namespace fdsim {

void SimDevice::InstallModemCommands() {
    // The ping: "BUSY" while the device is busy (a print under way, or a
    // number of busy answers asked for by a test), else "OK". No data part.
    RegisterText("", [](SimContext& ctx) {
        SimDevice& d = ctx.Device();
        if (d.Busy()) {
            int n = d.busyPings_.load();
            while (n > 0 && !d.busyPings_.compare_exchange_weak(n, n - 1)) {
            }
            ctx.ReplyStatus("BUSY");
            return;
        }
        ctx.ReplyStatus("OK");
    });

    RegisterText("LOGIN ", [](SimContext& ctx) {
        SimDevice& d = ctx.Device();
        std::string password;
        {
            std::lock_guard lk(d.cfgMu_);
            password = d.cfg_.password;
        }
        if (password.empty() || ctx.Args() == password) {
            ++d.goodLogins_;
            d.loggedIn_ = true;
            ctx.ReplyData("");
            return;
        }
        ++d.badLogins_;
        ctx.ReplyStatus("ERROR 3: Invalid password");
    });

    RegisterText("INFO ", [](SimContext& ctx) {
        SimDevice& d = ctx.Device();
        const std::string key(ctx.Args());
        if (auto v = d.Info(key)) {
            ctx.ReplyData(*v);
            return;
        }
        if (platform::SameTextNoCase(key, "TYPE")) {
            ctx.ReplyData(d.TypeName());
            return;
        }
        ctx.ReplyStatus("ERROR 2: Unknown parameter");
    });

    RegisterText("VER", [](SimContext& ctx) {
        if (!ctx.Args().empty()) {
            ctx.ReplyStatus("ERROR 1: Unknown command");
            return;
        }
        ctx.ReplyData(ctx.Device().Version());
    });
}

}  // namespace fdsim
