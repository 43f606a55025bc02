// nordel <companyFolder> <action> <code> <series> <param5> [<param6> ...]
// One process, one action; the run ends by ending its own process.
#include <filesystem>
#include <iostream>
#include <string_view>

#include "setup/certificate_picker.h"
#include "setup/engine_setup.h"
#include "operations/run_setup.h"
#include "db/connection.h"
#include "db/firebird/storage.h"
#include "db/registry.h"
#include "engine/nordel_mdfe.h"
#include "launch/company_path.h"
#include "log/timing_log.h"
#include "operations/encerramento.h"
#include "operations/cancelamento.h"
#include "operations/consultas.h"
#include "operations/envio.h"
#include "operations/impressao.h"
#include "operations/execucao.h"
#include "operations/status_report.h"
#include "platform/busy.h"
#include "platform/install_settings.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "principal.h"
#include "ui/ui_loader.h"

namespace {

const char* const kAjuda =
    "Uso: nordel <pasta da empresa> <ação> <código> <série> <usuário> [<parâmetros>...]\n"
    "Emite e gerencia MDF-e (Manifesto Eletrônico de Documentos Fiscais): uma ação por execução.\n"
    "\n"
    "Ações:\n"
    "   1 configurações MDF-e          12 imprimir o DAMDFe\n"
    "   2 tela de retorno              13 criar as tabelas\n"
    "   3 status do web service        14 incluir condutor\n"
    "   4 enviar o MDF-e               15 encerrar em lote\n"
    "   5 consultar por recibo         16 XML do encerramento\n"
    "   8 encerrar o MDF-e             17 consultar por recibo (completa)\n"
    "   9 cancelar o MDF-e             18 consultar por chave (completa)\n"
    "  10 consultar por chave          19 consultar o XML em disco\n"
    "  11 MDF-e não encerrados         20 encerrar sem o XML\n"
    "  21 imprimir autorizado e encerrado\n"
    "  99 listar os parâmetros\n"
    "\n"
    "Configurações da instalação: /etc/nordel/Nordel.ini (ou Nordel.ini na pasta do programa),\n"
    "seção [INSTALACAO]; NORDEL_INI indica outro arquivo e NORDEL_<CHAVE> vale sobre o arquivo.\n"
    "Sem tela (NORDEL_HEADLESS=1) os textos das janelas vão para a saída padrão e as\n"
    "confirmações vêm de NORDEL_CONFIRM (S ou N).\n"
    "\n"
    "  --help     mostra esta ajuda e sai\n"
    "  --version  mostra a versão e sai\n"
    "\n"
    "Códigos de saída:\n"
    "  0  sucesso\n"
    "  1  falha da ação ou da inicialização\n"
    "  2  argumentos ausentes ou código de ação inválido\n"
    "  3  recusado ou não confirmado\n"
    "  4  ação não disponível nesta compilação\n"
    "\n"
    "Manual: man nordel\n";

}  // namespace

int main(int argc, char** argv) {
    using namespace nordel;
    // A company folder never starts with "--": these two are the program's own options.
    if (argc == 2 && std::string_view(argv[1]) == "--help") {
        std::cout << kAjuda;
        return 0;
    }
    if (argc == 2 && std::string_view(argv[1]) == "--version") {
        std::cout << "nordel " << platform::programVersion() << "\n"
                  << "Emissão e gestão de MDF-e para transportadoras.\n";
        return 0;
    }
    platform::setDriveFolder(platform::installSetting("Drive"));
    // A plain path under the drive stands for the suite's "\FIRMA01".
    if (argc > 1 && argv[1][0] == '/') {
        try {
            static std::string argumento;
            argumento = launch::companyArgument(argv[1]);
            argv[1] = argumento.data();
        } catch (const std::exception& e) {
            std::cerr << "Nordel: " << e.what() << "\n";
            return 2;
        }
    }

    app::Principal p(std::vector<std::string>(argv + 1, argv + argc), ui::createUi(argc, argv));
    app::registerBuiltInActions(p);
    // SEFAZ requests run off the window thread while the windows keep painting.
    if (!p.ui().headless()) platform::setBusyPump([&p] { p.ui().processEvents(); });
    // Operations of the later layers are registered here as they are built.

    // What the operations share: the run, the windows, the storage, the engine.
    operations::Execucao ex(p.context(), p.ui());

    // The suite's database of the kind Tolvia.ini names; a Firebird database
    // that cannot be opened ends the run with the server's text.
    p.hooks().openDatabase = [&ex](launch::RunContext& ctx) {
        std::string company = ctx.companyFolder();
        // Actions 9 and 14 carry the reason or the driver from argument 6 on,
        // action 15 its closing mode: their Firebird database is named after
        // the company folder (action 15 also takes it from argument 7).
        std::string banco = ctx.vgParametro6;
        if (ctx.acao == "15" && !ctx.arg(7).empty()) {
            banco = ctx.arg(7);
        } else if (ctx.acao == "9" || ctx.acao == "14" || ctx.acao == "15") {
            std::string pasta = company;
            while (pasta.size() > 1 && pasta.back() == '/') pasta.pop_back();
            banco = std::filesystem::path(pasta).filename().string();
        }
        ex.conexao = db::openStorage(ctx.vgBDCS, company, ctx.suiteFolder(), ctx.vgDirServidor, banco);
    };
    app::registerCriaTabela(p, [&p](launch::RunContext& ctx) {
        db::RegistryHooks hooks;
        hooks.showInfo = [&p](const std::string& text) { p.ui().Mensagem("Informação", text, 1); };
        hooks.timing = [](const std::string& line) { log::tempoLog().AdicionaTempoLog(line); };
        hooks.suiteVersion = [&ctx] { return db::versaoTolvia7(ctx.suiteFolder()); };
        return db::CriaTabela(ctx.companyFolder(), hooks);
    });

    // F8 in the settings dialog: the certificates of the folder that stands for the store.
    p.hooks().pickCertificate = [&p, &ex]() {
        return setup::SelecionarCertificado(p.ui(), operations::DadosDaExecucao(p.context()), ex.conexao.get());
    };

    p.hooks().checkLibraries = [&p](launch::RunContext& ctx) {
        return setup::checaDLLOpen(operations::DadosDaExecucao(ctx), p.ui());
    };

    // The company and the engine are set up only for the actions that talk
    // to SEFAZ: the parameter list, the settings dialog and table creation
    // must work on a company folder that has no company data yet.
    operations::RegistrarStatusServico(p.actions(), p.ui(), [&ex] { return ex.Motor(); });
    operations::RegistrarEnvio(p.actions(), ex);
    operations::RegistrarImpressao(p.actions(), ex);
    operations::RegistrarEncerramento(p.actions(), ex);
    operations::RegistrarCancelamento(p.actions(), ex);
    operations::RegistrarConsultas(p.actions(), ex);
    p.hooks().freeEngine = [&ex] { ex.LiberarMotor(); };

    int code = p.run();
    // Only this process ends; other runs of the program are left alone.
    platform::endOwnProcess(code);
}
