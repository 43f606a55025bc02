/*
 * Sends a signed manifest and gets its authorization. A synchronous send carries the single MDFe
 * element, gzip-compressed and base64-encoded, and attaches the protocol straight from the reply.
 * An asynchronous send carries an enviMDFe lot and gets a receipt (cStat 103). TMDFeRetRecepcao
 * then polls with that receipt while the lot is in processing (105) and attaches the protocols
 * once the lot is processed (104). EnviarMDFe clears both services, requires exactly one manifest,
 * signs and validates it, runs the send and, for asynchronous sends, the polling. Last, it prints
 * the confirmed manifests when asked.
 */
#include "webservices/mdfe_webservices.h"

#include <algorithm>

#include "dfe/dfe_encoding.h"
#include "webservices/mdfe_service_common.h"
#include "document/access_key.h"
#include "events/xml_cut.h"
#include "platform/errors.h"
#include "platform/paths.h"

namespace nordel::dfe {

using document::CodigoParaSiglaUF;
using document::SomenteNumeros;
using namespace servicos;
namespace xml = events::xml;

namespace {

// The MDFe element of a signed text (declaration and wrappers dropped).
std::string elementoMDFe(const std::string& xmlAssinado) {
    // From the first "<MDFe" to the first "</MDFe>" after it; 7 is the length of "</MDFe>".
    // Returns "" when either tag is missing.
    size_t a = xmlAssinado.find("<MDFe");
    size_t f = xmlAssinado.find("</MDFe>", a == std::string::npos ? 0 : a);
    if (a == std::string::npos || f == std::string::npos) return {};
    return xmlAssinado.substr(a, f + 7 - a);
}

void substituirSemCaixa(std::string& t, const std::string& de, const std::string& para) {
    // Matches are found in an upper-cased copy, and their positions are used on the original text,
    // which relies on upperAscii keeping the length. So "<retMDFe>" and "</RETMDFE>" are both
    // replaced, while the text around them keeps its case.
    std::string up = platform::upperAscii(t), deUp = platform::upperAscii(de);
    std::string r;
    size_t i = 0;
    for (size_t p; (p = up.find(deUp, i)) != std::string::npos; i = p + de.size()) r += t.substr(i, p - i) + para;
    t = r + t.substr(i);
}

}  // namespace

// ---- reception ----

TMDFeRecepcao::TMDFeRecepcao(TWebServices& ws) : TMDFeWebService(ws, TLayOutMDFe::LayMDFeRecepcao) {}

// The synchronous reply is reset field by field: protocol XML, protocol record, events and cStat.
void TMDFeRecepcao::Clear() {
    TMDFeWebService::Clear();
    LimparRetorno({versao, TpAmb, verAplic, cStat, xMotivo, cUF});
    Recibo.clear();
    dhRecbto = {};
    TMed = 0;
    Protocolo.clear();
    MDFeRetorno = TretEnvMDFe{};
    MDFeRetornoSincrono.procEventoMDFe.clear();
    MDFeRetornoSincrono.XMLprotMDFe.clear();
    MDFeRetornoSincrono.protMDFe = {};
    MDFeRetornoSincrono.cStat = 0;
}

std::string TMDFeRecepcao::UFServico() const { return UFDoPrimeiroManifesto(); }

void TMDFeRecepcao::DefinirURL() {
    // The synchronous layout has its own address, so it must be chosen before the lookup. Version:
    // the first manifest's infMDFe.versao when positive, else 1.0 for a ve100 configuration, else
    // 3.0.
    FPLayout = Sincrono ? TLayOutMDFe::LayMDFeRecepcaoSinc : TLayOutMDFe::LayMDFeRecepcao;
    double versao = 3.0;
    if (FPMDFe.Manifestos.Count() > 0 && FPMDFe.Manifestos.Items(0).MDFe().infMDFe.versao > 0)
        versao = FPMDFe.Manifestos.Items(0).MDFe().infMDFe.versao;
    else if (FPMDFe.Configuracoes.Geral.VersaoDF == document::TVersaoMDFe::ve100)
        versao = 1.0;
    DefinirURLVersao(versao);
}

void TMDFeRecepcao::DefinirDadosMsg() {
    IniciarDadosMsg();
    // Raises before any message is built if a manifest's environment differs from the configured
    // one.
    ConferirAmbienteManifestos();
    auto& manifestos = FPMDFe.Manifestos;
    if (Sincrono) {
        if (manifestos.Count() > 1)
            throw ENordelDFeException(
                "ERRO: Conjunto de MDF-e transmitidos (máximo de 1 MDF-e) excedido. Quantidade atual: " +
                std::to_string(manifestos.Count()));
        // A synchronous send carries the bare MDFe element, not a lot; with no manifest, an empty
        // text is compressed.
        std::string mdfe = manifestos.Count() ? elementoMDFe(manifestos.Items(0).XMLAssinado()) : std::string();
        DadosMsg = Base64Encode(CompactarGZip(mdfe));
    } else {
        // The asynchronous lot holds every manifest's MDFe element after idLote.
        std::string t = AbrirDadosMsg("enviMDFe") + "<idLote>" + Lote + "</idLote>";
        for (size_t i = 0; i < manifestos.Count(); ++i) t += elementoMDFe(manifestos.Items(i).XMLAssinado());
        DadosMsg = t + "</enviMDFe>";
    }
    // The limit applies to the final message, after base64 in the synchronous case: 1,048,576
    // bytes. The size is reported in truncated Kbytes, e.g. 1,100,000 bytes shows as 1074.
    if (DadosMsg.size() > 1024 * 1024)
        throw ENordelDFeException("Tamanho do XML de Dados superior a 1024 Kbytes. Tamanho atual: " +
                                  std::to_string(DadosMsg.size() / 1024) + " Kbytes");
}

bool TMDFeRecepcao::TratarResposta() {
    // Either answer element is taken, whichever way the lot was sent; the
    // lookup falls back to the whole Body, so look for the element first.
    const char* nomes[] = {Sincrono ? "mdfeRecepcaoResult" : "mdfeRecepcaoLoteResult",
                           Sincrono ? "mdfeRecepcaoLoteResult" : "mdfeRecepcaoResult"};
    RetWS.clear();
    for (const char* n : nomes)
        if (xml::Achar(RetornoWS, n, 0, true).achado()) {
            RetWS = ExtrairResultado(n);
            break;
        }
    // When neither element was found, extraction uses the expected name and its Body fallback.
    if (RetWS.empty()) RetWS = ExtrairResultado(nomes[0]);
    ConferirRetorno();
    if (Sincrono) {
        std::string texto = RetWS;
        // The synchronous answer's retMDFe element is renamed, case-insensitively, to
        // retConsSitMDFe so that the TRetConsSitMDFe reader accepts it.
        substituirSemCaixa(texto, "retMDFe", "retConsSitMDFe");
        auto& r = MDFeRetornoSincrono;
        r.Leitor.Arquivo = texto;
        r.LerXml();
        versao = r.versao;
        TpAmb = r.tpAmb;
        verAplic = r.verAplic;
        cUF = r.cUF;
        int cStatResposta = r.cStat;
        // The protocol's code and reason are preferred when present. Success requires root code
        // 100 and a protocol code that cStatProcessado accepts.
        cStat = r.protMDFe.cStat > 0 ? r.protMDFe.cStat : r.cStat;
        xMotivo = !r.protMDFe.xMotivo.empty() ? r.protMDFe.xMotivo : r.xMotivo;
        Msg = xMotivo;
        bool ok = cStatResposta == 100 && cStatProcessado(r.protMDFe.cStat);
        if (ok) {
            Protocolo = r.protMDFe.nProt;
            TProtDFeCollectionItem p;
            p.XMLprotDFe = r.XMLprotMDFe;
            p.chDFe = r.protMDFe.chMDFe;
            // A one-item protocol list is attached to the loaded manifests, matched by chDFe.
            copiarProtocolo(r.protMDFe, p);
            std::string m;
            FPWebServices.AnexarProtocolos({p}, true, m, VersaoServico);
        }
        return ok;
    }
    MDFeRetorno.Leitor.Arquivo = RetWS;
    MDFeRetorno.LerXml();
    CopiarRetorno(MDFeRetorno, {versao, TpAmb, verAplic, cStat, xMotivo, cUF});
    Recibo = MDFeRetorno.infRec.nRec;
    dhRecbto = MDFeRetorno.infRec.dhRecbto;
    TMed = MDFeRetorno.infRec.tMed;
    Msg = xMotivo;
    // 103 means the lot was received; Recibo then feeds the polling.
    return cStat == 103;
}

std::string TMDFeRecepcao::MontarMsgLog() {
    // The log reads from whichever reply record the send mode filled.
    if (Sincrono) {
        auto& r = MDFeRetornoSincrono;
        return logRetorno(r.versao, r.tpAmb, r.verAplic, r.cStat, r.xMotivo) +
               preencher("UF: %s \r\ndhRecbto: %s \r\nchMDFe: %s \r\n",
                         {CodigoParaSiglaUF(r.cUF), dataLog(r.protMDFe.dhRecbto, true), r.protMDFe.chMDFe});
    }
    auto& r = MDFeRetorno;
    return logRetorno(r.versao, r.tpAmb, r.verAplic, r.cStat, r.xMotivo) +
           preencher("UF: %s \r\nRecibo: %s \r\nRecebimento: %s \r\nTempo Médio: %s \r\n",
                     {CodigoParaSiglaUF(r.cUF), r.infRec.nRec, dataLog(r.infRec.dhRecbto), std::to_string(r.infRec.tMed)});
}

// ---- receipt ----

TMDFeRetRecepcao::TMDFeRetRecepcao(TWebServices& ws, bool recibo)
    : TMDFeWebService(ws, TLayOutMDFe::LayMDFeRetRecepcao), FRecibo(recibo) {}

void TMDFeRetRecepcao::Clear() {
    // The manifests matched by the previous answer lose its protocol data.
    if (!FRecibo && MDFeRetorno) {
        for (const auto& p : MDFeRetorno->ProtDFe)
            for (size_t i = 0; i < FPMDFe.Manifestos.Count(); ++i) {
                auto& m = FPMDFe.Manifestos.Items(i);
                if (m.NumID() == SomenteNumeros(p.chDFe)) m.MDFe().procMDFe = {};
            }
    }
    TMDFeWebService::Clear();
    LimparRetorno({versao, TpAmb, verAplic, cStat, xMotivo, cUF});
    cMsg = 0;
    xMsg.clear();
    ChaveMDFe.clear();
    Protocolo.clear();
    MDFeRetorno = std::make_unique<TRetConsReciDFe>("MDFe");
}

std::string TMDFeRetRecepcao::UFServico() const { return UFDoPrimeiroManifesto(); }

// Recibo-role files are named by date and time; Retorno-role files by the receipt number.
std::string TMDFeRetRecepcao::MontarPrefixoArquivo() { return FRecibo ? DataHoraArquivo() : Recibo; }

void TMDFeRetRecepcao::DefinirDadosMsg() {
    // The two roles report different statuses while the request is built.
    IniciarDadosMsg(FRecibo ? TStatusNordelMDFe::stMDFeRecibo : TStatusNordelMDFe::stMDFeRetRecepcao);
    ConferirAmbienteManifestos();
    DadosMsg = AbrirDadosMsg("consReciMDFe") + "<tpAmb>" + amb(FPMDFe.Configuracoes.WebServices.Ambiente) +
               "</tpAmb><nRec>" + SomenteNumeros(Recibo) + "</nRec></consReciMDFe>";
}

bool TMDFeRetRecepcao::TratarResposta() {
    LerResposta(*MDFeRetorno);
    CopiarRetorno(*MDFeRetorno, {versao, TpAmb, verAplic, cStat, xMotivo, cUF});
    cMsg = MDFeRetorno->cMsg;
    xMsg = MDFeRetorno->xMsg;
    Msg = xMotivo;
    // The Recibo role succeeds only on 104 (processed); Retorno also accepts 105 (in processing)
    // so that polling can go on.
    return FRecibo ? cStat == 104 : (cStat == 104 || cStat == 105);
}

// The receipt number stands before the status here, so not logRetorno.
std::string TMDFeRetRecepcao::MontarMsgLog() {
    auto& r = *MDFeRetorno;
    std::string base = preencher(
        "Versão Layout: %s \r\nAmbiente: %s \r\nVersão Aplicativo: %s \r\nRecibo: %s \r\nStatus Código: %s \r\n"
        "Status Descrição: %s \r\nUF: %s \r\n",
        {r.versao, amb(r.tpAmb), r.verAplic, r.nRec, std::to_string(r.cStat), r.xMotivo, CodigoParaSiglaUF(r.cUF)});
    // Only the Retorno role appends cMsg and xMsg.
    if (FRecibo) return base;
    return base + preencher("cMsg: %s \r\nxMsg: %s \r\n", {std::to_string(r.cMsg), r.xMsg});
}

bool TMDFeRetRecepcao::ExecutarPolling() {
    auto& ws = FPMDFe.Configuracoes.WebServices;
    MudarStatus(TStatusNordelMDFe::stMDFeRetRecepcao);
    // Optional first wait, then one call. While the code stays 105, up to Tentativas() more calls
    // follow, each after at least 1000 ms; with 3 attempts that means at most 4 calls.
    if (ws.AguardarConsultaRet > 0) FPWebServices.Aguardar(ws.AguardarConsultaRet);
    Executar();
    for (int feitas = 0; cStat == 105 && feitas < ws.Tentativas(); ++feitas) {
        FPWebServices.Aguardar(std::max(1000, ws.IntervaloTentativas()));
        Executar();
    }
    MudarStatus(TStatusNordelMDFe::stMDFeIdle);
    // Only a processed lot (104) goes on; still 105 after the last attempt returns false.
    if (cStat != 104) return false;
    // The result is whatever attaching the protocols reports, and the message is written into Msg.
    bool ok = FPWebServices.AnexarProtocolos(MDFeRetorno->ProtDFe, false, Msg, VersaoServico);
    if (!MDFeRetorno->ProtDFe.empty()) {
        // The first protocol's key, number, code and reason replace the lot-level values.
        const auto& p = MDFeRetorno->ProtDFe.front();
        ChaveMDFe = p.chDFe;
        Protocolo = p.nProt;
        cStat = p.cStat;
        // The lot's "Lote processado" says nothing about the manifest: its protocol's reason does.
        xMotivo = p.xMotivo;
    }
    return ok;
}

// ---- entry point ----

bool EnviarMDFe(TNordelMDFe& mdfe, const std::string& lote, bool imprimir, bool sincrono) {
    auto& ws = WebServicesDe(mdfe);
    // Both services are cleared first; Retorno's Clear also wipes the procMDFe of manifests
    // matched by its previous answer.
    ws.Enviar.Clear();
    ws.Retorno.Clear();
    size_t n = mdfe.Manifestos.Count();
    if (n == 0) throw ENordelDFeException("ERRO: Nenhum MDF-e adicionado ao Lote");
    if (n > 1)
        throw ENordelDFeException("ERRO: Conjunto de MDF-e transmitidos (máximo de 1 MDF-e) excedido. Quantidade atual: " +
                                  std::to_string(n));
    // Signing comes before validation, and both happen before the lot is built.
    mdfe.Manifestos.Assinar();
    mdfe.Manifestos.Validar();
    ws.Enviar.Lote = lote;
    ws.Enviar.Sincrono = sincrono;
    if (!ws.Enviar.Executar()) throw ENordelDFeException(ws.Enviar.Msg);
    if (!sincrono) {
        // The receipt from the send is the only input the polling needs.
        ws.Retorno.Recibo = ws.Enviar.Recibo;
        if (!ws.Retorno.ExecutarPolling()) throw ENordelDFeException(ws.Retorno.Msg);
    }
    // Printing needs both the flag and a DAMDFE, and covers only manifests marked Confirmado.
    if (imprimir && mdfe.DAMDFE)
        for (size_t i = 0; i < mdfe.Manifestos.Count(); ++i)
            if (mdfe.Manifestos.Items(i).Confirmado()) mdfe.Manifestos.Items(i).Imprimir();
    return true;
}

}  // namespace nordel::dfe
