/*
 * Queries the situation of one manifest by its access key and folds the answer back into the
 * loaded manifests. ConsultarMDFe chooses the environment and the key or keys, then runs the
 * service once per key. The overridden DefinirDadosMsg builds the consSitMDFe request, and
 * TratarResposta reads the answer. TratarResposta takes the shown protocol from a cancellation or
 * closure event when there is one, else from the authorisation. For each matching manifest it
 * joins the authorisation protocol into the text and saves the files. ProcEventosDaConsulta cuts
 * each processed event out of the raw answer so that SalvarEventos can write them one file apiece.
 */
#include "webservices/mdfe_webservices.h"

#include <algorithm>

#include "webservices/mdfe_service_common.h"
#include "document/access_key.h"
#include "events/xml_cut.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace nordel::dfe {

namespace xml = events::xml;
using document::CodigoParaSiglaUF;
using document::SomenteNumeros;
using namespace servicos;

// ---- situation query ----

TMDFeConsulta::TMDFeConsulta(TWebServices& ws) : TMDFeWebService(ws, TLayOutMDFe::LayMDFeConsulta) {}

void TMDFeConsulta::Clear() {
    TMDFeWebService::Clear();
    // LimparRetorno resets the six root fields through references, and tpAmb goes back to the
    // configured environment rather than to a zero value.
    LimparRetorno({versao, TpAmb, verAplic, cStat, XMotivo, cUF});
    Protocolo.clear();
    DhRecbto = {};
    protMDFe = {};
    procEventoMDFe.clear();
    RetMDFeDFe.clear();
}

// The state is taken from the key's first two digits. A key with fewer than two digits gives an
// empty state here and a SOAP cUF of 0.
std::string TMDFeConsulta::UFServico() const { return siglaDaChave(MDFeChave); }
int TMDFeConsulta::cUFSoap() const { return codigoDaChave(MDFeChave); }
// Files of this query are named by the key's digits alone, so a formatted key with separators
// still gives the same prefix.
std::string TMDFeConsulta::MontarPrefixoArquivo() { return SomenteNumeros(MDFeChave); }

// IniciarDadosMsg sets the status and the request and answer file suffixes from the services table
// before the body is built. The root's versao attribute comes from VersaoServico.
void TMDFeConsulta::DefinirDadosMsg() {
    IniciarDadosMsg();
    DadosMsg = AbrirDadosMsg("consSitMDFe") + "<tpAmb>" + amb(Ambiente) + "</tpAmb><xServ>CONSULTAR</xServ><chMDFe>" +
               SomenteNumeros(MDFeChave) + "</chMDFe></consSitMDFe>";
}

std::vector<ProcEventoConsulta> ProcEventosDaConsulta(const std::string& retWS, const std::string& versaoResposta) {
    std::vector<ProcEventoConsulta> eventos;
    for (const auto& e : xml::Todos(retWS, "procEventoMDFe")) {
        // The block is the text between the opening and closing tag of this match, found through
        // the element's content offsets.
        std::string bloco = retWS.substr(e.conteudo, e.fimConteudo - e.conteudo);
        // An event nested in the answer's wrapper is taken from the inner element.
        xml::Elemento interno = xml::Achar(bloco, "procEventoMDFe");
        if (interno.achado()) bloco = bloco.substr(interno.conteudo, interno.fimConteudo - interno.conteudo);
        ProcEventoConsulta p;
        // Each event is rewrapped with the answer's version and the MDF-e namespace, so it stands
        // as a document of its own.
        p.texto = "<procEventoMDFe versao=\"" + versaoResposta + "\" xmlns=\"" + kNS + "\">" + bloco + "</procEventoMDFe>";
        size_t id = p.texto.find("Id=");
        // The 52 characters starting six past "Id=" are taken as the candidate id. The next line
        // keeps them only when all 52 are digits, and an empty id sends SalvarEventos to a
        // timestamped file name.
        if (id != std::string::npos && id + 6 + 52 <= p.texto.size()) p.id = p.texto.substr(id + 6, 52);
        if (SomenteNumeros(p.id).size() != 52) p.id.clear();
        eventos.push_back(std::move(p));
    }
    return eventos;
}

