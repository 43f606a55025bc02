/*
 * Answers the manifest queries to SEFAZ (by receipt, by access key, the list of manifests not yet
 * closed, and a query driven by a saved XML) and uses each answer to bring the local registry,
 * status and XML folders in line with what SEFAZ holds. The public entry points are thin wrappers
 * around consultaPelaChave and consultaPorRecibo, whose completo flag picks between a short
 * variant (timing log, answer kept in the log folder) and a complete one (registry repairs, folder
 * copies, answer file beside the XML). The receipt path falls back to the key path when there is
 * no receipt but a key exists, or when the receipt service is reported switched off. The paths
 * share the Execucao: its engine from Motor(), the context folders, the dsSIMDFE and dsSIMDFEREG
 * tables and the window. RegistrarConsultas binds six actions and two hooks on Execucao that other
 * operations call.
 */
#include "operations/consultas.h"

#include <cstdlib>
#include <filesystem>

#include "assembly/consulta_sql_mdfe.h"
#include "db/registry.h"
#include "document/access_key.h"
#include "document/manifest_collection.h"
#include "events/event_request.h"
#include "operations/envio.h"
#include "operations/situacao.h"
#include "operations/text_files.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "report/format.h"
#include "setup/engine_setup.h"
#include "webservices/mdfe_webservices.h"

