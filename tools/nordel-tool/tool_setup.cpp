#include "tool_setup.h"

#include <filesystem>

#include "config/settings.h"
#include "db/firebird/storage.h"
#include "platform/install_settings.h"
#include "platform/paths.h"

namespace nordel::tool {

launch::RunContext ContextoDaEmpresa(const std::string& pasta, const std::string& acao, const std::string& codigo,
                                     const std::string& serie) {
    platform::setDriveFolder(platform::installSetting("Drive"));
    launch::RunContext ctx =
        launch::buildRunContext({pasta, acao, codigo, serie, "NORDEL-TOOL"}, std::filesystem::current_path().string());
    launch::applyStartupSettings(ctx, config::LerConfiguracoesIniciais(ctx.settingsFiles()));
    return ctx;
}

std::shared_ptr<db::Connection> AbrirBancoDaEmpresa(const launch::RunContext& ctx, std::string banco) {
    if (banco.empty()) {
        std::string pasta = ctx.companyFolder();
        while (pasta.size() > 1 && pasta.back() == '/') pasta.pop_back();
        banco = std::filesystem::path(pasta).filename().string();
    }
    return db::openCompanyConnection(ctx.companyFolder(), banco, platform::toLocalPath(ctx.vgDirBase));
}

}  // namespace nordel::tool
