/*
 * Shared setup for commands that work on a company. ArgumentoDaEmpresa first sets the platform's
 * drive folder from the installation's Drive setting, then converts the folder argument against
 * it. ContextoDaEmpresa builds a run context from that argument with an action, code, series and
 * the caller tag "NORDEL-TOOL", then applies the start-up settings. AbrirBancoDaEmpresa opens the
 * company's storage from a run context.
 */
#include "tool_setup.h"

#include <filesystem>
#include <stdexcept>

#include "config/settings.h"
#include "launch/company_path.h"
#include "db/firebird/storage.h"
#include "platform/install_settings.h"
#include "platform/paths.h"

namespace nordel::tool {

std::string ArgumentoDaEmpresa(const std::string& pasta) {
    // The drive folder is set process-wide, so later path lookups in the same run also use it.
    platform::setDriveFolder(platform::installSetting("Drive"));
    return launch::companyArgument(pasta);
}

launch::RunContext ContextoDaEmpresa(const std::string& pasta, const std::string& acao, const std::string& codigo,
                                     const std::string& serie) {
    const std::string argumento = ArgumentoDaEmpresa(pasta);
    launch::RunContext ctx = launch::buildRunContext({argumento, acao, codigo, serie, "NORDEL-TOOL"},
                                                     std::filesystem::current_path().string());
    // The start-up settings are read from the context's own settings files and applied back to
    // that same context.
    launch::applyStartupSettings(ctx, config::LerConfiguracoesIniciais(ctx.settingsFiles()));
    return ctx;
}

std::shared_ptr<db::Connection> AbrirBancoDaEmpresa(const launch::RunContext& ctx, std::string banco,
                                                    const std::string& pastaSistema) {
    if (banco.empty()) {
        std::string pasta = ctx.companyFolder();
        while (pasta.size() > 1 && pasta.back() == '/') pasta.pop_back();
        banco = std::filesystem::path(pasta).filename().string();
    }
    // A --suite path is resolved with findExisting; an empty one keeps the run's suite folder.
    const std::string suite = pastaSistema.empty() ? ctx.suiteFolder() : platform::findExisting(pastaSistema);
    // The kind and the server folder as the suite's Tolvia.ini says, read without changing it.
    return db::openCompanyConnection(ctx.companyFolder(), banco, suite);
}

}  // namespace nordel::tool
