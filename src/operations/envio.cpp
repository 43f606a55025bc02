#include "operations/envio.h"

#include "assembly/consulta_sql_mdfe.h"
#include "assembly/gerar_mdfe.h"
#include "assembly/pagamento.h"
#include "db/registry.h"
#include "document/manifest_collection.h"
#include "operations/situacao.h"
#include "operations/text_files.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/install_settings.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "report/format.h"
#include "setup/engine_setup.h"
#include "usage/vigial.h"
#include "webservices/mdfe_webservices.h"

namespace nordel::operations {

namespace {

using platform::subChars;
using platform::trim;

std::string dataBR(const document::DateTime& d) { return report::FormatarDataHora(d, "dd/mm/yyyy"); }
std::string horaBR(const document::DateTime& d) { return report::FormatarDataHora(d, "hh:nn:ss"); }

// The retired asynchronous reception (lot, then receipt polling) only for an
// authoriser that still serves it; every authoriser answers the synchronous one.
bool envioAssincrono() { return trim(platform::installSetting("EnvioAssincrono", "0")) == "1"; }

// The answer that settles a send: the synchronous reception's own, or the
// receipt result after an asynchronous lot.
struct Resposta {
    int cStat = 0;
    std::string xMotivo, Msg, Recibo, RetWS, RetornoWS;
};

class Envio {
public:
    Envio(Execucao& ex, std::string codigo, std::string serie, bool contingencia)
        : ex_(ex), ctx_(ex.ctx), ui_(ex.ui), codigo_(std::move(codigo)), serie_(std::move(serie)),
          contingencia_(contingencia), sincrono_(!envioAssincrono()) {}

    launch::ActionResult executar();

private:
    std::optional<db::Row> linhaSIMDFE() { return ex_.LinhaSIMDFE(codigo_, serie_); }
    void atualizarSIMDFE(const db::FieldValues& campos) {
        ex_.ds()["dsSIMDFE"].update({"CODIGO_MD", "SERIE"}, {CodigoParam(ex_, codigo_), SerieParam(serie_)}, campos);
    }
    // DT_EMI / HS_EMI, only while both are empty (as the selected row has them).
    void carimboEmissao(const document::DateTime& dh) {
        const db::Row& r = ex_.ds()["dsConsultaMDFe"].first();
        if (!r.text("DT_EMI").empty() || !r.text("HS_EMI").empty()) return;
        atualizarSIMDFE({{"DT_EMI", db::Value(db::Date{dh.year, dh.month, dh.day})}, {"HS_EMI", horaBR(dh)}});
    }
    Resposta resposta() const;
    std::string chaveRespondida(const Resposta& ret);
    bool jaTransmitido();
    bool registroPelaTabela();
    void transmitir();
    std::string NomeDoRetorno();
    void tratarErro(const std::string& E);
    void rejeicao(const std::string& E);
    void autorizacao();
    void gravarCopias();
    void falhaAoGravar(const std::string& arquivoECausa);

