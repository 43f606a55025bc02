/*
 * Sends one of the MDF-e events 110115 to 110118 for a manifest already authorised and recorded in
 * SIMDFEREG. `evento` reads the positional words and `--banco`, accepts only those four types, and
 * fills the event detail through `detalhe`, which uses `valorMonetario` for amounts and
 * `pagamento` for the payment group. It then opens the company's run context and database, reads
 * the manifest's key and protocol, and asks SEFAZ which events of this type it already holds. Any
 * that are missing locally are saved first. The next sequence is placed above both the local files
 * and SEFAZ's list. After a send refused with cStat 631 or 573, SEFAZ is queried again: its copy
 * is saved when it is this same event, otherwise one retry goes out at a higher sequence. Exit
 * code 0 means registered and saved, 1 means refused or not saved, and 2 means wrong usage.
 */
#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <map>
#include <optional>

#include "command.h"
#include "tool_setup.h"
#include "document/access_key.h"
#include "events/event_answer.h"
#include "events/event_request.h"
#include "events/xml_cut.h"
#include "launch/actions.h"
#include "operations/cancelamento.h"
#include "operations/encerramento.h"
#include "operations/execucao.h"
#include "operations/impressao.h"
#include "platform/files.h"
#include "platform/text.h"
#include "ui/headless.h"
#include "webservices/mdfe_webservices.h"

using namespace nordel;