void TMDFeConsulta::SalvarEventos(const std::string& versaoResposta) {
    auto& arq = FPMDFe.Configuracoes.Arquivos;
    // Each event is parsed only to learn its type and its author's CNPJ/CPF, which pick the folder
    // it is saved in.
    for (const auto& p : ProcEventosDaConsulta(RetWS, versaoResposta)) {
        events::TRetEventoMDFe r;
        r.Leitor.Arquivo = p.texto;
        r.LerXml();
        std::string cnpj = SomenteNumeros(r.InfEvento.CNPJCPF);
        std::string pasta = arq.GetPathEvento(events::PastaTipoEvento(r.InfEvento.tpEvento), cnpj);
        Gravar(pasta + (p.id.empty() ? DataHoraArquivo() : p.id) + "-procEventoMDFe.xml", p.texto, true);
    }
}

bool TMDFeConsulta::TratarResposta() {
    TRetConsSitMDFe r;
    LerResposta(r);
    CopiarRetorno(r, {versao, TpAmb, verAplic, cStat, XMotivo, cUF});
    Msg = XMotivo;
    protMDFe = r.protMDFe;
    procEventoMDFe = std::move(r.procEventoMDFe);
    bool temEvento = false;
    // There is no break, so when several cancellation or closure events are present, the last
    // one's protocol, date and reason are the ones kept. An unmapped event type falls back to the
    // type in its first answer record.
    for (const auto& ev : procEventoMDFe) {
        if (ev->retEvento.empty()) continue;
        auto tipo = ev->InfEvento.tpEvento;
        if (tipo == events::TTpEvento::teNaoMapeado) tipo = ev->retEvento.front().tpEvento;
        if (tipo == events::TTpEvento::teCancelamento || tipo == events::TTpEvento::teEncerramento) {
            const auto& a = ev->retEvento.front();
            Protocolo = a.nProt;
            DhRecbto = a.dhRegEvento;
            Msg = a.xMotivo;
            temEvento = true;
        }
    }
    // The authorisation protocol is shown only when no cancellation or closure event supplied one.
    if (!temEvento && !protMDFe.nProt.empty()) {
        Protocolo = protMDFe.nProt;
        DhRecbto = protMDFe.dhRecbto;
        Msg = protMDFe.xMotivo;
    }
    // A processed code, a cancelled code or 132 counts as a successful query; any other cStat
    // returns false and leaves the manifests untouched.
    bool ok = cStatProcessado(cStat) || cStatCancelado(cStat) || cStat == 132;
    auto& arq = FPMDFe.Configuracoes.Arquivos;
    const std::string chave = SomenteNumeros(MDFeChave);
    if (ok) {
        for (size_t i = 0; i < FPMDFe.Manifestos.Count(); ++i) {
            auto& m = FPMDFe.Manifestos.Items(i);
            if (m.NumID() != chave) continue;
            const std::string dig = m.MDFe().signature.DigestValue;
            // The digest check runs only when it is enabled and both values are present. The
            // comparison ignores letter case, and a mismatch throws before anything in the
            // manifest is changed.
            if (FPMDFe.Configuracoes.Geral.ValidarDigest && !protMDFe.digVal.empty() && !dig.empty() &&
                platform::upperAscii(dig) != platform::upperAscii(protMDFe.digVal))
                throw ENordelDFeException("DigestValue do documento " + chave + " não confere.");
            // cStat is recorded on every matching manifest, while the protocol fields and the
            // joined text are set only when the answer carried protMDFe XML and the code is not a
            // cancellation.
            m.MDFe().procMDFe.cStat = cStat;
            if (!r.XMLprotMDFe.empty() && !cStatCancelado(cStat)) {
                auto& p = m.MDFe().procMDFe;
                p.tpAmb = TpAmb;
                p.verAplic = verAplic;
                p.chMDFe = chave;
                // The processed manifest carries its authorisation, not a later event's protocol.
                const bool autorizacao = !protMDFe.nProt.empty();
                p.xMotivo = autorizacao ? protMDFe.xMotivo : XMotivo;
                p.nProt = autorizacao ? protMDFe.nProt : Protocolo;
                p.dhRecbto = autorizacao ? protMDFe.dhRecbto : DhRecbto;
                p.digVal = protMDFe.digVal;
                juntarProtocolo(m, m.XMLOriginal(), r.XMLprotMDFe, versao);
                // RetMDFeDFe pairs the mdfeProc content of the text just rewritten by
                // juntarProtocolo with the raw span from the first <procEventoMDFe up to
                // </retConsSitMDFe. It stays empty when either marker is missing.
                if (!procEventoMDFe.empty()) {
                    const std::string& x = m.XMLOriginal();
                    std::string conteudoProc = xml::Conteudo(x, "mdfeProc");
                    size_t ini = RetWS.find("<procEventoMDFe");
                    size_t fim = RetWS.find("</retConsSitMDFe");
                    if (ini != std::string::npos && fim != std::string::npos && fim > ini)
                        RetMDFeDFe = "<MDFeDFe><procMDFe versao=\"" + versao + "\">" + conteudoProc +
                                     "</procMDFe><procEventoMDFe versao=\"" + versao + "\">" +
                                     RetWS.substr(ini, fim - ini) + "</procEventoMDFe></MDFeDFe>";
                }
                // salvarManifesto decides whether files are saved at all. When it allows it, the
                // combined file is written first, then the manifest's own files, then the events
                // if extraction was asked for.
                if (salvarManifesto(FPMDFe, cStat)) {
                    auto& d = m.MDFe();
                    std::string pasta = FPMDFe.GetPathMDFe(d.emit.CNPJCPF, d.emit.IE, d.Ide.dhEmi);
                    if (!RetMDFeDFe.empty()) Gravar(pasta + chave + "-MDFeDFe.xml", RetMDFeDFe, true);
                    regravarManifesto(FPMDFe, m);
                    if (ExtrairEventos) SalvarEventos(versao);
                }
            }
        }
        // A query by key clears the manifests, so this branch still saves the answer's events when
        // extraction and saving are both on.
        if (FPMDFe.Manifestos.Count() == 0 && ExtrairEventos && arq.Salvar) SalvarEventos(versao);
    }
    return ok;
}

