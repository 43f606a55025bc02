#include "operations/envio.h"

#include "assembly/consulta_sql_mdfe.h"
#include "assembly/gerar_mdfe.h"
#include "db/registry.h"
#include "document/manifest_collection.h"
#include "operations/text_files.h"
#include "platform/errors.h"
#include "platform/files.h"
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

class Envio {
public:
    Envio(Execucao& ex, std::string codigo, std::string serie, bool contingencia)
        : ex_(ex), ctx_(ex.ctx), ui_(ex.ui), codigo_(std::move(codigo)), serie_(std::move(serie)),
          contingencia_(contingencia) {}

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
    bool jaTransmitido();
    void transmitir();
    void tratarErro(const std::string& E);
    void rejeicao(const std::string& E);
    void autorizacao();
    void gravarCopias();

    Execucao& ex_;
    launch::RunContext& ctx_;
    ui::Ui& ui_;
    std::string codigo_, serie_;
    bool contingencia_;
    dfe::TNordelMDFe* motor_ = nullptr;
    std::string mensagem_;
    bool autorizado_ = false;
    bool janelaMostrada_ = false;
};

bool Envio::jaTransmitido() {
    if (!ex_.LinhaSIMDFEREG(codigo_, serie_)) return false;
    if (auto r = linhaSIMDFE(); r && r->text("STATUS") == "P") atualizarSIMDFE({{"STATUS", "A"}});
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
    if (jaTransmitido()) return ActionResult::ok();

    // 3, 4. Selection of the manifest's rows.
    ui_.ExibeAguardePadrao(contingencia_ ? "Imprimindo MDF-e" : "Enviando MDF-e " + subChars(codigo_, 3, 6));
    assembly::ContextoMontagem m(ex_.ds(), ex_.empresa());
    m.GerarRNTRC = ex_.configuracao().GerarRNTRC;
    m.caixaMensagem = [this](const std::string& t) { ui_.Mensagem("Informação", t, 1); };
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
    auto& ret = dfe::WebServicesDe(*motor_).Retorno;
    auto& man = motor_->Manifestos.Items(0);
    const std::string chave = man.NumID();
    GravarArquivoTexto(ctx_.caminhoLog + chave + "-RetWS.XML", ret.RetWS);
    GravarArquivoTexto(ctx_.caminhoLog + chave + "-RetornoWS.XML", ret.RetornoWS);
    const std::string nome = man.NomeArq;
    man.GravarXML("", ctx_.caminhoLog);
    man.GravarXML("", ctx_.caminhoXML + "Eventos/Enviados/");
    if (!trim(ctx_.vgDiretorioXML).empty()) {
        std::string pasta = platform::toLocalPath(trim(ctx_.vgDiretorioXML));
        if (!pasta.empty() && pasta.back() != '/') pasta += '/';
        man.GravarXML("", pasta);
    }
    man.NomeArq = nome;
}