namespace {

// Printed on stderr when the words do not fit a type. It also opens the command's help text in the
// registration at the end.
constexpr const char* kUso =
    "Uso: nordel-tool evento <pastaEmpresa> <codigo> <serie> <tipo> [argumentos] [--banco nome]\n"
    "  110115 <cMunCarrega> <xMunCarrega> <cMunDescarga> <xMunDescarga> <chNFe> [<cMunDescarga> <xMunDescarga> <chNFe>]...\n"
    "  110116 <qtdViagens> <nroViagem> <CNPJ/CPF do recebedor> <valor> <chave PIX>\n"
    "  110117\n"
    "  110118 <CNPJ/CPF do recebedor> <valor> <chave PIX>\n";

// Each '\r' becomes '\n' one for one, so a "\r\n" pair turns into two line breaks.
std::string paraTerminal(std::string s) {
    for (char& c : s)
        if (c == '\r') c = '\n';
    return s;
}

// Builds the local time now as a DateTime. `tm_year` counts from 1900 and `tm_mon` from 0, hence
// the +1900 and +1.
document::DateTime agora() {
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    return document::DateTime::at(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

// An empty string is false, so an empty thousands group or decimal part is refused.
bool digitos(const std::string& s) {
    return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos;
}

// An amount as a clerk writes it: "1.500,50", "1500,50" or "1500.50" (at most
// two decimals). Anything else (for instance "1,500.50", "1.500") is nullopt:
// a value read in part would be registered at SEFAZ as another amount.
std::optional<double> valorMonetario(const std::string& v) {
    std::string inteiro, decimais;
    // With a comma, the comma is the decimal mark and any dots before it are thousands marks.
    // Trace "1.500,50": decimais becomes "50" and antes becomes "1.500". The loop takes group "1".
    // Then the last group "500" must have exactly 3 digits, which gives inteiro "1500".
    if (const size_t virgula = v.find(','); virgula != std::string::npos) {
        decimais = v.substr(virgula + 1);
        const std::string antes = v.substr(0, virgula);
        // Thousands marks: groups of three after the first group.
        size_t inicio = 0;
        for (size_t ponto; (ponto = antes.find('.', inicio)) != std::string::npos; inicio = ponto + 1) {
            const std::string grupo = antes.substr(inicio, ponto - inicio);
            // The first group may have 1 to 3 digits, and every later group must have exactly 3.
            // So "15.00,5" fails at "00".
            if (!digitos(grupo) || (inicio > 0 && grupo.size() != 3) || grupo.size() > 3) return std::nullopt;
            inteiro += grupo;
        }
        const std::string ultimo = antes.substr(inicio);
        if (!digitos(ultimo) || (inicio > 0 && ultimo.size() != 3)) return std::nullopt;
        inteiro += ultimo;
    } else if (const size_t ponto = v.find('.'); ponto != std::string::npos) {
        inteiro = v.substr(0, ponto);
        decimais = v.substr(ponto + 1);
        if (decimais.size() > 2) return std::nullopt;
    } else {
        inteiro = v;
    }
    // A separator with nothing after it fails here, as in "1500,". An empty input fails because
    // inteiro is empty. Capping inteiro at 13 digits keeps inteiro+decimais within 15 digits, well
    // inside `long long`.
    if (!digitos(inteiro) || (v.find_first_of(".,") != std::string::npos && !digitos(decimais)) || decimais.size() > 2 ||
        inteiro.size() > 13)
        return std::nullopt;
    while (decimais.size() < 2) decimais += '0';
    // Works in whole cents to avoid parsing a float. "1500" + "50" = 150050, divided by 100 gives
    // 1500.50.
    return static_cast<double>(std::stoll(inteiro + decimais)) / 100.0;
}

// One payment at sight to a PIX key: what the command line can say of it.
document::TinfPagCollectionItem pagamento(const std::string& doc, double valor, const std::string& pix) {
    document::TinfPagCollectionItem p;
    p.CNPJCPF = document::SomenteAlfanumericos(doc);  // an alphanumeric CNPJ keeps its letters
    p.vContrato = valor;
    document::TCompCollectionItem c;
    // A single freight component carries the whole contract value, so vComp always equals
    // vContrato.
    c.tpComp = document::TComp::tcFrete;
    c.vComp = p.vContrato;
    p.Comp.push_back(c);
    p.indPag = document::TIndPag::ipVista;
    p.infBanc.PIX = pix;
    return p;
}

// Fills the detail from the arguments after the type; false when they do not fit
// it, with `erro` set when one value is wrong (else the usage applies).
bool detalhe(events::TTpEvento tipo, const std::vector<std::string>& a, events::TDetEvento& d, std::string& erro) {
    // Sets `erro` on a bad amount, so `evento` prints that message instead of the usage text.
    auto valor = [&erro](const std::string& v) {
        auto n = valorMonetario(v);
        if (!n) erro = "Valor inválido: \"" + v + "\" (use 1.500,50, 1500,50 ou 1500.50). Nada foi enviado.";
        return n;
    };
    switch (tipo) {
        case events::TTpEvento::teInclusaoDFe:
            // The loading city (code and name) comes first, then one or more triples of unloading
            // city code, city name and key. 5 words make one document and 8 make two. The `size()
            // < 5` test runs first, so `size() - 2` never wraps.
            if (a.size() < 5 || (a.size() - 2) % 3 != 0) return false;
            // `atoi` turns text that is not a number into 0 rather than refusing it.
            d.cMunCarrega = std::atoi(a[0].c_str());
            d.xMunCarrega = a[1];
            for (size_t i = 2; i < a.size(); i += 3)
                d.infDoc.push_back({std::atoi(a[i].c_str()), a[i + 1], document::SomenteNumeros(a[i + 2])});
            return true;
        case events::TTpEvento::tePagamentoOperacao:
            // Exactly five words: number of trips, trip number, receiver's CNPJ/CPF, amount and
            // PIX key.
            if (a.size() != 5) return false;
            d.infViagens.qtdViagens = std::atoi(a[0].c_str());
            d.infViagens.nroViagem = std::atoi(a[1].c_str());
            if (auto v = valor(a[3])) d.infPag.push_back(pagamento(a[2], *v, a[4]));
            else return false;
            return true;
        // 110117 carries no arguments, so any extra word sends the usage text.
        case events::TTpEvento::teConfirmaServico: return a.empty();
        case events::TTpEvento::teAlteracaoPagamento:
            if (a.size() != 3) return false;
            if (auto v = valor(a[1])) d.infPag.push_back(pagamento(a[0], *v, a[2]));
            else return false;
            return true;
        // `evento` only passes the four accepted types, so this branch returns false for anything
        // else.
        default: return false;
    }
}

// Zero-pads to two digits: 5 gives "05" and 12 gives "12". 100 and above keep all their digits.
std::string pad2(int n) { return (n < 10 ? "0" : "") + std::to_string(n); }

int evento(const std::vector<std::string>& args) {
    std::vector<std::string> pos;
    std::string banco;
    // `--banco` consumes the next word. Other words starting as options stop the command with code
    // 2, and the rest are positional: folder, code, series, type and the detail.
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--banco" && i + 1 < args.size()) banco = args[++i];
        else if (tool::opcaoDesconhecida(args[i])) return 2;
        else pos.push_back(args[i]);
    }
    events::TTpEvento tipo = events::TTpEvento::teNaoMapeado;
    events::TDetEvento det;
    // `pos.size()` is checked before `pos[3]` is read. The type must parse and be one of the four
    // handled by `detalhe`.
    const bool tipoAceito = pos.size() >= 4 && events::StrToTpEvento(pos[3], tipo) &&
                            (tipo == events::TTpEvento::teInclusaoDFe || tipo == events::TTpEvento::tePagamentoOperacao ||
                             tipo == events::TTpEvento::teConfirmaServico ||
                             tipo == events::TTpEvento::teAlteracaoPagamento);
    std::string erro;
    // The words after the type go to `detalhe`. A specific amount error is shown when one was set,
    // otherwise the usage text. Both exit with 2.
    if (!tipoAceito || !detalhe(tipo, std::vector<std::string>(pos.begin() + 4, pos.end()), det, erro)) {
        std::cerr << (erro.empty() ? std::string(kUso) : erro + "\n");
        return 2;
    }

    // The run context of a closing (action 8): the same folders and engine settings.
    launch::RunContext ctx = tool::ContextoDaEmpresa(pos[0], "8", pos[1], pos[2]);
    ui::HeadlessUi ui(std::cout);
    operations::Execucao ex(ctx, ui);
    ex.conexao = tool::AbrirBancoDaEmpresa(ctx, banco);
    launch::ActionTable acoes = launch::ActionTable::standard();
    operations::RegistrarImpressao(acoes, ex);
    auto* motor = ex.Motor();
    if (!motor) return 1;
    // Code and series as the run context holds them, used to find the SIMDFEREG row.
    const std::string codigo = ctx.numLanc, serie = ctx.vgSerie;
    auto registro = ex.LinhaSIMDFEREG(codigo, serie);
    // No row or an empty CHAVE means the manifest is not authorised, so nothing is queried or
    // sent.
    if (!registro || registro->text("CHAVE").empty()) {
        std::cout << paraTerminal(operations::kMsgAindaNaoAutorizado) << "\n";
        return 1;
    }
    const std::string chave = platform::trim(registro->text("CHAVE"));
    // One subfolder per event type. Both the existence check and the engine's output use this same
    // folder.
    const std::string pasta = ctx.caminhoEvento + events::PastaTipoEvento(tipo) + "/";

    const std::string tpEvento = events::TpEventoToStr(tipo);

    // SEFAZ's own list too: an event it registered whose answer or file was lost
    // here holds its sequence there, and a repeated sequence is refused.
    std::map<int, std::string> naSefaz;
    // A failed query stops the command before any send, so the sequence is never guessed without
    // SEFAZ's list.
    try {
        naSefaz = operations::EventosNaSefaz(*motor, chave, tpEvento);
    } catch (const std::exception& e) {
        std::cout << "Erro ao consultar o MDF-e na SEFAZ: " << paraTerminal(e.what()) << ". Nada foi enviado.\n";
        return 1;
    }
    // Those registered there and never saved here (an earlier run's file could not
    // be written) are saved now, before anything new goes out.
    for (const auto& [n, texto] : naSefaz) {
        // Same name pattern as `arquivoDe`: type, key, two-digit sequence, "-procEventoMDFe.xml".
        // The two must stay identical for the existence check to find files that `arquivoDe`
        // names.
        const std::string nome = pasta + tpEvento + chave + pad2(n) + "-procEventoMDFe.xml";
        // A file already present is kept, so running again does not rewrite it.
        if (std::filesystem::exists(nome)) continue;
        if (!platform::writeFileAtomic(nome, texto)) {
            const std::string falha = platform::lastWriteFailure();
            std::cout << "Evento " << pad2(n) << " registrado na SEFAZ, mas não foi possível gravar o arquivo "
                      << (falha.empty() ? nome : falha) << ". Nada foi enviado.\n";
            return 1;
        }
        std::cout << "Evento " << pad2(n) << " já registrado na SEFAZ gravado: " << nome << "\n";
    }
    // Takes the higher of the local next sequence and SEFAZ's highest + 1. If SEFAZ holds
    // sequences 1 and 4, its side gives 5. With no SEFAZ events, its side gives 1.
    int seq = std::max(operations::ProximaSequenciaEvento(pasta, tpEvento, chave),
                       naSefaz.empty() ? 1 : naSefaz.rbegin()->first + 1);

    // Each kind of event has its folder, as the program's own events do.
    motor->Configuracoes.Arquivos.PathEvento = pasta;
    auto& ev = dfe::EventoMDFeDe(*motor);
    // Rebuilds the one event from scratch on each attempt, so a retry carries the new `seq` and a
    // fresh `dhEvento`. Clearing both collections ensures only this event is sent. `nProt` is the
    // manifest's authorisation protocol from SIMDFEREG.
    auto preencher = [&] {
        motor->Manifestos.Clear();
        ev.Evento.clear();
        events::TInfEventoCollectionItem item;
        auto& inf = item.InfEvento;
        inf.chMDFe = chave;
        inf.CNPJCPF = ex.empresa().EmpCNPJ;
        inf.dhEvento = agora();
        inf.tpEvento = tipo;
        inf.nSeqEvento = seq;
        inf.detEvento = det;
        inf.detEvento.nProt = platform::trim(registro->text("PROTOCOLO"));
        ev.Evento.push_back(std::move(item));
    };

    // After a failure, its `EventoRetorno` answer and its `DadosMsg` (the message sent) are
    // examined.
    auto& env = dfe::WebServicesDe(*motor).EnvEvento;
    auto arquivoDe = [&](int n) { return pasta + tpEvento + chave + pad2(n) + "-procEventoMDFe.xml"; };
    // Registered at SEFAZ but not saved here: said as such, never as a refusal or a success.
    auto naoGravado = [&](const std::string& protocolo) {
        const std::string falha = platform::lastWriteFailure();
        std::cout << "Evento registrado na SEFAZ (protocolo " << protocolo
                  << "), mas não foi possível gravar o arquivo " << (falha.empty() ? arquivoDe(seq) : falha) << ".\n";
        return 1;
    };
    // A repeated sequence is tried once more at the next one SEFAZ leaves free.
    for (int tentativa = 0;; ++tentativa) {
        preencher();
        try {
            dfe::EnviarEventoMDFe(*motor, 1);
            break;
        } catch (const std::exception& e) {
            // The first answer decides. If it has cStat 135 or 136, the code treats the event as
            // registered despite the exception, and reports it as not saved.
            const auto& r = env.EventoRetorno->retEvento;
            if (!r.empty() && (r.front().cStat == 135 || r.front().cStat == 136)) return naoGravado(r.front().nProt);
            // Without an answer cStat is 0, and the message comes from the exception instead.
            const int cStat = r.empty() ? 0 : r.front().cStat;
            const std::string motivo =
                cStat > 0 ? std::to_string(cStat) + " - " + r.front().xMotivo : paraTerminal(e.what());
            // Only cStat 631 or 573 continue to the second query. Every other refusal is printed
            // with exit code 1.
            if (cStat != 631 && cStat != 573) {
                std::cout << motivo << "\n";
                return 1;
            }
            // This sequence was registered after the query (another run, or a lost
            // answer): when SEFAZ's copy is this very event it is saved as ours.
            const std::string enviado = events::xml::Conteudo(env.DadosMsg, "detEvento");
            // If the second query also fails, both reasons are printed.
            try {
                naSefaz = operations::EventosNaSefaz(*motor, chave, tpEvento);
            } catch (const std::exception& x) {
                std::cout << motivo << " / " << paraTerminal(x.what()) << "\n";
                return 1;
            }
            // The match needs a non-empty sent detail and equal detEvento text. The protocol is
            // then read from SEFAZ's copy, and that copy is saved as this run's file with exit
            // code 0.
            if (auto p = naSefaz.find(seq);
                p != naSefaz.end() && !enviado.empty() && events::xml::Conteudo(p->second, "detEvento") == enviado) {
                events::TRetEventoMDFe lido;
                lido.Leitor.Arquivo = p->second;
                lido.LerXml();
                const std::string protocolo = lido.retEvento.empty() ? std::string() : lido.retEvento.front().nProt;
                if (!platform::writeFileAtomic(arquivoDe(seq), p->second)) return naoGravado(protocolo);
                std::cout << "Evento já registrado na SEFAZ: arquivo gravado a partir da consulta.\n"
                          << "Protocolo: " << protocolo << "\n"
                          << "Arquivo: " << arquivoDe(seq) << "\n";
                return 0;
            }
            // A second refusal, or a SEFAZ list that is still empty, ends with the refusal
            // message.
            if (tentativa > 0 || naSefaz.empty()) {
                std::cout << motivo << "\n";
                return 1;
            }
            // Retries above both the refused sequence and SEFAZ's highest. For example, seq 3 with
            // SEFAZ listing up to 4 retries at 5, and with SEFAZ listing up to 2 it retries at 4.
            seq = std::max(seq, naSefaz.rbegin()->first) + 1;
        }
    }
    const auto& ret = ev.Evento.front().RetInfEvento;
    // When the engine is set to save files but returned no file name, the event is registered but
    // not saved, so exit code 1.
    if (ret.NomeArquivo.empty() && motor->Configuracoes.Arquivos.Salvar) return naoGravado(ret.nProt);
    std::cout << ret.cStat << " - " << ret.xMotivo << "\n"
              << "Protocolo: " << ret.nProt << "\n"
              << "Arquivo: " << ret.NomeArquivo << "\n";
    // Prints only when a file was written and a printing hook is set. A printing exception is
    // shown and the exit code stays 0.
    if (!ret.NomeArquivo.empty() && ex.ImprimeEvento) {
        try {
            ex.ImprimeEvento(ret.NomeArquivo);
        } catch (const std::exception& e) {
            // Registered at SEFAZ and recorded here: a printer failure is said, not turned into a failure.
            std::cout << paraTerminal(e.what()) << "\n";
        }
    }
    return 0;
}

}  // namespace

// Registers the "evento" command with its one-line summary, its full help and the handler.
NORDEL_TOOL_COMMAND("evento", "envia um evento 110115 a 110118 de um MDF-e autorizado da empresa",
                    std::string(kUso) +
                        "\n"
                        "Inclusão de DF-e (110115), pagamento da operação (110116), confirmação do\n"
                        "serviço (110117) e alteração do pagamento (110118) do manifesto <codigo>/<serie>\n"
                        "já autorizado (SIMDFEREG): monta, assina, valida, envia ao serviço de eventos,\n"
                        "grava em MDFe/XML/Eventos/<tipo>/ (<tpEvento><chave><seq>-procEventoMDFe.xml, a\n"
                        "sequência segue a maior gravada aqui ou registrada na SEFAZ, cujos eventos ainda\n"
                        "não gravados aqui são gravados antes) e imprime o relatório do evento (PDF sem\n"
                        "tela).\n"
                        "Código de saída 0 quando o evento foi registrado e gravado, 1 quando recusado ou\n"
                        "quando registrado na SEFAZ sem que o arquivo pudesse ser gravado, 2 para uso\n"
                        "incorreto.\n",
                    evento);
