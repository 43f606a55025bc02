#include "tool_setup.h"

#include <filesystem>
#include <stdexcept>

#include "config/settings.h"
#include "db/firebird/storage.h"
#include "platform/install_settings.h"
#include "platform/paths.h"

namespace nordel::tool {

std::string ArgumentoDaEmpresa(const std::string& pasta) {
    platform::setDriveFolder(platform::installSetting("Drive"));
    if (pasta.empty()) throw std::runtime_error("informe a pasta da empresa");
    // The suite's own form: a folder under the drive.
    if (pasta.front() == '\\') return pasta;
    std::error_code ec;
    std::string local = platform::normalizeSeparators(pasta);
    auto abs = std::filesystem::absolute(local, ec);
    if (!ec) local = platform::normalizeSeparators(abs.lexically_normal().string());
    while (local.size() > 1 && local.back() == '/') local.pop_back();
    const std::string& drive = platform::driveFolder();
    if (drive.empty()) return local;  // the drive is "/": every absolute path lies under it
    if (local == drive) return "\\";
    if (local.rfind(drive + "/", 0) == 0) {
        std::string resto = local.substr(drive.size());
        for (auto& c : resto)
            if (c == '/') c = '\\';
        return resto;
    }
    // "/FIRMA01" that is not a folder of its own: under the drive, as the program reads it.
    if (pasta.front() == '/' && !std::filesystem::exists(pasta, ec)) return pasta;
    throw std::runtime_error("a pasta da empresa " + pasta + " não fica dentro do drive da instalação (Drive: " + drive +
                             ")");
}

launch::RunContext ContextoDaEmpresa(const std::string& pasta, const std::string& acao, const std::string& codigo,
                                     const std::string& serie) {
    const std::string argumento = ArgumentoDaEmpresa(pasta);
    launch::RunContext ctx = launch::buildRunContext({argumento, acao, codigo, serie, "NORDEL-TOOL"},
                                                     std::filesystem::current_path().string());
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
    const std::string suite = pastaSistema.empty() ? ctx.suiteFolder() : platform::findExisting(pastaSistema);
    // The kind and the server folder as the suite's Tolvia.ini says, read without changing it.
    return db::openCompanyConnection(ctx.companyFolder(), banco, suite);
}

}  // namespace nordel::tool