void Envio::transmitir() {
    auto& ws = dfe::WebServicesDe(*motor_);
    ws.Retorno.Clear();
    ctx_.TempoDeEnvio = ex_.tlog().clock().now();
    try {
        if (contingencia_) {
            motor_->Manifestos.Assinar();
            auto componente = ex_.ComponenteImpressao ? ex_.ComponenteImpressao(*motor_) : nullptr;
            motor_->Manifestos.Items(0).Imprimir();
        } else {
            ex_.tlog().AdicionaTempoLog("Início: Envio MDFe - NordelMDFe.Enviar=");
            dfe::EnviarMDFe(*motor_, "10", false, false);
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
    if (!contingenciaSemProtocolo && (ws.Retorno.cStat == 100 || ws.Retorno.cStat == 204) && !doc.procMDFe.nProt.empty())
        autorizacao();
    motor_->Manifestos.Clear();
}

void Envio::tratarErro(const std::string& E) {
    auto& ws = dfe::WebServicesDe(*motor_);
    auto& ret = ws.Retorno;
    try {
        ex_.tlog().AdicionaTempoLog("Início: Salva XML Retorno=");
        std::string chave = motor_->Manifestos.Count() ? motor_->Manifestos.Items(0).MDFe().procMDFe.chMDFe : "";
        ex_.sArquivoLogRetorno = ctx_.caminhoLog + chave + "-ret.XML";
        GravarArquivoTexto(ex_.sArquivoLogRetorno, ret.RetornoWS);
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
            // Settled: the manifest's copies, as after an answered send.
            if (!motor_->Manifestos.Items(0).MDFe().procMDFe.nProt.empty()) gravarCopias();
        } catch (const std::exception& e) {
            mensagem_ = e.what();
            ctx_.mensagem = mensagem_;
        }
        return;
    }
    if (ret.cStat == 539) {
        if (auto r = linhaSIMDFE()) {
            db::FieldValues campos;
            size_t p = ret.Msg.find("nRec:");
            if (p != std::string::npos) campos.push_back({"RECIBO_MD", ret.Msg.substr(p + 5, 15)});
            p = ret.Msg.find("chMDFe:");
            if (p != std::string::npos && ret.Msg.size() >= p + 50) campos.push_back({"CODCHAVE", ret.Msg.substr(p + 42, 8)});
            if (!campos.empty()) atualizarSIMDFE(campos);
            mensagem_ = ret.Msg;
            ctx_.mensagem = mensagem_;
            if (ex_.ConsultaMDFePorRecibo) ex_.ConsultaMDFePorRecibo(codigo_, serie_);
        }
        return;
    }
    rejeicao(E);
}

void Envio::rejeicao(const std::string& E) {
    auto& ret = dfe::WebServicesDe(*motor_).Retorno;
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
    std::string chave = motor_->Manifestos.Count() ? motor_->Manifestos.Items(0).MDFe().procMDFe.chMDFe : "";
    if (!chave.empty())
        c.xmlEnviado = platform::readFile(platform::findExisting(ctx_.caminhoXML + chave + "-mdfe.xml")).value_or("");
    c.xmlRetorno = platform::readFile(ex_.sArquivoLogRetorno).value_or("");
    c.mensagem = ctx_.mensagem;
    ui_.showResult(c);
    janelaMostrada_ = true;
    ctx_.mensagem.clear();
}

void Envio::autorizacao() {
    auto& ws = dfe::WebServicesDe(*motor_);
    auto& ret = ws.Retorno;
    auto& man = motor_->Manifestos.Items(0);
    auto& doc = man.MDFe();
    const auto& proc = doc.procMDFe;

    // 1. The processed XML first: a registry row never exists without it.
    ex_.tlog().AdicionaTempoLog("Início: Salvando XML - Função GravarXML");
    man.GravarXML();
    ex_.tlog().AdicionaTempoLog("Fim: Salvando XML - Função GravarXML");

    // 2. The manifest row.
    auto r = linhaSIMDFE();
    if (r && r->text("STATUS") != "A") {
        // DT_EMI / HS_EMI were stamped before the send.
        atualizarSIMDFE({{"STATUS", "A"}, {"RECIBO_MD", ret.Recibo}, {"CD_RET_MD", std::to_string(proc.cStat)}});
        // The SQL kind leaves the report's status code unset, as the suite's Firebird runs do.
        if (ex_.dbf()) ex_.sCodEnvio = std::to_string(proc.cStat);
    }

    // 3-5. The registry row.
    std::string noReg;
    if (ex_.dbf()) {
        noReg = std::to_string(std::stoll("0" + platform::onlyDigits(codigo_)));
    } else {
        auto n = ex_.ds().connection().queryOne("SELECT NO_REG FROM SIMDFE WHERE CODIGO_MD = ? AND SERIE = ?",
                                                {CodigoParam(ex_, codigo_), SerieParam(serie_)});
        noReg = n ? n->text("NO_REG") : "0";
    }
    const std::string msgRetorno = ret.cStat == 204 ? "Autorizado o uso do MDF-e" : ret.Msg;
    std::string nMDF = std::to_string(doc.Ide.nMDF);
    if (nMDF.size() < 9) nMDF.insert(0, 9 - nMDF.size(), '0');
    db::RegistryHooks hooks;
    hooks.timing = [this](const std::string& l) { ex_.tlog().AdicionaTempoLog(l); };
    db::GravaSIMDFEREG(ex_.ds(), man.NumID(), ret.Recibo, proc.nProt, msgRetorno, doc.signature.DigestValue,
                       dataBR(proc.dhRecbto), horaBR(proc.dhRecbto), nMDF, serie_, noReg, hooks);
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