    Execucao& ex_;
    launch::RunContext& ctx_;
    ui::Ui& ui_;
    std::string codigo_, serie_;
    bool contingencia_;
    bool sincrono_;
    dfe::TNordelMDFe* motor_ = nullptr;
    std::string mensagem_;
    bool autorizado_ = false;
    bool janelaMostrada_ = false;
    // The situation that settled a 204 (0: none): 132 closed, 101 cancelled at SEFAZ.
    int situacao204_ = 0;
    void registrarCancelada();
    // The first required file of the authorisation that could not be written ("<file>: <cause>").
    std::string falhaGravacao_;
};

Resposta Envio::resposta() const {
    auto& ws = dfe::WebServicesDe(*motor_);
    if (sincrono_) {
        const auto& e = ws.Enviar;
        return {e.cStat, e.xMotivo, e.Msg, e.Recibo, e.RetWS, e.RetornoWS};
    }
    const auto& r = ws.Retorno;
    return {r.cStat, r.xMotivo, r.Msg, r.Recibo, r.RetWS, r.RetornoWS};
}

// The key of a manifest SEFAZ answered for: its protocol's, or, as a
// synchronous rejection comes without a protocol, the one sent.
std::string Envio::chaveRespondida(const Resposta& ret) {
    if (motor_->Manifestos.Count() == 0) return {};
    auto& man = motor_->Manifestos.Items(0);
    if (!man.MDFe().procMDFe.chMDFe.empty()) return man.MDFe().procMDFe.chMDFe;
    return sincrono_ && ret.cStat > 0 ? man.NumID() : std::string();
}

// The registry's index may be stale (restored, or written by a program that
// did not keep it): before transmitting, "not sent" is confirmed by reading
// the table itself. TRIM keeps the look-up off the index; the registry holds
// one row per manifest, so the scan is cheap next to a send.
bool Envio::registroPelaTabela() {
    if (!ex_.dbf()) return false;
    return ex_.ds()
        .connection()
        .queryOne("SELECT CHAVE FROM SIMDFEREG WHERE TRIM(CODIGO_MD) = TRIM(?) AND TRIM(SERIE_MD) = TRIM(?)",
                  {CodigoParam(ex_, codigo_), SerieParam(serie_)})
        .has_value();
}

bool Envio::jaTransmitido() {
    if (!ex_.LinhaSIMDFEREG(codigo_, serie_) && !registroPelaTabela()) return false;
    if (auto r = linhaSIMDFE(); r && r->text("STATUS") == "P")
        atualizarSIMDFE({{"STATUS", "A"}, {"CD_RET_MD", "100"}});
    // A run that ended between the registry row and the usage report left no usage
    // row: the queue's own duplicate check keeps the report once.
    EnviaVigial(ex_);
    ctx_.mensagem = " \rMDFe nº: " + codigo_ + " já transmitido anteriormente.";
    return true;
}

launch::ActionResult Envio::executar() {
    using launch::ActionResult;
    motor_ = ex_.Motor();
    if (!motor_) return FalhaMostrada("dados da empresa não carregados");
    // 1. The certificate.
    ex_.tlog().AdicionaTempoLog("Início: Validando certificado");
    if (!setup::VerificaVencimentoCertificado(*motor_, ui_, ctx_.vgDiasAvisoCertificado))
        return FalhaMostrada(setup::MotivoRecusaCertificado());
    ex_.tlog().AdicionaTempoLog("Fim: Validando certificado");

    // 2. Sent before: the registry says so, nothing goes out again.
    codigo_ = assembly::CodigoMDFe9(codigo_);
    // Held until the registry row is written: a second process waits here, then
    // finds the row, or reports this one.
    BloqueioManifesto bloqueio(ex_, codigo_, serie_, "transmitido");
    if (auto r = bloqueio.falha()) return *r;
    if (jaTransmitido()) return ActionResult::ok();

    // 3, 4. Selection of the manifest's rows.
    ui_.ExibeAguardePadrao(contingencia_ ? "Imprimindo MDF-e" : "Enviando MDF-e " + subChars(codigo_, 3, 6));
    assembly::ContextoMontagem m(ex_.ds(), ex_.empresa());
    m.GerarRNTRC = ex_.configuracao().GerarRNTRC;
    m.caixaMensagem = [this](const std::string& t) { ui_.Mensagem("Informação", t, 1); };
    m.bancoPagamento = assembly::BancoDaEmpresa(ctx_.settingsFiles().configTarvo);
    try {
        ex_.tlog().AdicionaTempoLog("Início: Select principal");
        assembly::ConsultaSqlMDFe(m, codigo_, serie_);
        ex_.tlog().AdicionaTempoLog("Fim: Select principal");
        if (!trim(m.MsgErroSQL).empty()) {
            ui_.ExibeAguardePadrao("");
            ui_.Mensagem("Informação", m.MsgErroSQL, 1);
            return FalhaMostrada(m.MsgErroSQL);
        }
        // 7. (before 6: a missing row has no code to keep)
        if (ex_.ds()["dsConsultaMDFe"].empty()) {
            ctx_.mensagem = m.mensagem.empty() ? kMsgNenhumMDFeEncontrado : m.mensagem;
            return ActionResult::failure(trim(ctx_.mensagem));
        }
        // 6. The key's numeric code, kept from the first attempt on.
        ex_.tlog().AdicionaTempoLog("Início: Geração chave aleatória");
        const std::string codChave = assembly::ChaveAleatoriaDoManifesto(m, codigo_, serie_);
        ex_.tlog().AdicionaTempoLog("Fim: Geração chave aleatória");

        // 8. The document.
        motor_->Manifestos.Clear();
        ex_.tlog().AdicionaTempoLog("Início: Geração XML - Função GerarMDFe");
        assembly::GerarMDFe(m, *motor_, codigo_, serie_, codChave);
        ex_.tlog().AdicionaTempoLog("Fim: Geração XML - Função GerarMDFe");
        // Rules the authorisers would reject: nothing is signed, sent or stamped.
        if (std::string falta = assembly::VerificarAntesDeAssinar(motor_->Manifestos.Items(0).MDFe()); !falta.empty()) {
            motor_->Manifestos.Clear();
            ui_.ExibeAguardePadrao("");
            ctx_.mensagem = " \rMDFe nº " + codigo_ + " não enviado:\r\n" + falta;
            return ActionResult::failure(trim(ctx_.mensagem));
        }
        // The issue instant is kept before anything goes out, like the code:
        // a retry after a lost answer rebuilds the very document SEFAZ holds.
        // This also covers the stamps after a rejection and in contingency,
        // and leaves none for the authorisation to write.
        carimboEmissao(motor_->Manifestos.Items(0).MDFe().Ide.dhEmi);
        // The document holds what it needs; its rows would only add to the peak of signing.
        ex_.ds()["dsConsultaMDFe"].close();
    } catch (const assembly::EAbortaMontagem&) {
        ui_.ExibeAguardePadrao("");
        if (ctx_.mensagem.empty()) ctx_.mensagem = m.mensagem;
        return ActionResult::failure(trim(m.mensagem));
    }

    // 9-12.
    transmitir();
    if (autorizado_ || (contingencia_ && mensagem_.empty())) return ActionResult::ok();
    auto r = ActionResult::failure(trim(mensagem_.empty() ? ctx_.mensagem : mensagem_));
    r.alreadyShown = janelaMostrada_;
    return r;
}

void Envio::gravarCopias() {
    const Resposta ret = resposta();
    auto& man = motor_->Manifestos.Items(0);
    const std::string chave = man.NumID();
    // Every copy is checked: the authorisation is recorded only once all are on disk.
    auto texto = [this](const std::string& caminho, const std::string& t) {
        if (!GravarArquivoTexto(caminho, t) && t.find_first_not_of(" \t\r\n") != std::string::npos &&
            falhaGravacao_.empty())
            falhaGravacao_ = platform::lastWriteFailure();
    };
    texto(ctx_.caminhoLog + chave + "-RetWS.XML", ret.RetWS);
    texto(ctx_.caminhoLog + chave + "-RetornoWS.XML", ret.RetornoWS);
    const std::string nome = man.NomeArq;
    auto copia = [&](const std::string& pasta) {
        if (!man.GravarXML("", pasta) && falhaGravacao_.empty()) falhaGravacao_ = platform::lastWriteFailure();
    };
    copia(ctx_.caminhoLog);
    copia(ctx_.caminhoXML + "Eventos/Enviados/");
    if (!trim(ctx_.vgDiretorioXML).empty()) {
        std::string pasta = platform::toLocalPath(trim(ctx_.vgDiretorioXML));
        if (!pasta.empty() && pasta.back() != '/') pasta += '/';
        copia(pasta);
    }
    man.NomeArq = nome;
}

void Envio::transmitir() {
    auto& ws = dfe::WebServicesDe(*motor_);
    ws.Enviar.Clear();
    ws.Retorno.Clear();
    ctx_.TempoDeEnvio = ex_.tlog().clock().now();
    try {
        if (contingencia_) {
            motor_->Manifestos.Assinar();
            auto componente = ex_.ComponenteImpressao ? ex_.ComponenteImpressao(*motor_) : nullptr;
            motor_->Manifestos.Items(0).Imprimir();
        } else {
            ex_.tlog().AdicionaTempoLog("Início: Envio MDFe - NordelMDFe.Enviar=");
            dfe::EnviarMDFe(*motor_, "10", false, sincrono_);
            ex_.tlog().AdicionaTempoLog("Fim: Envio MDFe - NordelMDFe.Enviar");
        }
        gravarCopias();
    } catch (const std::exception& e) {
        tratarErro(e.what());
    }

    // 12. Completion.
    ctx_.TempoDeEnvio = ex_.tlog().clock().now() - ctx_.TempoDeEnvio;
    ctx_.sTempoEnviarXml = log::formatTime(ctx_.TempoDeEnvio, true);
    ui_.ExibeAguardePadrao("");
    if (motor_->Manifestos.Count() == 0) return;
    auto& doc = motor_->Manifestos.Items(0).MDFe();
    const bool contingenciaSemProtocolo =
        doc.Ide.tpEmis == document::TTipoEmissao::teContingencia && doc.procMDFe.nProt.empty();
    const int cStat = resposta().cStat;
    if (cStat == 204 && situacao204_ == 101)
        registrarCancelada();
    else if (!contingenciaSemProtocolo && (cStat == 100 || cStat == 204) && !doc.procMDFe.nProt.empty())
        autorizacao();
    motor_->Manifestos.Clear();
}

std::string Envio::NomeDoRetorno() {
    if (motor_->Manifestos.Count()) {
        const auto& doc = motor_->Manifestos.Items(0).MDFe();
        if (!doc.procMDFe.chMDFe.empty()) return doc.procMDFe.chMDFe;
        const std::string chave = motor_->Manifestos.Items(0).NumID();
        if (!chave.empty()) return chave;
    }
    return codigo_ + "-" + serie_;
}

void Envio::tratarErro(const std::string& E) {
    const Resposta ret = resposta();
    // Authorised, but the engine could not save a file: the authorisation step
    // writes it again and reports the file, recording nothing without it.
    if (ret.cStat == 100 && motor_->Manifestos.Count() && !motor_->Manifestos.Items(0).MDFe().procMDFe.nProt.empty()) {
        if (falhaGravacao_.empty()) falhaGravacao_ = platform::lastWriteFailure();
        return;
    }
    try {
        ex_.tlog().AdicionaTempoLog("Início: Salva XML Retorno=");
        // Before any protocol the answer carries no key: the file is named
        // after the manifest's own key (or its code and series), never shared
        // with the next manifest that fails.
        ex_.sArquivoLogRetorno.clear();
        const std::string arquivo = ctx_.caminhoLog + NomeDoRetorno() + "-ret.XML";
        if (GravarArquivoTexto(arquivo, ret.RetornoWS)) ex_.sArquivoLogRetorno = arquivo;
        ex_.tlog().AdicionaTempoLog("Fim: Salva XML Retorno=");
    } catch (const std::exception&) {
    }

    if (ret.cStat == 189) {
        auto& ds = ex_.ds();
        auto& c = ds.connection();
        // The insurance of the manifest's first CT-e, or the table's first row.
        auto seg = c.queryOne(
            "SELECT c.SEG_APOL, c.SEG_AVERB, c.SEGURADORA FROM SICRTC c INNER JOIN MDFEDOC d ON d.COD_DOC = c.CODIGO_CRT "
            "AND d.SERIE_DOC = c.SERIE_CRT WHERE d.CODIGO_MD = ? AND d.SERIE_MD = ? AND d.TP_DOC IN (2, 4)",
            {CodigoParam(ex_, codigo_), SerieParam(serie_)});
        if (!seg) seg = c.queryOne("SELECT SEG_APOL, SEG_AVERB, SEGURADORA FROM SICRTC");
        auto emp = c.queryOne("SELECT CNPJ_SEGUR FROM DADOSSIS");
        mensagem_ = FaltasDoSeguro(seg ? seg->text("SEG_APOL") : "", seg ? seg->text("SEG_AVERB") : "",
                                   seg ? seg->text("SEGURADORA") : "", emp ? emp->text("CNPJ_SEGUR") : "");
        if (mensagem_.empty()) mensagem_ = E;
        ctx_.mensagem = mensagem_;
        return;
    }
    if (ret.cStat == 204) {
        // SEFAZ has this very key: the query brings its protocol, and the
        // completion records it as an authorisation.
        try {
            dfe::ConsultarMDFe(*motor_, "", false);
            situacao204_ = dfe::WebServicesDe(*motor_).Consulta.cStat;
            // Settled: the manifest's copies, as after an answered send.
            if (!motor_->Manifestos.Items(0).MDFe().procMDFe.nProt.empty()) gravarCopias();
        } catch (const std::exception& e) {
            mensagem_ = e.what();
            // The data was edited after a send whose answer was lost: SEFAZ keeps what it authorised.
            if (mensagem_.find("DigestValue") != std::string::npos && mensagem_.find("não confere") != std::string::npos)
                mensagem_ += "\rA SEFAZ tem autorizado este MDF-e com dados diferentes dos atuais (alterados depois de "
                             "um envio sem resposta). Consulte-o pela chave (ação 18) para registrar a autorização.";
            ctx_.mensagem = mensagem_;
        }
        return;
    }
    if (ret.cStat == 539) {
        if (auto r = linhaSIMDFE()) {
            db::FieldValues campos;
            // A synchronous send has no receipt to keep.
            size_t p = sincrono_ ? std::string::npos : ret.Msg.find("nRec:");
            if (p != std::string::npos) campos.push_back({"RECIBO_MD", ret.Msg.substr(p + 5, 15)});
            std::string chaveSefaz;
            p = ret.Msg.find("chMDFe:");
            if (p != std::string::npos && ret.Msg.size() >= p + 50) {
                campos.push_back({"CODCHAVE", ret.Msg.substr(p + 42, 8)});
                if (ret.Msg.size() >= p + 51) chaveSefaz = platform::onlyDigits(ret.Msg.substr(p + 7, 44));
            }
            if (!campos.empty()) atualizarSIMDFE(campos);
            mensagem_ = ret.Msg;
            ctx_.mensagem = mensagem_;
            // Settled by what SEFAZ holds under its key; the receipt only after an asynchronous lot.
            if (sincrono_) {
                if (chaveSefaz.size() == 44 && ex_.ConsultaSituacaoDaChave)
                    ex_.ConsultaSituacaoDaChave(codigo_, serie_, chaveSefaz);
            } else if (ex_.ConsultaMDFePorRecibo) {
                ex_.ConsultaMDFePorRecibo(codigo_, serie_);
            }
        }
        return;
    }
    rejeicao(E);
}

void Envio::rejeicao(const std::string& E) {
    const Resposta ret = resposta();
    ui_.ExibeAguardePadrao("");
    if (ret.cStat <= 0) {
        if (trim(ctx_.mensagem).empty()) ctx_.mensagem = E;
    } else {
        try {
            ctx_.mensagem = TextoRejeicao(codigo_, ret.cStat, ret.xMotivo);
        } catch (const std::exception&) {
            ctx_.mensagem = E;
        }
    }
    mensagem_ = ctx_.mensagem;
    ui::ResultContent c;
    const std::string chave = chaveRespondida(ret);
    if (!chave.empty())
        c.xmlEnviado = platform::readFile(platform::findExisting(ctx_.caminhoXML + chave + "-mdfe.xml")).value_or("");
    // Only this run's answer: a file left by an earlier run is not shown.
    if (!ex_.sArquivoLogRetorno.empty()) c.xmlRetorno = platform::readFile(ex_.sArquivoLogRetorno).value_or("");
    c.mensagem = ctx_.mensagem;
    ui_.showResult(c);
    janelaMostrada_ = true;
    ctx_.mensagem.clear();
}

void Envio::autorizacao() {
    const Resposta ret = resposta();
    auto& man = motor_->Manifestos.Items(0);
    auto& doc = man.MDFe();
    const auto& proc = doc.procMDFe;

    // Write order, so that every interruption heals on the rerun:
    // (1) the processed XML and its copies, (2) the registry row, (3) SIMDFE
    // STATUS "A". A rerun that finds the row only moves STATUS to "A"; one that
    // finds no row settles through 204 and the situation query.
    ex_.tlog().AdicionaTempoLog("Início: Salvando XML - Função GravarXML");
    if (!man.GravarXML() && falhaGravacao_.empty()) falhaGravacao_ = platform::lastWriteFailure();
    ex_.tlog().AdicionaTempoLog("Fim: Salvando XML - Função GravarXML");
    if (!falhaGravacao_.empty()) return falhaAoGravar(falhaGravacao_);

    // (2) The registry row.
    std::string noReg;
    if (ex_.dbf()) {
        noReg = std::to_string(std::stoll("0" + platform::onlyDigits(codigo_)));
    } else {
        auto n = ex_.ds().connection().queryOne("SELECT NO_REG FROM SIMDFE WHERE CODIGO_MD = ? AND SERIE = ?",
                                                {CodigoParam(ex_, codigo_), SerieParam(serie_)});
        noReg = n ? n->text("NO_REG") : "0";
    }
    // A 204 settled by the situation: what SEFAZ says the manifest is now.
    const bool encerrado = ret.cStat == 204 && situacao204_ == 132;
    const auto& consulta = dfe::WebServicesDe(*motor_).Consulta;
    const std::string msgRetorno = encerrado ? consulta.XMotivo : ret.cStat == 204 ? "Autorizado o uso do MDF-e" : ret.Msg;
    std::string nMDF = std::to_string(doc.Ide.nMDF);
    if (nMDF.size() < 9) nMDF.insert(0, 9 - nMDF.size(), '0');
    db::RegistryHooks hooks;
    hooks.timing = [this](const std::string& l) { ex_.tlog().AdicionaTempoLog(l); };
    db::GravaSIMDFEREG(ex_.ds(), man.NumID(), ret.Recibo, proc.nProt, msgRetorno, doc.signature.DigestValue,
                       dataBR(proc.dhRecbto), horaBR(proc.dhRecbto), nMDF, serie_, noReg, hooks);

    // (3) The manifest row; RECIBO_MD stays empty after a synchronous send.
    auto r = linhaSIMDFE();
    if (encerrado) {
        // Closed at SEFAZ since: its event saved, then the row says so.
        const std::string chave = man.NumID();
        if (r) atualizarSIMDFE({{"RECIBO_MD", ret.Recibo}, {"CD_RET_MD", std::to_string(proc.cStat)}});
        if (std::string falha =
                CompletaEncerramento(ex_, codigo_, serie_, chave, EventoDaSituacao(consulta, "110112", chave));
            !falha.empty())
            return falhaAoGravar(falha);
        ctx_.mensagem = " \rMDFe nº: " + codigo_ + " encerrado na SEFAZ.";
        if (ex_.dbf()) ex_.sCodEnvio = std::to_string(proc.cStat);
    } else if (r && r->text("STATUS") != "A") {
        // DT_EMI / HS_EMI were stamped before the send.
        atualizarSIMDFE({{"STATUS", "A"}, {"RECIBO_MD", ret.Recibo}, {"CD_RET_MD", std::to_string(proc.cStat)}});
        // The SQL kind leaves the report's status code unset, as the suite's Firebird runs do.
        if (ex_.dbf()) ex_.sCodEnvio = std::to_string(proc.cStat);
    }
    autorizado_ = true;

    // 6. Usage report.
    ex_.tlog().AdicionaTempoLog("Antes Enviar Vigial");
    EnviaVigial(ex_);
    ex_.tlog().AdicionaTempoLog("Depois Enviar Vigial");

    // 7. The DAMDFE. The manifest is authorised and recorded whatever the
    // printer does: a failure here is said, not turned into a failed send.
    if (ex_.ImprimeMDFe) {
        motor_->Manifestos.Clear();
        try {
            ex_.ImprimeMDFe(codigo_, serie_);
        } catch (const std::exception& e) {
            ctx_.mensagem = e.what();
        }
    }
}

// 204 settled by a situation of 101: the manifest SEFAZ authorised was cancelled
// since. Its registry row (the authorisation's protocol) and the cancellation
// are recorded; the send itself ends as a failure naming it.
void Envio::registrarCancelada() {
    const auto& c = dfe::WebServicesDe(*motor_).Consulta;
    auto& man = motor_->Manifestos.Items(0);
    const std::string chave = man.NumID();
    if (!ex_.LinhaSIMDFEREG(codigo_, serie_) && !c.protMDFe.nProt.empty()) {
        std::string noReg = std::to_string(std::stoll("0" + platform::onlyDigits(codigo_)));
        if (!ex_.dbf())
            if (auto n = linhaSIMDFE(); n && !n->text("NO_REG").empty()) noReg = n->text("NO_REG");
        std::string nMDF = std::to_string(man.MDFe().Ide.nMDF);
        if (nMDF.size() < 9) nMDF.insert(0, 9 - nMDF.size(), '0');
        db::GravaSIMDFEREG(ex_.ds(), chave, "", c.protMDFe.nProt, c.protMDFe.xMotivo, c.protMDFe.digVal,
                           dataBR(c.protMDFe.dhRecbto), horaBR(c.protMDFe.dhRecbto), nMDF, serie_, noReg, {});
    }
    const std::string falha = CompletaCancelamento(ex_, codigo_, serie_, chave, "", EventoDaSituacao(c, "110111", chave));
    if (!falha.empty()) return falhaAoGravar(falha);
    mensagem_ = " \rMDFe nº: " + codigo_ + " - MDF-e cancelado na SEFAZ";
    ctx_.mensagem = mensagem_;
}

void Envio::falhaAoGravar(const std::string& arquivoECausa) {
    const std::string protocolo = motor_->Manifestos.Items(0).MDFe().procMDFe.nProt;
    mensagem_ = " \rMDFe nº: " + codigo_ + " autorizado na SEFAZ (protocolo " + protocolo +
                "), mas não foi possível gravar o arquivo " + arquivoECausa +
                ".\rNada foi registrado: corrija o problema e transmita novamente.";
    ctx_.mensagem = mensagem_;
}

}  // namespace

std::string FaltasDoSeguro(const std::string& apolice, const std::string& averbacao, const std::string& seguradora,
                           const std::string& cnpjSeguradora) {
    std::string m;
    if (trim(apolice).empty())
        m += "Número da apólice do seguro não informado!\r\n Em Dados da Empresa > Diversos > Configuração CTRC > "
             "Número da Apolice\r\n";
    if (trim(averbacao).empty())
        m += std::string("Número da averbação do seguro não informado!") + "\r\n" +
             " CT-e informado no MDF-e > Aba (F5) Observações > Número da Averbação " + "\r\n";
    if (trim(seguradora).empty())
        m += std::string("Nome da seguradora não informado!") + "\r\n" +
             " Em Dados da Empresa > Diversos > Configuração CTRC > Nome da Seguradora" + "\r\n";
    if (trim(cnpjSeguradora).empty())
        m += std::string("CNPJ da seguradora não informado!") + "\r\n" +
             " Em Dados da Empresa > Diversos > Configuração CTRC > CNPJ da Seguradora" + "\r\n";
    return m;
}

std::string TextoRejeicao(const std::string& codigo, int cStat, const std::string& xMotivo) {
    std::string razao = subChars(xMotivo, 0, 10) == "Rejeição: " ? subChars(xMotivo, 10) + "." : xMotivo;
    std::string m = " \rErro ao enviar MDFe nº " + codigo + ". " + "\r" + " " + "\r" + "Código de Retorno: " +
                    std::to_string(cStat) + " - ";
    if (cStat == 611)
        return m + trim(subChars(razao, 0, 82)) + "." + "\r" + " " + "\r" + "MDFe não encerrado nº " +
               subChars(razao, 129, 9);
    return m + razao;
}

launch::ActionResult EnviaMDFe(Execucao& ex, std::string codigo, const std::string& serie,
                               bool apenasImprimirContingencia) {
    Envio envio(ex, std::move(codigo), serie, apenasImprimirContingencia);
    try {
        return envio.executar();
    } catch (const std::exception& e) {
        // 13. Anything the sequence does not handle ends the operation with its text.
        ex.ui.ExibeAguardePadrao("");
        if (ex.ctx.mensagem.empty()) ex.ctx.mensagem = e.what();
        if (auto* m = ex.Motor()) m->Manifestos.Clear();
        return launch::ActionResult::failure(e.what());
    }
}

void EnviaVigial(Execucao& ex) {
    auto& ctx = ex.ctx;
    usage::DadosEnvio d;
    d.numLanc = ctx.numLanc;
    d.vgSerie = ctx.vgSerie;
    d.mUsuario = ctx.mUsuario;
    d.sCodEnvio = ex.sCodEnvio;
    d.EmpCNPJ = ex.empresa().EmpCNPJ;
    d.EmpRazaoSocial = ex.empresa().EmpRazaoSocial;
    d.pastaSuite = ctx.vgDirBase.empty() ? std::string() : platform::toLocalPath(ctx.vgDirBase);
    d.tempo_inicial = ctx.tempo_inicial;
    d.Tempo_CriarShow = ctx.Tempo_CriarShow;
    d.TempoDeEnvio = ctx.TempoDeEnvio;
    d.sTempoEnviarXml = ctx.sTempoEnviarXml;
    d.agora = ex.tlog().clock().now();
    std::optional<db::Row> reg;
    try {
        // The registry of the storage kind in use (the suite keeps it in Firebird there).
        reg = ex.LinhaSIMDFEREG(ctx.numLanc, ctx.vgSerie);
    } catch (const std::exception& e) {
        ex.ui.Mensagem("Nordel", usage::kMsgSituacaoAtipica + std::string(e.what()), 1);
        return;
    }
    usage::EnviaVigial(ex.ui, d, reg, [&ex](const std::string& l) { ex.tlog().AdicionaTempoLog(l); });
}

void RegistrarEnvio(launch::ActionTable& acoes, Execucao& ex) {
    acoes.registerHandler(launch::kAcaoEnviar, [&ex](launch::RunContext& ctx) {
        return EnviaMDFe(ex, ctx.numLanc, ctx.vgSerie, ctx.vgParametro6 == "S");
    });
}

}  // namespace nordel::operations
