/*
 * Builds, signs, validates and writes one MDF-e XML from the company's tables without transmitting
 * it. `gerar` sets up the run context and database connection, loads the company data, and
 * configures the engine. It then runs the SQL query and the assembly into the engine's single
 * manifest using the manifest's stored key, and checks for gaps the authorisers would reject. Only
 * then does it sign, validate and write, in that order, printing the key and file name. Exit codes
 * are 0 when written, 1 when the assembly stops, 2 for wrong usage and 3 when the pre-signing
 * check finds something missing.
 */
#include <iostream>

#include "assembly/consulta_sql_mdfe.h"
#include "assembly/gerar_mdfe.h"
#include "assembly/pagamento.h"
#include "command.h"
#include "tool_setup.h"
#include "setup/company.h"
#include "setup/engine_setup.h"
#include "operations/run_setup.h"
#include "db/data_sources.h"
#include "engine/nordel_mdfe.h"
#include "webservices/mdfe_webservices.h"
#include "launch/run_context.h"
#include "platform/errors.h"
#include "ui/headless.h"

using namespace nordel;

namespace {

// The suite's texts use "\r" for line breaks; a terminal wants "\n".
std::string paraTerminal(std::string s) {
    std::string t;
    for (size_t i = 0; i < s.size(); ++i) {
        // A "\r\n" pair keeps only its '\n', and a lone '\r' becomes '\n'. So "a\r\nb\rc" becomes
        // "a\nb\nc".
        if (s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n') continue;
        t += s[i] == '\r' ? '\n' : s[i];
    }
    return t;
}

// The send's text without its leading line break.
constexpr const char* kMsgNenhumMDFeTerminal = "Nenhum MDF-e encontrado.";

int gerar(const std::vector<std::string>& args) {
    std::vector<std::string> pos;
    std::string banco;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--banco" && i + 1 < args.size()) banco = args[++i];
        else if (tool::opcaoDesconhecida(args[i])) return 2;
        else pos.push_back(args[i]);
    }
    // Exactly folder, code and series. `--banco` has already been taken out by the loop.
    if (pos.size() != 3) {
        std::cerr << "Uso: nordel-tool gerar <pastaEmpresa> <codigo> <serie> [--banco nome (Firebird; padrão: o nome da pasta da empresa)]\n";
        return 2;
    }
    // The same run context as the program's send (action 4).
    launch::RunContext ctx = tool::ContextoDaEmpresa(pos[0], "4", pos[1], pos[2]);
    auto conn = tool::AbrirBancoDaEmpresa(ctx, banco);

    ui::HeadlessUi ui(std::cerr);
    db::DadosEmpresa emp;
    // A failed company load ends with code 1, with its messages left to the headless UI on stderr.
    if (!setup::CarregaDadosEmpresa(*conn, ui, emp)) return 1;
    dfe::TNordelMDFe motor;
    // The setup result is needed below for the RNTRC flag.
    setup::ResultadoConfiguracao cfg = setup::ConfiguraNordelMDFe(motor, operations::DadosDaExecucao(ctx), emp, *conn, ui);
    // The QR code's address comes from the services table, as when sending.
    dfe::WebServicesDe(motor);

    db::DataSources ds(conn);
    assembly::ContextoMontagem m(ds, emp);
    m.GerarRNTRC = cfg.GerarRNTRC;
    // Message boxes raised during assembly go to stderr with terminal line breaks.
    m.caixaMensagem = [](const std::string& t) { std::cerr << paraTerminal(t) << "\n"; };
    // The payment bank comes from the company's configTarvo settings file.
    m.bancoPagamento = assembly::BancoDaEmpresa(ctx.settingsFiles().configTarvo);
    const std::string codigo = ctx.numLanc, serie = ctx.vgSerie;
    try {
        // An SQL failure leaves its text in `MsgErroSQL` rather than throwing, so it is checked
        // right after the query.
        assembly::ConsultaSqlMDFe(m, codigo, serie);
        if (!m.MsgErroSQL.empty()) {
            std::cerr << paraTerminal(m.MsgErroSQL) << "\n";
            return 1;
        }
        // No rows returned. Register diagnostics are printed first, unless `mensagem` is only the
        // generic "none found" text, which would repeat the verdict.
        if (ds["dsConsultaMDFe"].empty()) {
            // The registers' diagnostics, when the manifest exists; then the verdict.
            if (!m.mensagem.empty() && m.mensagem != assembly::kMsgNenhumMDFe)
                std::cerr << paraTerminal(m.mensagem) << "\n";
            std::cerr << kMsgNenhumMDFeTerminal << "\n";
            return 1;
        }
        // The help text says this key's number is kept in SIMDFE.CODCHAVE, so running again yields
        // the same key.
        const std::string chave = assembly::ChaveAleatoriaDoManifesto(m, codigo, serie);
        // Clearing first makes `Items(0)` below the manifest just built.
        motor.Manifestos.Clear();
        assembly::GerarMDFe(m, motor, codigo, serie, chave);
        // The document holds what it needs; its rows would only add to the peak of signing.
        ds["dsConsultaMDFe"].close();
    } catch (const assembly::EAbortaMontagem&) {
        std::cerr << paraTerminal(m.mensagem) << "\n";
        return 1;
    }
    auto& man = motor.Manifestos.Items(0);
    // What the authorisers would reject stops here, as in the send.
    if (std::string falta = assembly::VerificarAntesDeAssinar(man.MDFe()); !falta.empty()) {
        // The warning is printed without an added line break, and exit code 3 leaves the manifest
        // unsigned.
        std::cerr << "Aviso: " << paraTerminal(falta);
        return 3;
    }
    // Signing comes before validation and writing. Alerts raised by signing are shown, but they do
    // not stop the command.
    man.Assinar();
    if (!man.Alertas().empty()) std::cerr << paraTerminal(man.Alertas()) << "\n";
    man.Validar();
    man.GravarXML();
    std::cout << "Chave: " << man.NumID() << "\n" << "Arquivo: " << man.NomeArq << "\n";
    return 0;
}

}  // namespace

NORDEL_TOOL_COMMAND(
    "gerar", "monta, assina, valida e grava um MDF-e do banco da empresa (sem transmitir)",
    "Uso: nordel-tool gerar <pastaEmpresa> <codigo> <serie> [--banco nome (Firebird; padrão: o nome da pasta da empresa)]\n"
    "\n"
    "Monta o manifesto <codigo>/<serie> das tabelas da empresa (DBF ou Firebird,\n"
    "conforme o Tolvia.ini da suíte), assina com o certificado da empresa, valida\n"
    "com os schemas e grava o XML, sem transmitir. A pasta da empresa é dada como\n"
    "na linha de comando do programa (\\FIRMA01, com NORDEL_DRIVE).\n"
    "O código numérico da chave fica em SIMDFE.CODCHAVE: outra execução dá a mesma chave.\n"
    "Mostra a chave e o arquivo gravado. Código de saída 0 quando gravado, 1 quando\n"
    "a montagem para com as mensagens do cadastro, 2 para uso incorreto, 3 quando\n"
    "o manifesto seria rejeitado (regras 301 a 304: NCM, pagamento, dados bancários,\n"
    "CIOT; ou CNPJ alfanumérico do emitente): o aviso diz o que preencher e nada é assinado.\n",
    gerar);