// The key stands before the status here, so not logRetorno.
std::string TMDFeConsulta::MontarMsgLog() {
    // The key fills both Identificador and Chave Acesso, and the receipt date is printed even when
    // it is zero.
    return preencher(
        "Versão Layout: %s \r\nIdentificador: %s \r\nAmbiente: %s \r\nVersão Aplicativo: %s \r\nStatus Código: %s \r\n"
        "Status Descrição: %s \r\nUF: %s \r\nChave Acesso: %s \r\nRecebimento: %s \r\nProtocolo: %s \r\n"
        "Digest Value: %s \r\n",
        {versao, MDFeChave, amb(TpAmb), verAplic, std::to_string(cStat), XMotivo, CodigoParaSiglaUF(cUF), MDFeChave,
         dataLog(DhRecbto, true), Protocolo, protMDFe.digVal});
}

// ---- entry point ----

bool ConsultarMDFe(TNordelMDFe& mdfe, const std::string& chave, bool extrairEventos) {
    auto& ws = WebServicesDe(mdfe);
    // At least a key or a loaded manifest is needed, or the call throws before anything is sent.
    if (chave.empty() && mdfe.Manifestos.Count() == 0)
        throw ENordelDFeException("ERRO: Nenhum MDF-e ou Chave Informada!");
    ws.Consulta.ExtrairEventos = extrairEventos;
    // The environment is the first loaded manifest's tpAmb, else the configured one. A query by
    // key overrides this below with the configured environment.
    ws.Consulta.Ambiente = mdfe.Manifestos.Count() ? mdfe.Manifestos.Items(0).MDFe().Ide.tpAmb
                                                   : mdfe.Configuracoes.WebServices.Ambiente;
    // Querying by key discards the loaded manifests, so TratarResposta finds none to update and
    // only the answer fields and events remain.
    if (!chave.empty()) {
        mdfe.Manifestos.Clear();
        ws.Consulta.Ambiente = mdfe.Configuracoes.WebServices.Ambiente;
        std::string d = chave;
        // The key must be digits only (no separators) and pass ChaveAcessoValida, or the call
        // throws without querying.
        bool soDigitos = !d.empty() && std::all_of(d.begin(), d.end(), [](char c) { return c >= '0' && c <= '9'; });
        if (!soDigitos || !document::ChaveAcessoValida(d)) throw ENordelDFeException("Chave \"" + chave + "\" inválida.");
        ws.Consulta.MDFeChave = d;
        ws.Consulta.Executar();
        return true;
    }
    // Each loaded manifest is queried in order with its own key, and the service's fields end up
    // holding the last answer. Every path that doesn't throw returns true.
    for (size_t i = 0; i < mdfe.Manifestos.Count(); ++i) {
        ws.Consulta.MDFeChave = mdfe.Manifestos.Items(i).NumID();
        ws.Consulta.Executar();
    }
    return true;
}

}  // namespace nordel::dfe
