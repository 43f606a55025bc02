/*
 * Drives one run. run() checks the arguments and creates the timing log. create() builds the run
 * context, loads the skin, applies the start-up settings and calls the optional hooks. run() then
 * shows the main window and checks the libraries. activate() dispatches the single action, and
 * finish() turns its ActionResult into an exit code. fail() writes the reason to standard error
 * and stores exitCode_, and every non-zero exit code goes through it. registerBuiltInActions and
 * registerCriaTabela must fill the action table and hooks before run() is called.
 */
#include "principal.h"

#include <filesystem>
#include <iostream>

#include "config/crypt.h"
#include "config/settings.h"
#include "launch/backup.h"
#include "log/timing_log.h"
#include "platform/errors.h"
#include "platform/ini.h"
#include "platform/install_layout.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/text.h"

namespace nordel::app {

using launch::ActionResult;
using launch::Outcome;
using launch::RunContext;

namespace {

using platform::trim;

log::TimingLog& tlog() { return log::tempoLog(); }


// Developer marker: its presence shows the wait window during start-up.
constexpr const char* kDeveloperMarker = "nordel.dev";

}  // namespace

Principal::Principal(std::vector<std::string> args, std::unique_ptr<ui::Ui> ui)
    : args_(std::move(args)), ui_(std::move(ui)) {
    // Both lambdas capture this, so scrambler errors and the timing summary appear as message
    // boxes of this object's Ui.
    config::setScramblerErrorHook([this](const std::string& m) { ui_->Mensagem("Nordel", m, 1); });
    tlog().setSummaryHandler([this](const std::string& s) { ui_->Mensagem("Nordel", s, 1); });
}

// The box is optional, but the reason always goes to standard error, and the code is kept in
// exitCode_ so that run() can return it after create() reports false.
int Principal::fail(int code, const std::string& reason, bool showBox) {
    if (showBox) ui_->showError(reason);
    std::cerr << "Nordel: " << launch::ReasonLines(reason) << "\n";
    exitCode_ = code;
    return code;
}

int Principal::run() {
    // args_ starts after the program name, so at least the company folder and the action code are
    // needed; otherwise the run exits with code 2 and no box.
    if (args_.size() < 2)
        return fail(kExitBadArguments,
                    "Uso: nordel <pasta da empresa> <ação> <código> <série> <usuário> [<parâmetros>...]", false);
    try {
        // The data module comes first: the timing log of the run.
        tlog().create(args_[0], args_.size() > 2 ? args_[2] : "", args_.size() > 3 ? args_[3] : "",
                      args_.size() > 4 ? args_[4] : "");
        if (!create()) return exitCode_;
    } catch (const std::exception& e) {
        // An exception from log creation or from create() ends the run with exit code 1 and an
        // error box.
        return fail(kExitFailure, e.what(), true);
    }
    // FormShow
    ui_->showMainWindow("Nordel - OP:" + ctx_.arg(2));
    ctx_.Tempo_CriarShow = tlog().clock().now();
    ctx_.TempoDeEnvio = 0;
    // Without a checkLibraries hook the check is skipped; a failing check ends with code 1 before
    // any action runs.
    if (hooks_.checkLibraries && !hooks_.checkLibraries(ctx_))
        return fail(kExitFailure, "Bibliotecas de criptografia indisponíveis", false);
    return activate();
}

bool Principal::create() {
    const std::string exe = platform::ownExecutablePath();
    // An installed program's versions are kept by the package manager, and
    // nothing but it writes into the system's program folder.
    if (!platform::runsInstalled()) launch::SalvarCopiaPrograma(exe, platform::programVersion());
    tlog().AdicionaTempoLog("Início Create Principal");

    ctx_ = launch::buildRunContext(args_, platform::ownExecutableDir());
    ctx_.vgPrimeiraAtivacao = true;
    ctx_.sTempoEnviarXml.clear();
    ctx_.tempo_inicial = tlog().clock().now();

    tlog().AdicionaTempoLog("Início: carregando Skin");
    loadSkin();
    tlog().AdicionaTempoLog("Fim: carregando Skin");

    // Without ConfigTarvo.ini, action 1 (the settings dialog) runs in place of the requested one.
    // configuracaoForcada is set only when another action was asked for. For example, action 4
    // then saves settings but exits with 3.
    if (!platform::fileExists(ctx_.vgDirFirma + "\\ConfigTarvo.ini")) {
        ctx_.configuracaoForcada = ctx_.acao != "1";
        ctx_.acao = "1";
    }

    tlog().AdicionaTempoLog("Início: configurações iniciais/nordel");
    launch::applyStartupSettings(ctx_, config::LerConfiguracoesIniciais(ctx_.settingsFiles()));
    // The database is opened before the company data and the engine are loaded, in this fixed
    // order; each empty hook is skipped.
    if (hooks_.openDatabase) hooks_.openDatabase(ctx_);
    if (hooks_.loadCompany) hooks_.loadCompany(ctx_);
    if (hooks_.configureEngine) hooks_.configureEngine(ctx_);
    tlog().AdicionaTempoLog("Fim: configurações iniciais/nordel");

    // Table creation at start-up runs only when vgBDCS is 0. If it fails, the engine is freed
    // before the run ends with code 1.
    if (ctx_.vgBDCS == 0 && hooks_.createTables && !hooks_.createTables(ctx_)) {
        if (hooks_.freeEngine) hooks_.freeEngine();
        fail(kExitFailure, "Erro ao criar tabelas", false);
        return false;
    }

    std::error_code ec;
    // The error_code keeps exists() from throwing. The wait window appears when the developer
    // marker sits in the executable folder or when argument 5 is "Tarvo".
    if (std::filesystem::exists(ctx_.vgDirExe + kDeveloperMarker, ec) || ctx_.arg(5) == "Tarvo")
        eAguarde("Aguarde Carregando..OP:" + ctx_.arg(2));
    tlog().AdicionaTempoLog("Fim Create Principal");
    return true;
}

// The user's look and feel: Tolvia.ini [SKIN] SKIN_<user> names a style.
void Principal::loadSkin() {
    platform::IniFile tolvia(ctx_.settingsFiles().tolvia);
    // The key is SKIN_ plus the trimmed argument 5; an empty value leaves the default look.
    std::string skin = tolvia.readString("SKIN", "SKIN_" + trim(ctx_.arg(5)), "");
    if (!skin.empty()) ui_->applySkin(skin);
}

void Principal::eAguarde(const std::string& mensagem) {
    if (mensagem.empty()) return;
    ui_->ExibeAguardePadrao(mensagem);
    // The given text is shown first and is then replaced by the standard loading text;
    // processEvents paints it before the caption is set.
    ui_->ExibeAguardePadrao("Aguarde Carregando..OP:" + ctx_.arg(2));
    ui_->processEvents();
    ui_->setWaitCaption("Aguarde ..OP:" + ctx_.arg(2));
}

int Principal::activate() {
    // Only the first activation dispatches; any later call returns the stored exit code.
    if (!ctx_.vgPrimeiraAtivacao) return exitCode_;
    ctx_.vgPrimeiraAtivacao = false;
    ActionResult r = launch::dispatch(actions_, ctx_);
    // Every action ends its timing section; those that leave it open end it here.
    tlog().closeOpenSection();
    return finish(r);
}

int Principal::finish(const ActionResult& r) {
    std::string forced;
    if (ctx_.configuracaoForcada)
        forced = " (ConfigTarvo.ini não existia: o diálogo de configurações foi aberto no lugar da ação " +
                 ctx_.arg(2) + ")";
    switch (r.outcome) {
    case Outcome::InvalidCode:
        return fail(kExitBadArguments, r.reason, true);
    case Outcome::UnknownCode:
        return fail(kExitBadArguments, r.reason, false);
    case Outcome::NotAvailable:
        ui_->Mensagem("Nordel", r.reason, 1);
        return fail(kExitNotAvailable, r.reason, false);
    case Outcome::Failure:
        // A failure with no message for the result window ends at once with code 1. The box is
        // shown unless the action already showed one. With a message, the run falls through to the
        // result window.
        if (ctx_.mensagem.empty()) {
            if (hooks_.freeEngine) hooks_.freeEngine();
            return fail(kExitFailure, r.reason, !r.alreadyShown);
        }
        break;
    default:
        break;
    }
    // endAtOnce skips the result window. A success still ends with code 3 when the settings dialog
    // was forced.
    if (r.endAtOnce) {
        if (hooks_.freeEngine) hooks_.freeEngine();
        if (r.outcome == Outcome::Success && forced.empty()) return kExitOk;
    } else {
        if (!ctx_.mensagem.empty()) {
            ui::ResultContent c;
            c.mensagem = ctx_.mensagem;
            ui_->showResult(c);
        }
        if (hooks_.freeEngine) hooks_.freeEngine();
    }
    if (r.outcome == Outcome::Success) {
        if (forced.empty()) return kExitOk;
        // The settings were saved, but the requested action did not run.
        return fail(kExitRefused, "ação " + ctx_.arg(2) + " não executada" + forced, false);
    }
    if (r.outcome == Outcome::Refused) return fail(kExitRefused, r.reason + forced, false);
    // An empty reason falls back to the run's message, so standard error still names the failure.
    return fail(kExitFailure, r.reason.empty() ? ctx_.mensagem : r.reason, false);
}

void registerBuiltInActions(Principal& p) {
    auto& ui = p.ui();
    auto& hooks = p.hooks();
    p.actions().registerHandler(launch::kAcaoConfiguracoes, [&ui, &hooks](RunContext& ctx) {
        config::ConfiguracoesMDFe cfg(ctx.settingsFiles().configTarvo);
        config::SettingsDialogValues v = cfg.LerConfiguracoesINI();
        ui::SettingsDialogData data;
        data.certificado = v.certificado;
        data.damdfe = v.damdfe;
        data.codBanco = v.codBanco;
        data.codAgencia = v.codAgencia;
        data.cnpjIpef = v.cnpjIpef;
        data.pix = v.pix;
        data.pickCertificate = [&ui, &hooks]() -> std::optional<std::string> {
            if (hooks.pickCertificate) return hooks.pickCertificate();
            ui.Mensagem("MDF-e", "Seleção de certificado não disponível nesta versão", 1);
            return std::nullopt;
        };
        // cfg is captured by reference; it lives only while settingsDialog runs inside this
        // handler. The file is read back after writing.
        data.onConfirm = [&](const ui::SettingsDialogData& d) {
            cfg.GravarConfiguracaoINI({d.certificado, d.damdfe, d.codBanco, d.codAgencia, d.cnpjIpef, d.pix});
            cfg.LerConfiguracoesINI();
            ui.Mensagem(config::kTituloConfiguracoesSalvas, config::kConfiguracoesSalvas, 1);
        };
        if (ui.settingsDialog(data)) return ActionResult::ok();
        // A dialog that is not confirmed becomes Refused, which finish maps to exit code 3.
        return ActionResult::refused("configurações não confirmadas (nada foi gravado)");
    });
    p.actions().registerHandler(launch::kAcaoTelaRetorno, [&ui](RunContext& ctx) {
        ui::ResultContent c;
        c.mensagem = ctx.mensagem;
        ui.showResult(c);
        // The message is cleared so that finish does not show it a second time.
        ctx.mensagem.clear();
        return ActionResult::ok();
    });
    p.actions().registerHandler(launch::kAcaoListarParametros, [&ui](RunContext&) {
        ui.Mensagem(launch::kTituloParametros, launch::listarParametrosText(), 1);
        ActionResult r;
        r.endAtOnce = true;  // the parameter list ends the run itself
        return r;
    });
}

void registerCriaTabela(Principal& p, std::function<bool(RunContext&)> criaTabela) {
    auto& ui = p.ui();
    // The same function serves as the DBF start-up hook and as the handler of action 13.
    p.hooks().createTables = criaTabela;
    p.actions().registerHandler(launch::kAcaoCriaTabela, [&ui, criaTabela](RunContext& ctx) {
        ui.ExibeAguardePadrao("Criando Tabelas");
        bool ok = criaTabela(ctx);
        if (!ok) {
            // A non-empty message makes finish show the result window before exiting with code 1,
            // instead of ending at once.
            ctx.mensagem = "Erro ao criar tabelas";
            return ActionResult::failure("Erro ao criar tabelas");
        }
        return ActionResult::ok();
    });
}

}  // namespace nordel::app
