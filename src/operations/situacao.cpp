/*
 * Brings the suite's records in line with a manifest's situation at SEFAZ. AcertaPelaSituacao
 * queries by key and, for the two statuses it handles, passes the matching procEvento text to
 * CompletaCancelamento or CompletaEncerramento. Those write the event file first, then the
 * database rows, in a fixed order in which each step can be repeated, so a later run can finish
 * work that stopped partway. CancelamentoCompleto checks the end state of a cancellation, and
 * DocumentosAindaVinculados counts SINF and SICRTC rows still tied to the manifest.
 */
#include "operations/situacao.h"

#include <filesystem>

#include "db/registry_sql.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "webservices/mdfe_webservices.h"

namespace nordel::operations {

namespace {

bool existeArquivo(const std::string& caminho) {
    std::error_code ec;
    return std::filesystem::is_regular_file(platform::findExisting(caminho), ec);
}

// (1) of both orders: the event file, unless it is already there.
std::string gravarEvento(const std::string& arquivo, const std::optional<std::string>& evento) {
    // Nothing is written when no event text was given or the file already exists. A write failure
    // returns its text; an empty string means success.
    if (!evento || existeArquivo(arquivo)) return {};
    if (!platform::writeFileAtomic(arquivo, *evento)) return platform::lastWriteFailure();
    return {};
}

void marcarStatus(Execucao& ex, const std::string& codigo, const std::string& serie, const std::string& status) {
    auto r = ex.LinhaSIMDFE(codigo, serie);
    // Writes only when the row exists and its STATUS differs, so repeating the call changes
    // nothing.
    if (r && r->text("STATUS") != status)
        ex.ds()["dsSIMDFE"].update({"CODIGO_MD", "SERIE"}, {CodigoParam(ex, codigo), SerieParam(serie)},
                                   {{"STATUS", status}});
}

}  // namespace

std::optional<std::string> EventoDaSituacao(const dfe::TMDFeConsulta& c, const std::string& tpEvento,
                                            const std::string& chave) {
    // Returns the first event whose id starts with the event type followed by the key: type
    // "110111" and key K match an id starting "110111K".
    for (const auto& p : dfe::ProcEventosDaConsulta(c.RetWS, c.versao))
        if (p.id.rfind(tpEvento + chave, 0) == 0) return p.texto;
    return std::nullopt;
}

std::string JustificativaDoEvento(const std::string& procEvento) {
    const size_t a = procEvento.find("<xJust>");
    const size_t b = procEvento.find("</xJust>");
    // Example: "<x><xJust>abc</xJust></x>" gives a=3 and b=13, so substr(10, 3) returns "abc"; 7
    // is the length of "<xJust>". A missing or misordered tag gives empty text.
    if (a == std::string::npos || b == std::string::npos || b < a) return {};
    return procEvento.substr(a + 7, b - a - 7);
}

std::string ArquivoCancelamento(const Execucao& ex, const std::string& chave) {
    return ex.ctx.caminhoEvento + "Cancelamento/110111" + chave + "01-procEventoMDFe.xml";
}

std::string ArquivoEncerramento(const Execucao& ex, const std::string& chave) {
    return ex.ctx.caminhoEvento + "Encerramento/110112" + chave + "01-procEventoMDFe.xml";
}

int DocumentosAindaVinculados(Execucao& ex, const std::string& codigo, const std::string& serie) {
    auto& c = ex.ds().connection();
    const db::Value cod = CodigoParam(ex, codigo), ser = SerieParam(serie);
    int n = 0;
    for (const auto& d : c.query("SELECT TP_DOC, COD_DOC, SERIE_DOC FROM MDFEDOC WHERE CODIGO_MD = ? AND SERIE_MD = ?",
                                 {cod, ser})) {
        const int64_t tp = d["TP_DOC"].asInt();
        // Keys compared as the freeing statement compares them.
        auto chave = [&ex](const std::string& t) {
            return ex.dbf() ? db::Value(platform::trim(t)) : db::numberOrText(t);
        };
        const db::Value cd = chave(d["COD_DOC"].asText()), sd = chave(d["SERIE_DOC"].asText());
        // An integer series is bound through CAST(? AS INTEGER); a text series is compared as
        // bound.
        const std::string serieMark = sd.type() == db::Value::Type::Integer ? "CAST(? AS INTEGER)" : "?";
        // TP_DOC 1 or 3 is looked up in SINF, and 2 or 4 in SICRTC; any other type is skipped and
        // adds nothing.
        const std::string sql =
            tp == 1 || tp == 3   ? "SELECT NO_MDFE FROM SINF WHERE CODIGO_NF = ? AND SERIE_NF = " + serieMark
            : tp == 2 || tp == 4 ? "SELECT NO_MDFE FROM SICRTC WHERE CODIGO_CRT = ? AND SERIE_CRT = " + serieMark
                                 : std::string();
        if (sql.empty()) continue;
        // Each matching row with a non-blank NO_MDFE adds one.
        for (const auto& r : c.query(sql, {cd, sd}))
            if (!platform::trim(r.text("NO_MDFE")).empty()) ++n;
    }
    return n;
}

bool CancelamentoCompleto(Execucao& ex, const std::string& codigo, const std::string& serie) {
    auto linha = ex.LinhaSIMDFE(codigo, serie);
    if (!linha || linha->text("STATUS") != "C") return false;
    auto reg = ex.LinhaSIMDFEREG(codigo, serie);
    // A missing SIMDFEREG row does not fail the check; only a present row whose CANCELADA is not
    // "S" does.
    if (reg && reg->text("CANCELADA") != "S") return false;
    return DocumentosAindaVinculados(ex, codigo, serie) == 0;
}

std::string CompletaCancelamento(Execucao& ex, const std::string& codigo, const std::string& serie,
                                 const std::string& chave, const std::string& motivo,
                                 const std::optional<std::string>& evento) {
    // (1) Each step leaves a timing mark: the crash tests end the run at each.
    if (std::string erro = gravarEvento(ArquivoCancelamento(ex, chave), evento); !erro.empty()) return erro;
    ex.tlog().AdicionaTempoLog("Cancelamento: evento gravado");
    // (2) The reason given now, else the one SEFAZ holds, else the one already recorded.
    const db::Params chaveSIMDFE{CodigoParam(ex, codigo), SerieParam(serie)};
    if (auto reg = ex.LinhaSIMDFEREG(codigo, serie)) {
        // A blank reason with an event text takes the event's xJust; otherwise the given reason is
        // used, even when it is blank.
        std::string m = platform::trim(motivo).empty() && evento ? JustificativaDoEvento(*evento) : motivo;
        db::FieldValues campos;
        if (reg->text("CANCELADA") != "S") campos.push_back({"CANCELADA", "S"});
        // The stored MOTIVO is compared with the reason cut to kLarguraMensagem characters and
        // trimmed, so an unchanged reason is not written again.
        if (!platform::trim(m).empty() && reg->text("MOTIVO") != platform::trim(platform::subChars(m, 0, db::kLarguraMensagem)))
            campos.push_back({"MOTIVO", platform::subChars(m, 0, db::kLarguraMensagem)});
        if (!campos.empty()) ex.ds()["dsSIMDFEREG"].update({"CODIGO_MD", "SERIE_MD"}, chaveSIMDFE, campos);
    }
    ex.tlog().AdicionaTempoLog("Cancelamento: SIMDFEREG gravado");
    // (3) Every NF-e and CT-e this manifest and series lists; emptying is idempotent.
    if (ex.LinhaSIMDFE(codigo, serie)) db::MarcaDocumentosFiscais(ex.ds().connection(), codigo, serie, db::Value());
    ex.tlog().AdicionaTempoLog("Cancelamento: documentos liberados");
    // (4)
    marcarStatus(ex, codigo, serie, "C");
    // Only a failed event write is returned as an error; the later steps report nothing to the
    // caller.
    return {};
}

std::string CompletaEncerramento(Execucao& ex, const std::string& codigo, const std::string& serie,
                                 const std::string& chave, const std::optional<std::string>& evento) {
    // Closing follows the same order, event file first, then STATUS "E", with no SIMDFEREG or
    // document step.
    if (std::string erro = gravarEvento(ArquivoEncerramento(ex, chave), evento); !erro.empty()) return erro;
    marcarStatus(ex, codigo, serie, "E");
    return {};
}

int AcertaPelaSituacao(Execucao& ex, const std::string& codigo, const std::string& serie, const std::string& chave,
                       const std::string& motivo, std::string& erro) {
    auto* motor = ex.Motor();
    // Without an engine nothing is queried, 0 is returned and erro is not touched.
    if (!motor) return 0;
    auto& c = dfe::WebServicesDe(*motor).Consulta;
    // By key alone: the loaded manifest's digest plays no part in what SEFAZ registered.
    motor->Manifestos.Clear();
    try {
        dfe::ConsultarMDFe(*motor, chave, false);
    } catch (const std::exception& e) {
        // A query that throws leaves the records as they are and returns 0 with the exception text
        // in erro.
        erro = e.what();
        return 0;
    }
    // Status 101 completes a cancellation with event type 110111, and 132 a closing with 110112;
    // any other status changes no record and is only returned.
    if (c.cStat == 101)
        erro = CompletaCancelamento(ex, codigo, serie, chave, motivo, EventoDaSituacao(c, "110111", chave));
    else if (c.cStat == 132)
        erro = CompletaEncerramento(ex, codigo, serie, chave, EventoDaSituacao(c, "110112", chave));
    // The caller gets SEFAZ's status, or 0 when no answer was obtained.
    return c.cStat;
}

}  // namespace nordel::operations
