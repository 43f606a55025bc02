// nordel <companyFolder> <action> <code> <series> <param5> [<param6> ...]
// One process, one action; the run ends by ending its own process.
#include <iostream>

#include "platform/install_settings.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "principal.h"
#include "ui/ui_loader.h"

int main(int argc, char** argv) {
    using namespace nordel;
    platform::setDriveFolder(platform::installSetting("Drive"));

    app::Principal p(std::vector<std::string>(argv + 1, argv + argc), ui::createUi(argc, argv));
    app::registerBuiltInActions(p);
    // Operations of the later layers are registered here as they are built,
    // e.g. app::registerCriaTabela(p, <CriaTabela of db/>) for action 13.

    int code = p.run();
    // Only this process ends; other runs of the program are left alone.
    platform::endOwnProcess(code);
}