namespace nordel::operations {

namespace {

using launch::ActionResult;
using platform::trim;

// Lines of the window text end in CR LF.
const std::string NL = "\r\n";
constexpr const char* kAguarde = "Consultando MDF-e";

// findExisting resolves the path before the check, and the error_code overload makes a failing
// check return false instead of throwing.
bool existe(const std::string& caminho) {
    std::error_code ec;
    return std::filesystem::exists(platform::findExisting(caminho), ec);
}
// A missing or unreadable file reads as an empty string, which the callers treat as absent.
std::string lerArquivo(const std::string& caminho) {
    return platform::readFile(platform::findExisting(caminho)).value_or("");
}
std::string linhaAmbiente(document::TTipoAmbiente a) {
    return a == document::TTipoAmbiente::taHomologacao ? "Ambiente: Homologação" : "Ambiente: Produção";
}
// The three formats split one DateTime: the full stamp for the window, and the date and time apart
// for the registry's separate fields (dataBR and horaBR in registrar).
std::string dataHora(const document::DateTime& d) { return report::FormatarDataHora(d, "dd/mm/yyyy hh:nn:ss"); }
std::string dataBR(const document::DateTime& d) { return report::FormatarDataHora(d, "dd/mm/yyyy"); }
std::string horaBR(const document::DateTime& d) { return report::FormatarDataHora(d, "hh:nn:ss"); }
// Keeps only the digits and prefixes "0", so text without digits yields 0 rather than an empty
// conversion; e.g. "12-A" becomes "012" and then 12.
long long numero(const std::string& t) { return std::atoll(("0" + platform::onlyDigits(t)).c_str()); }

// Situation answers that say what the manifest is at SEFAZ.
bool situacaoDefinida(int cStat) { return cStat == 100 || cStat == 101 || cStat == 132; }

// STATUS changes only when StatusAposConsulta asks for a change; a missing row or an empty answer
// leaves the table untouched.
void corrigirStatus(Execucao& ex, const std::string& codigo, const std::string& serie, int cStat) {
    auto r = ex.LinhaSIMDFE(codigo, serie);
    if (!r) return;
    std::string novo = StatusAposConsulta(cStat, r->text("STATUS"));
    if (!novo.empty())
        ex.ds()["dsSIMDFE"].update({"CODIGO_MD", "SERIE"}, {CodigoParam(ex, codigo), SerieParam(serie)},
                                   {{"STATUS", novo}});
}

// The fields registrar hands to GravaSIMDFEREG; dh is split into date and time when written.
struct DadosRegistro {
    std::string chave, recibo, protocolo, mensagem, digVal;
    document::DateTime dh;
};

// The registry row of a manifest that SEFAZ holds and we never recorded, then its usage report.
void registrar(Execucao& ex, const std::string& codigo, const std::string& serie, const DadosRegistro& d) {
    // NO_REG as the send writes it: the usage queue tells reports apart by it.
    std::string noReg = "0";
    // When ex.dbf() is true the code's digits are the number; otherwise the manifest row's own
    // NO_REG is reused, and "0" stays when neither applies.
    if (ex.dbf())
        noReg = std::to_string(numero(codigo));
    else if (auto r = ex.LinhaSIMDFE(codigo, serie); r && !r->text("NO_REG").empty())
        noReg = r->text("NO_REG");
    // The hook only forwards GravaSIMDFEREG's timing lines to the execution's timing log.
    db::RegistryHooks hooks;
    hooks.timing = [&ex](const std::string& l) { ex.tlog().AdicionaTempoLog(l); };
    db::GravaSIMDFEREG(ex.ds(), d.chave, d.recibo, d.protocolo, d.mensagem, d.digVal, dataBR(d.dh), horaBR(d.dh),
                       assembly::CodigoMDFe9(codigo), serie, noReg, hooks);
    // The usage report is sent only after the registry write returns.
    EnviaVigial(ex);
}

// The first returned event when it is a cancellation or a closing.
std::string linhaEvento(const dfe::TMDFeConsulta& c) {
    // No event in the answer means no line.
    if (c.procEventoMDFe.empty()) return {};
    const auto& ev = *c.procEventoMDFe.front();
    auto tipo = ev.InfEvento.tpEvento;
    // An unmapped type in the event itself falls back to the type carried by its first return.
    if (tipo == events::TTpEvento::teNaoMapeado && !ev.retEvento.empty()) tipo = ev.retEvento.front().tpEvento;
    if (tipo != events::TTpEvento::teCancelamento && tipo != events::TTpEvento::teEncerramento) return {};
    return "Mensagem: " + events::DescricaoTipoEvento(tipo) + NL;
}

// Prefers the key the answer names; otherwise the first event's key, then its first return's key;
// no key at all gives no line.
std::string linhaChave(const dfe::TMDFeConsulta& c) {
    if (!c.MDFeChave.empty()) return "Chave MDF-e: " + c.MDFeChave + NL;
    if (c.procEventoMDFe.empty()) return {};
    const auto& ev = *c.procEventoMDFe.front();
    std::string ch = !ev.InfEvento.chMDFe.empty() ? ev.InfEvento.chMDFe
                                                  : (ev.retEvento.empty() ? "" : ev.retEvento.front().chMDFe);
    return ch.empty() ? std::string() : "Chave MDF-e: " + ch + NL;
}

// ---- by key (10, 18) ----

struct ChaveLocalizada {
    // registrado is true only when the key came from the SIMDFEREG row rather than being composed;
    // callers use it to decide whether to register the manifest and whether to keep a 217 answer
    // file.
    std::string chave;
    bool registrado = false;
};

// Resolution order: the registry row's CHAVE first, otherwise a key composed from the manifest
// row; when neither row exists the key stays empty and the caller reports the manifest as not
// found. Timing markers are written only when completo is false.
ChaveLocalizada localizarChave(Execucao& ex, const std::string& codigo, const std::string& serie, bool completo) {
    auto log = [&](const char* l) {
        if (!completo) ex.tlog().AdicionaTempoLog(l);
    };
    ChaveLocalizada r;
    log("Início: Abrir Tabela SIMDFEREG=");
    log("Fim: Abrir Tabela SIMDFEREG=");
    log("Início: Localizar MDF-e na tabela SIMDFEREG=");
    if (auto reg = ex.LinhaSIMDFEREG(codigo, serie)) {
        r.chave = reg->text("CHAVE");
        r.registrado = true;
    } else {
        log("Início: Abrir Tabela SIMDFE=");
        log("Fim: Abrir Tabela SIMDFE=");
        log("Início: Localizar MDF-e na tabela SIMDFE=");
        auto m = ex.LinhaSIMDFE(codigo, serie);
        log("Fim: Localizar MDF-e na tabela SIMDFE=");
        if (m) {
            log("Início: Gerar Chave Acesso=");
            // A missing DT_EMI, or one that is not a date, leaves the default DateTime as the
            // emission date of the composed key.
            document::DateTime emissao;
            if (const db::Value* v = m->find("DT_EMI"))
                if (auto d = v->asDate()) emissao = document::DateTime::date(d->year, d->month, d->day);
            std::string cod = m->text("CODCHAVE");
            // Without a stored code action 18 draws one (not stored); action 10 lets the builder draw it.
            if (cod.empty() && completo) cod = assembly::GeraChaveAleatoria();
            // A zero or missing FORMA_EMI is passed as 1.
            long long forma = numero(m->text("FORMA_EMI"));
            // The key is built from the UF code of the company's state, the emission date, the
            // company CNPJ, and the row's series, number, emission form and numeric code, each
            // read through numero.
            r.chave = document::ComporChaveAcesso(document::SiglaParaCodigoUF(ex.empresa().EmpUF), emissao,
                                                  ex.empresa().EmpCNPJ, int(numero(m->text("SERIE"))),
                                                  int(numero(m->text("CODIGO_MD"))), int(forma ? forma : 1),
                                                  int(numero(cod)));
            log("Fim: Gerar Chave Acesso=");
        }
    }
    log("Fim: Localizar MDF-e na tabela SIMDFEREG=");
    return r;
}

// A registry row whose numeric code was never filled in gets the key's.
void corrigirCodigoChave(Execucao& ex, const std::string& codigo, const std::string& serie, const std::string& chave) {
    auto reg = ex.LinhaSIMDFEREG(codigo, serie);
    // The size guard lets substr(35, 8) take eight characters; for a 44-character key these are
    // positions 35 to 42. The update only fires when CHAVE_MDFE holds exactly that fixed text.
    if (reg && reg->text("CHAVE_MDFE") == "12345678" && chave.size() >= 43)
        ex.ds()["dsSIMDFEREG"].update({"CODIGO_MD", "SERIE_MD"}, {CodigoParam(ex, codigo), SerieParam(serie)},
                                      {{"CHAVE_MDFE", chave.substr(35, 8)}});
}

// Clears the waiting message first; a message queued in ctx.mensagem is shown in the result window
// and consumed, otherwise a dialog with the error appears. Either way the failure is returned as
// already shown.
ActionResult falhaConsultaChave(Execucao& ex, const std::string& erro) {
    ex.ui.ExibeAguardePadrao("");
    if (ex.ctx.mensagem.empty()) {
        ex.ui.Mensagem("Atenção", "Erro ao Consultar o MDF-e!\rErro: " + erro, 1);
    } else {
        ui::ResultContent c;
        c.mensagem = ex.ctx.mensagem;
        ex.ui.showResult(c);
        ex.ctx.mensagem.clear();
    }
    return FalhaMostrada(erro);
}

// Returns the text strictly between the first abre and the next fecha after it, or "" when either
// is missing; e.g. ("<a>x</a>", "<a>", "</a>") gives "x".
std::string textoEntre(const std::string& t, const std::string& abre, const std::string& fecha) {
    const size_t a = t.find(abre);
    const size_t f = a == std::string::npos ? std::string::npos : t.find(fecha, a + abre.size());
    return f == std::string::npos ? std::string() : t.substr(a + abre.size(), f - a - abre.size());
}

// A manifest SEFAZ authorised whose answer was lost keeps only its signed XML:
// the situation's protMDFe joins it again when the digests agree. When the
// suite's data was edited since (its signed XML differs), the signed XML SEFAZ
// authorised is looked for in the other folders; the edited one is never
// joined to that protocol. Returns a line for the window (empty: nothing to say).
std::string restaurarAutorizado(Execucao& ex, const dfe::TMDFeConsulta& c, const std::string& chave) {
    // Nothing to do without a digest in the answer, or when the saved XML already carries a
    // protMDFe.
    const std::string digVal = trim(c.protMDFe.digVal);
    const std::string destino = ex.ctx.caminhoXML + chave + "-mdfe.xml";
    const std::string atual = lerArquivo(destino);
    if (digVal.empty() || atual.find("<protMDFe") != std::string::npos) return {};
    // The protocol block is cut from the raw answer and its tags put back; an answer without one
    // yields just the two tags, 20 characters, which the size check rejects.
    const std::string protocolo = "<protMDFe" + textoEntre(c.RetWS, "<protMDFe", "</protMDFe>") + "</protMDFe>";
    if (protocolo.size() <= 22) return {};
    // Candidates in order: the XML folder's own file, then the sent folder's, then the log
    // folder's; the first whose DigestValue equals the answer's digVal is used.
    for (const std::string& f : {destino, ex.ctx.caminhoEnviados + chave + "-mdfe.xml",
                                 ex.ctx.caminhoLog + chave + "-mdfe.xml"}) {
        const std::string xml = lerArquivo(f);
        if (trim(textoEntre(xml, "<DigestValue>", "</DigestValue>")) != digVal) continue;
        std::string proc = xml;
        // A file that already holds the protocol is written as it is; otherwise the span from
        // "<MDFe" through the last "</MDFe>" (7 characters) is wrapped in an mdfeProc with the
        // answer's version, or "3.00" when it has none, followed by the protocol.
        if (xml.find("<protMDFe") == std::string::npos) {
            const size_t a = xml.find("<MDFe");
            const size_t b = xml.rfind("</MDFe>");
            if (a == std::string::npos || b == std::string::npos || b < a) continue;
            proc = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><mdfeProc versao=\"" + (c.versao.empty() ? "3.00" : c.versao) +
                   "\" xmlns=\"http://www.portalfiscal.inf.br/mdfe\">" + xml.substr(a, b + 7 - a) + protocolo +
                   "</mdfeProc>";
        }
        // The atomic write means a failure leaves the old destination file; the exception reaches
        // the caller's catch and is shown as a query failure.
        if (!platform::writeFileAtomic(destino, proc))
            throw std::runtime_error("não foi possível gravar o arquivo " + platform::lastWriteFailure());
        // Rewriting the destination's own file needs no notice; a file taken from another folder
        // is reported with both paths.
        return f == destino ? std::string()
                            : "Atenção: a SEFAZ tem autorizado um MDF-e diferente dos dados atuais; o XML autorizado (" +
                                  f + ") foi restaurado em " + destino + ".";
    }
    // No candidate matched: with no local XML at the destination there is nothing to warn about.
    if (atual.empty()) return {};
    return "Atenção: a SEFAZ tem autorizado (protocolo " + c.protMDFe.nProt +
           ") um MDF-e diferente dos dados atuais, e o XML assinado que ela autorizou não está no disco. "
           "A autorização foi registrada pela consulta; o XML atual não foi alterado.";
}

// chaveDada: the key to ask for instead of the registry's or the manifest row's;
// aviso: a first line of the answer shown; reparar false: the answer is only shown.
ActionResult consultaPelaChave(Execucao& ex, std::string codigo, const std::string& serie, bool completo,
                               const std::string& chaveDada = "", const std::string& aviso = "", bool reparar = true) {
    auto* motor = ex.Motor();
    if (!motor) return FalhaMostrada("dados da empresa não carregados");
    auto& ctx = ex.ctx;
    // The code is normalised by CodigoMDFe9 before any lookup, so rows, logs and messages all use
    // the same form.
    codigo = assembly::CodigoMDFe9(codigo);
    if (!completo) ex.tlog().ZeraTempoLogGeral("Imprime Consulta MDF-e");
    if (!completo) ex.tlog().AdicionaTempoLog("Início: Verifica Vencimento Certificado=");
    // A refused certificate stops the query before any lookup, with the refusal reason as the
    // result.
    if (!setup::VerificaVencimentoCertificado(*motor, ex.ui, ctx.vgDiasAvisoCertificado))
        return FalhaMostrada(setup::MotivoRecusaCertificado());
    if (!completo) ex.tlog().AdicionaTempoLog("Fim: Verifica Vencimento Certificado=");

    ChaveLocalizada loc = localizarChave(ex, codigo, serie, completo);
    // A given key replaces the looked-up one, while registrado still reflects the registry lookup.
    if (!chaveDada.empty()) loc.chave = chaveDada;
    if (loc.chave.empty()) return FalhaMostrada("MDF-e " + codigo + " não encontrado");
    const std::string& chave = loc.chave;
    // c is the engine's consultation service, whose fields hold the answer once ConsultarMDFe
    // returns.
    auto& c = dfe::WebServicesDe(*motor).Consulta;
    // Cleared so that only a return file written by this call is shown at the end.
    ex.sArquivoLogRetorno.clear();
    try {
        ex.ui.ExibeAguardePadrao(kAguarde);
        // The registry's numeric code is filled before the query, whatever SEFAZ then answers.
        corrigirCodigoChave(ex, codigo, serie, chave);
        if (!completo) ex.tlog().AdicionaTempoLog("Início: Executa Consulta MDF-e WebService=");
        dfe::ConsultarMDFe(*motor, chave, false);
        if (!completo) ex.tlog().AdicionaTempoLog("Fim: Executa Consulta MDF-e WebService=");
        ex.ui.ExibeAguardePadrao("");
        // A zero or negative cStat counts as no answer and goes to the failure path.
        if (c.cStat <= 0) throw std::runtime_error("resposta sem situação do MDF-e");

        // Repairs.
        if (reparar && situacaoDefinida(c.cStat)) {
            if (!loc.registrado) {
                if (completo) {
                    // The authorisation's protocol, not a later event's.
                    const bool autorizacao = !c.protMDFe.nProt.empty();
                    registrar(ex, codigo, serie,
                              {chave, "", autorizacao ? c.protMDFe.nProt : c.Protocolo, c.XMotivo, c.protMDFe.digVal,
                               autorizacao ? c.protMDFe.dhRecbto : c.DhRecbto});
                } else {
                    // The short variant writes no registry row; it keeps the raw answer in the log
                    // folder, shown later as the return XML.
                    ex.sArquivoLogRetorno = ctx.caminhoLog + chave + "-ret.XML";
                    GravarArquivoTexto(ex.sArquivoLogRetorno, c.RetornoWS);
                    ex.tlog().AdicionaTempoLog("Início: Envia Dados Vigial=");
                    EnviaVigial(ex);
                    ex.tlog().AdicionaTempoLog("Fim: Envia Dados Vigial=");
                }
            }
            if (!completo) ex.tlog().AdicionaTempoLog("Início: Abre e edita Status SIMDFE=");
            // A cancellation or closing SEFAZ holds is completed here as its own action would.
            std::string falha;
            // 101 and 132 run the same completion as the cancel and close actions, with the event
            // taken from the situation answer; 100 only adjusts STATUS. A non-empty falha names a
            // file that could not be written.
            if (c.cStat == 101)
                falha = CompletaCancelamento(ex, codigo, serie, chave, "", EventoDaSituacao(c, "110111", chave));
            else if (c.cStat == 132)
                falha = CompletaEncerramento(ex, codigo, serie, chave, EventoDaSituacao(c, "110112", chave));
            else
                corrigirStatus(ex, codigo, serie, c.cStat);
            if (!falha.empty()) throw std::runtime_error("não foi possível gravar o arquivo " + falha);
            if (!completo) ex.tlog().AdicionaTempoLog("Fim: Abre e edita Status SIMDFE=");
        }

        ui::ResultContent w;
        std::string& m = w.mensagem;
        if (!aviso.empty()) m += aviso + NL;
        // The short variant always shows the full block and the event line; the complete variant
        // shows a reduced block for 217 and adds the event line after its file work.
        if (!completo) {
            ex.tlog().AdicionaTempoLog("Início: Retorno MDFe=");
            m += "Situação: " + std::to_string(c.cStat) + " - " + c.XMotivo + NL + NL;
            m += linhaAmbiente(c.TpAmb) + NL;
            m += "Data/Hora: " + dataHora(c.DhRecbto) + NL;
            m += linhaChave(c);
            m += "Protocolo: " + c.Protocolo + NL;
            m += linhaEvento(c);
            ex.tlog().AdicionaTempoLog("Fim: Retorno MDFe=");
            ex.tlog().AdicionaTempoLog("Início: Carrega XML=");
        } else if (c.cStat == 217) {
            m += "Situação: " + std::to_string(c.cStat) + kMsgNaoConsta + NL + NL;
            m += linhaAmbiente(c.TpAmb) + NL;
            m += "Chave MDF-e: " + chave + NL;
        } else {
            m += "Situação: " + std::to_string(c.cStat) + " - " + c.XMotivo + NL + NL;
            m += linhaAmbiente(c.TpAmb) + NL;
            m += "Data/Hora: " + dataHora(c.DhRecbto) + NL;
            m += linhaChave(c);
            m += "Protocolo: " + c.Protocolo + NL;
        }
        if (completo) {
            if (reparar && situacaoDefinida(c.cStat)) {
                const std::string aviso = restaurarAutorizado(ex, c, chave);
                if (!aviso.empty()) m += aviso + NL;
            }
            // Folder copies happen only when SEFAZ returned a protocol and the answer is not 217.
            if (reparar && c.cStat != 217 && !c.Protocolo.empty()) {
                // Both folders keep the manifest; a copy never overwrites.
                if (!existe(ctx.caminhoXML + chave + "-mdfe.xml"))
                    CopiarSeFaltar(ctx.caminhoEnviados + chave + "-mdfe.xml", ctx.caminhoXML);
                if (!existe(ctx.caminhoEnviados + chave + "-mdfe.xml"))
                    CopiarSeFaltar(ctx.caminhoXML + chave + "-mdfe.xml", ctx.caminhoEnviados);
            }
            // A manifest SEFAZ never received leaves no answer file behind.
            if (c.cStat != 217 || loc.registrado) GravarArquivoTexto(ctx.caminhoXML + chave + "-consChave.XML", c.RetWS);
            // Read back from the file just written; when the write was skipped, an earlier answer
            // file for the key is shown if one exists.
            w.xmlRetorno = lerArquivo(ctx.caminhoXML + chave + "-consChave.xml");
            m += linhaEvento(c);
        }
        // The XML folder's manifest is shown, which restaurarAutorizado may have just rewritten.
        w.xmlEnviado = lerArquivo(ctx.caminhoXML + chave + "-mdfe.xml");
        if (!completo) {
            if (!ex.sArquivoLogRetorno.empty()) w.xmlRetorno = lerArquivo(ex.sArquivoLogRetorno);
            ex.tlog().AdicionaTempoLog("Fim: Carrega XML=");
        }
        ex.ui.showResult(w);
    } catch (const std::exception& e) {
        // Any exception above, including write failures from the repairs, ends here and is shown
        // once.
        return falhaConsultaChave(ex, e.what());
    }
    return ActionResult::ok();
}

// ---- by receipt (5, 17) ----

// Action 5's question, then the DAMDFE of the key's saved manifest.
void oferecerDAMDFE(Execucao& ex, dfe::TNordelMDFe& motor, const std::string& chave) {
    // Nothing happens without a key or when the user declines.
    if (chave.empty() || !ex.ui.confirm("Confirmação", "Deseja visualizar o DAMDFE?")) return;
    // Clearing before and after leaves the engine's collection holding only this manifest while
    // printing, and empty afterwards.
    motor.Manifestos.Clear();
    // The print component is held in scope until the function returns, across Imprimir.
    auto componente = ex.ComponenteImpressao ? ex.ComponenteImpressao(motor) : nullptr;
    motor.Manifestos.LoadFromFile(platform::findExisting(ex.ctx.caminhoXML + chave + "-mdfe.xml"));
    motor.Manifestos.Imprimir();
    motor.Manifestos.Clear();
}

// The authorisers switched the receipt service off with the asynchronous reception.
bool reciboDesativado(int cStat, const std::string& texto) {
    // 996 counts as switched off; otherwise the text is uppercased in ASCII and searched, e.g.
    // "Serviço desativado" contains "DESATIVAD".
    if (cStat == 996) return true;
    return platform::upperAscii(texto).find("DESATIVAD") != std::string::npos;
}

// Flow: find the receipt (registry RECIBO, else the manifest row's RECIBO_MD), fall back to the
// key query when there is none or the service is off, else query the receipt and show its first
// protocol; the complete variant then registers and corrects status.
ActionResult consultaPorRecibo(Execucao& ex, std::string codigo, const std::string& serie, bool completo) {
    auto* motor = ex.Motor();
    if (!motor) return FalhaMostrada("dados da empresa não carregados");
    auto& ctx = ex.ctx;
    codigo = assembly::CodigoMDFe9(codigo);
    // The registry of the storage kind in use; the manifest row when it has none.
    std::string recibo, chaveRegistro;
    bool registrado = false;
    try {
        // A failing registry lookup is shown and the manifest row is still read.
        if (auto reg = ex.LinhaSIMDFEREG(codigo, serie)) {
            recibo = reg->text("RECIBO");
            chaveRegistro = reg->text("CHAVE");
            registrado = true;
        }
    } catch (const std::exception& e) {
        ex.ui.Mensagem("Nordel", e.what(), 1);
    }
    std::string codChave;
    if (auto m = ex.LinhaSIMDFE(codigo, serie)) {
        if (!registrado) recibo = m->text("RECIBO_MD");
        codChave = trim(m->text("CODCHAVE"));
    }
    // Sent synchronously (no receipt), or a receipt the authoriser no longer answers for: its key does.
    const bool temChave = registrado || !codChave.empty();
    // Always runs the complete key query with the unavailable-receipt notice; the short variant
    // then offers the DAMDFE only when that query succeeded with a protocol.
    auto pelaChave = [&] {
        ActionResult r = consultaPelaChave(ex, codigo, serie, true, "", kMsgReciboIndisponivel);
        const auto& c = dfe::WebServicesDe(*motor).Consulta;
        if (!completo && r.succeeded() && !c.Protocolo.empty()) {
            try {
                oferecerDAMDFE(ex, *motor, c.MDFeChave);
            } catch (const std::exception& e) {
                return FalhaMostrada(e.what());
            }
        }
        return r;
    };
    if (recibo.empty() && temChave) return pelaChave();
    if (recibo.empty()) {
        // Nothing to ask: nothing shown.
        if (!completo) return FalhaMostrada("MDF-e " + codigo + " sem recibo de envio");
        // The complete variant tells the user and marks the result to end at once.
        ex.ui.Mensagem("Informação", kMsgSemRecibo, 1);
        auto r = FalhaMostrada(kMsgSemRecibo);
        r.endAtOnce = true;
        return r;
    }

    auto& rec = dfe::WebServicesDe(*motor).Recibo;
    try {
        ex.ui.ExibeAguardePadrao(kAguarde);
        rec.Recibo = recibo;
        // The service's cStat and xMotivo decide desativado; when Executar throws, the exception
        // text is checked instead and rethrown unless the key can answer.
        bool desativado = false;
        try {
            rec.Executar();
            desativado = reciboDesativado(rec.cStat, rec.xMotivo);
        } catch (const std::exception& e) {
            desativado = reciboDesativado(rec.cStat, e.what());
            if (!temChave || !desativado) throw;
        }
        if (temChave && desativado) {
            ex.ui.ExibeAguardePadrao("");
            return pelaChave();
        }
        if (rec.cStat <= 0) throw std::runtime_error("resposta sem situação do recibo");
        // An empty ProtDFe gives a default item, so front() is never called on an empty list and
        // the lines below print empty fields.
        const auto& prots = rec.MDFeRetorno->ProtDFe;
        const dfe::TProtDFeCollectionItem vazio;
        const auto& p = prots.empty() ? vazio : prots.front();

        ui::ResultContent w;
        std::string& m = w.mensagem;
        m += "Situação: " + std::to_string(rec.cStat) + " - " + rec.xMotivo + NL + NL;
        m += "Recibo: " + recibo + NL;
        m += linhaAmbiente(rec.TpAmb) + NL;
        m += "Data/Hora: " + dataHora(p.dhRecbto) + NL;
        m += "Chave MDF-e: " + p.chDFe + NL;
        m += "Protocolo: " + p.nProt + NL;
        m += "Mensagem: " + std::to_string(p.cStat) + " - " + p.xMotivo + NL;

        // The events of the manifest, else the manifest itself; without a
        // registry row the protocol's key names them.
        const std::string chave = chaveRegistro.empty() ? p.chDFe : chaveRegistro;
        // The first existing file wins: cancellation, then closing, then the manifest; event files
        // use sequence 01. An empty key skips all three.
        for (const std::string& f :
             {ctx.caminhoXML + "Cancelamento/110111" + chave + "01-procEventoMDFe.xml",
              ctx.caminhoXML + "Encerramento/110112" + chave + "01-procEventoMDFe.xml",
              ctx.caminhoXML + p.chDFe + "-mdfe.xml"}) {
            if (!chave.empty() && existe(f)) {
                w.xmlEnviado = lerArquivo(f);
                break;
            }
        }

        if (completo) {
            if (!p.chDFe.empty()) {
                // The answer file is named after the protocol's key, not the registry's.
                GravarArquivoTexto(ctx.caminhoXML + p.chDFe + "-consRec.XML", rec.RetWS);
                w.xmlRetorno = lerArquivo(ctx.caminhoXML + p.chDFe + "-consRec.xml");
            }
            if (situacaoDefinida(p.cStat)) {
                if (!registrado)
                    registrar(ex, codigo, serie, {p.chDFe, recibo, p.nProt, p.xMotivo, p.digVal, p.dhRecbto});
                // The receipt tells the authorisation only: the key's situation tells whether
                // SEFAZ cancelled or closed it since, completed as the event's own action would.
                int situacao = 0;
                std::string falha;
                // Only an authorisation (100) with a known key is checked again;
                // AcertaPelaSituacao returns the situation it found, 0 when none, and fills falha
                // with a file it could not write.
                if (p.cStat == 100 && !chave.empty())
                    situacao = AcertaPelaSituacao(ex, codigo, serie, chave, "", falha);
                // A write failure counts only when a situation was found.
                if (!falha.empty() && situacao != 0) throw std::runtime_error("não foi possível gravar o arquivo " + falha);
                if (situacao == 101)
                    m += "MDF-e cancelado na SEFAZ" + NL;
                else if (situacao == 132)
                    m += "MDF-e encerrado na SEFAZ" + NL;
                else
                    corrigirStatus(ex, codigo, serie, p.cStat);
            }
            ex.ui.ExibeAguardePadrao("");
        } else {
            ex.ui.ExibeAguardePadrao("");
            oferecerDAMDFE(ex, *motor, p.chDFe);
        }
        ex.ui.showResult(w);
    } catch (const std::exception& e) {
        // A failed receipt query shows nothing; the reason goes with the exit code.
        ex.ui.ExibeAguardePadrao("");
        return FalhaMostrada(e.what());
    }
    return ActionResult::ok();
}

}  // namespace

// Maps an answer to the new STATUS, "" meaning no change: 100 turns "P" into "A" and leaves any
// other status; 101 gives "C" and 132 gives "E" unless already set; e.g. (101, "A") gives "C",
// (100, "E") gives "".
std::string StatusAposConsulta(int cStat, const std::string& statusAtual) {
    if (cStat == 100) return statusAtual == "P" ? "A" : "";
    if (cStat == 101) return statusAtual == "C" ? "" : "C";
    if (cStat == 132) return statusAtual == "E" ? "" : "E";
    return {};
}

// The four wrappers only fix completo: false for the short variants (5 and 10 in the section
// headings), true for the complete ones (17 and 18).
launch::ActionResult ConsultaMDFePorRecibo(Execucao& ex, const std::string& codigo, const std::string& serie) {
    return consultaPorRecibo(ex, codigo, serie, false);
}

launch::ActionResult ConsultaMDFePorReciboRetornoCompleto(Execucao& ex, const std::string& codigo,
                                                          const std::string& serie) {
    return consultaPorRecibo(ex, codigo, serie, true);
}

launch::ActionResult ConsultaMDFePelaChave(Execucao& ex, const std::string& codigo, const std::string& serie) {
    return consultaPelaChave(ex, codigo, serie, false);
}

launch::ActionResult ConsultaMDFePelaChaveRetornoCompleto(Execucao& ex, const std::string& codigo,
                                                          const std::string& serie) {
    return consultaPelaChave(ex, codigo, serie, true);
}

// Lists the key of each manifest SEFAZ reports not closed for the company's CNPJ; the window is
// shown even on failure, with the error text, while the result carries the failure.
launch::ActionResult ConsultaMDFeNaoEncerrado(Execucao& ex) {
    auto* motor = ex.Motor();
    if (!motor) return FalhaMostrada("dados da empresa não carregados");
    ui::ResultContent w;
    ActionResult r = ActionResult::ok();
    try {
        ex.ui.ExibeAguardePadrao("Consultando MDF-e...");
        dfe::ConsultarMDFeNaoEnc(*motor, ex.empresa().EmpCNPJ);
        ex.ui.ExibeAguardePadrao("");
        auto& c = dfe::WebServicesDe(*motor).ConsMDFeNaoEnc;
        if (c.cStat <= 0) throw std::runtime_error("resposta sem situação da consulta");
        if (c.InfMDFe.empty()) {
            w.mensagem = kMsgNenhumNaoEncerrado;
        } else {
            w.mensagem = "MDF-e não encerrados:" + NL + NL;
            for (const auto& i : c.InfMDFe) w.mensagem += i.chMDFe + NL;
        }
    } catch (const std::exception& e) {
        ex.ui.ExibeAguardePadrao("");
        w.mensagem = kMsgErroNaoEncerrado + NL + NL + " Erro: " + e.what();
        r = FalhaMostrada(e.what());
    }
    ex.ui.showResult(w);
    return r;
}

launch::ActionResult ConsultarcarregandoXML(Execucao& ex, const std::string& vChave) {
    auto* motor = ex.Motor();
    if (!motor) return FalhaMostrada("dados da empresa não carregados");
    auto& ctx = ex.ctx;
    // The key arrives as a text parameter and is trimmed before building file names.
    const std::string chave = trim(vChave);
    if (!setup::VerificaVencimentoCertificado(*motor, ex.ui, ctx.vgDiasAvisoCertificado))
        return FalhaMostrada(setup::MotivoRecusaCertificado());
    ex.ui.ExibeAguardePadrao("Consultar Carregando XML MDF-e");
    const std::string emEnviados = ctx.caminhoEnviados + chave + "-mdfe.xml";
    const std::string emXML = ctx.caminhoXML + chave + "-mdfe.xml";
    // The sent folder's copy is preferred over the XML folder's.
    std::string arquivo = existe(emEnviados) ? emEnviados : existe(emXML) ? emXML : "";
    if (chave.empty() || arquivo.empty()) {
        ex.ui.ExibeAguardePadrao("");
        ui::ResultContent w;
        w.mensagem = "XML do MDF-e não encontrado !" + NL + NL + emEnviados + NL + NL + emXML;
        ex.ui.showResult(w);
        return FalhaMostrada("XML do MDF-e não encontrado");
    }
    auto& c = dfe::WebServicesDe(*motor).Consulta;
    std::string erro;
    try {
        // Answers are saved to the XML folder; the collection is cleared after the query even when
        // it throws.
        motor->Configuracoes.Arquivos.SetPathSalvar(ctx.caminhoXML);
        motor->Manifestos.Clear();
        motor->Manifestos.LoadFromFile(platform::findExisting(arquivo));
        // Queried with an empty key after the file is loaded.
        dfe::ConsultarMDFe(*motor, "", false);
    } catch (const std::exception& e) {
        erro = e.what();
        ex.ui.ExibeAguardePadrao("");
        ex.ui.Mensagem("Informação", " Não foi possível consultar MDF-e" + NL + erro, 1);
    }
    motor->Manifestos.Clear();
    ex.ui.ExibeAguardePadrao("");
    // Only a protocol for this very key counts (a failed query may leave an earlier answer).
    if (c.Protocolo.empty() || c.MDFeChave != chave) {
        if (erro.empty()) ex.ui.Mensagem("Informação", "Retorno sem número de protocolo. MDF-e não autorizado.", 1);
        return FalhaMostrada(erro.empty() ? "MDF-e sem protocolo de autorização" : erro);
    }
    ex.ui.Mensagem("Informação", "Número Protocolo: " + c.Protocolo, 1);
    // The registry row of this key: only its empty fields are filled.
    if (auto reg = ex.ds()["dsSIMDFEREG"].locate({"CHAVE"}, {db::Value(chave)})) {
        db::FieldValues campos;
        auto vazio = [&](const char* f) { return reg->text(f).empty(); };
        if (vazio("PROTOCOLO")) campos.push_back({"PROTOCOLO", c.Protocolo});
        if (vazio("CHAVE_MDFE") && c.MDFeChave.size() >= 43) campos.push_back({"CHAVE_MDFE", c.MDFeChave.substr(35, 8)});
        // A zero date is not written, while HORA_AUTO is written whenever empty.
        if (vazio("DATA_AUTO") && !c.DhRecbto.dateIsZero())
            campos.push_back({"DATA_AUTO", db::Value(db::Date{c.DhRecbto.year, c.DhRecbto.month, c.DhRecbto.day})});
        if (vazio("HORA_AUTO")) campos.push_back({"HORA_AUTO", horaBR(c.DhRecbto)});
        if (vazio("MENSAGEM")) campos.push_back({"MENSAGEM", c.Msg});
        if (vazio("ASSINAT")) campos.push_back({"ASSINAT", c.protMDFe.digVal});
        if (!campos.empty()) ex.ds()["dsSIMDFEREG"].update({"CHAVE"}, {db::Value(chave)}, campos);
        // The manifest in both folders, never overwriting.
        CopiarSeFaltar(emEnviados, ctx.caminhoXML);
        CopiarSeFaltar(emXML, ctx.caminhoEnviados);
    }
    return ActionResult::ok();
}

// Binds each action constant to its query, reading the code, series or key from the run context.
void RegistrarConsultas(launch::ActionTable& acoes, Execucao& ex) {
    using launch::RunContext;
    acoes.registerHandler(launch::kAcaoConsultaRecibo,
                          [&ex](RunContext& ctx) { return ConsultaMDFePorRecibo(ex, ctx.numLanc, ctx.vgSerie); });
    acoes.registerHandler(launch::kAcaoConsultaReciboCompleta, [&ex](RunContext& ctx) {
        return ConsultaMDFePorReciboRetornoCompleto(ex, ctx.numLanc, ctx.vgSerie);
    });
    acoes.registerHandler(launch::kAcaoConsultaChave,
                          [&ex](RunContext& ctx) { return ConsultaMDFePelaChave(ex, ctx.numLanc, ctx.vgSerie); });
    acoes.registerHandler(launch::kAcaoConsultaChaveCompleta, [&ex](RunContext& ctx) {
        return ConsultaMDFePelaChaveRetornoCompleto(ex, ctx.numLanc, ctx.vgSerie);
    });
    acoes.registerHandler(launch::kAcaoNaoEncerrados, [&ex](RunContext&) { return ConsultaMDFeNaoEncerrado(ex); });
    acoes.registerHandler(launch::kAcaoConsultarCarregandoXML,
                          [&ex](RunContext& ctx) { return ConsultarcarregandoXML(ex, ctx.vgParametro5); });
    // The hook discards the action result; callers get only its side effects and window.
    ex.ConsultaMDFePorRecibo = [&ex](const std::string& codigo, const std::string& serie) {
        ConsultaMDFePorRecibo(ex, codigo, serie);
    };
    // After a 539 the next send rebuilds that key and records it through the
    // authorisation steps (processed XML first): the query only shows the answer.
    ex.ConsultaSituacaoDaChave = [&ex](const std::string& codigo, const std::string& serie, const std::string& chave) {
        consultaPelaChave(ex, codigo, serie, true, chave, "", false);
    };
}

}  // namespace nordel::operations
