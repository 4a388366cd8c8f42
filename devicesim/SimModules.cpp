// The one place that switches every standard module on, for fdsim and the
// test harness alike. Each module adds its own line here.
#include "devicesim/SimBinary.h"
#include "devicesim/SimDevice.h"
#include "devicesim/SimFiles.h"
#include "devicesim/SimKlen.h"
#include "devicesim/SimProgData.h"

namespace fdsim {

void InstallStandardModules(SimDevice& dev) {
    InstallFilesModule(dev);
    InstallKlenModule(dev);
    SimBinary::Install(dev);
    SimProgData::Install(dev);  // needs SimBinary
    (void)dev;
}

}  // namespace fdsim
