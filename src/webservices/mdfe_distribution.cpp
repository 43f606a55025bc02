/*
 * Builds and handles the distDFeInt request. The entry points set exactly one query mode and clear
 * the others, then run Executar and raise with Msg when it returns false. DefinirDadosMsg writes
 * the query for that mode. TratarResposta reads the answer into retDistDFeInt, gives each unpacked
 * manifest or event a file name and saves it when saving is on. MontarMsgLog formats the answer
 * for the log.
 */
#include "webservices/mdfe_webservices.h"

#include <cstdio>

#include "webservices/mdfe_service_common.h"
#include "document/access_key.h"
#include "events/xml_cut.h"
#include "platform/errors.h"

namespace nordel::dfe {

namespace xml = events::xml;
using document::SomenteNumeros;
using namespace servicos;

// ---- distribution ----

TDistribuicaoDFe::TDistribuicaoDFe(TWebServices& ws) : TMDFeWebService(ws, TLayOutMDFe::LayMDFeDistDFeInt) {}

void TDistribuicaoDFe::Clear() {
    TMDFeWebService::Clear();
    retDistDFeInt = std::make_unique<TRetDistDFeInt>("MDFe");
    ListaArqs.clear();
}

void TDistribuicaoDFe::DefinirDadosMsg() {
    IniciarDadosMsg();
    // The distribution has its own layout version (distDFeInt 1.00), not the manifest's.
    VersaoServico = "1.00";
    // nsu15 keeps only digits and zero-pads them to 15, so "1234" becomes "000000000001234". Empty
    // input or more than 15 digits becomes fifteen zeros, which keeps stoll within range.
    auto nsu15 = [](const std::string& s) {
        std::string d = SomenteNumeros(s);
        long long n = d.empty() || d.size() > 15 ? 0 : std::stoll(d);
        char b[32];
        std::snprintf(b, sizeof b, "%015lld", n);
        return std::string(b);
    };
    std::string t = AbrirDadosMsg("distDFeInt") + "<tpAmb>" + amb(FPMDFe.Configuracoes.WebServices.Ambiente) +
                    "</tpAmb>" + elementoCNPJCPF(CNPJCPF);
    // NSU takes precedence over chMDFe, and ultNSU is the fallback when both are empty.
    if (!NSU.empty()) t += "<consNSU><NSU>" + nsu15(NSU) + "</NSU></consNSU>";
    else if (!chMDFe.empty()) t += "<consChMDFe><chMDFe>" + SomenteNumeros(chMDFe) + "</chMDFe></consChMDFe>";
    else t += "<distNSU><ultNSU>" + nsu15(ultNSU) + "</ultNSU></distNSU>";
    DadosMsg = t + "</distDFeInt>";
}

bool TDistribuicaoDFe::TratarResposta() {
    LerResposta(*retDistDFeInt);
    // An answer with a document that cannot be unpacked saves nothing.
    if (!retDistDFeInt->ErroDocZip.empty()) throw ENordelDFeException(retDistDFeInt->ErroDocZip);
    auto& arq = FPMDFe.Configuracoes.Arquivos;
    for (auto& d : retDistDFeInt->docZip) {
        // Items whose Base64 failed to decode have no XML and get no file.
        if (d.XML.empty()) continue;
        std::string nome, pasta;
        document::TLeitor l;
        l.Grupo = d.XML;
        std::string cnpj = SomenteNumeros(l.rCampoCNPJCPF());
        if (d.schema == TSchemaDFe::schprocMDFe) {
            std::string ch = SomenteNumeros(xml::Atributo(d.XML, xml::Achar(d.XML, "infMDFe"), "Id"));
            // A manifest without an infMDFe Id cannot be named and is skipped.
            if (ch.empty()) continue;
            nome = ch + "-mdfe.xml";
            pasta = arq.GetPathDownload(l.rStr("xNome"), cnpj, l.rStr("IE"));
        } else if (d.schema == TSchemaDFe::schprocEventoMDFe) {
            nome = SomenteNumeros(d.procEvento.Id) + "-procEventoMDFe.xml";
            pasta = arq.GetPathDownloadEvento(events::PastaTipoEvento(d.procEvento.tpEvento), "", cnpj);
        } else {
            // Summaries and unknown schemas are kept in docZip but never named or saved.
            continue;
        }
        ListaArqs.push_back(nome);
        // NomeArquivo is set even when saving is off.
        d.NomeArquivo = pasta + nome;
        if (arq.Salvar) Gravar(d.NomeArquivo, d.XML, true);
    }
    Msg = retDistDFeInt->xMotivo;
    // Only cStat 137 or 138 counts as success.
    return retDistDFeInt->cStat == 137 || retDistDFeInt->cStat == 138;
}

std::string TDistribuicaoDFe::MontarMsgLog() {
    auto& r = *retDistDFeInt;
    return logRetorno(r.versao, r.tpAmb, r.verAplic, r.cStat, r.xMotivo) +
           preencher("Resposta: %s \r\nÚltimo NSU: %s \r\nMáximo NSU: %s \r\n", {dataLog(r.dhResp), r.ultNSU, r.maxNSU});
}

// ---- entry points ----

bool DistribuicaoDFePorUltNSU(TNordelMDFe& mdfe, const std::string& CNPJCPF, const std::string& ultNSU) {
    auto& ws = WebServicesDe(mdfe);
    ws.DistribuicaoDFe.CNPJCPF = CNPJCPF;
    ws.DistribuicaoDFe.ultNSU = ultNSU;
    ws.DistribuicaoDFe.NSU.clear();
    ws.DistribuicaoDFe.chMDFe.clear();
    if (!ws.DistribuicaoDFe.Executar()) throw ENordelDFeException(ws.DistribuicaoDFe.Msg);
    return true;
}

bool DistribuicaoDFePorNSU(TNordelMDFe& mdfe, const std::string& CNPJCPF, const std::string& NSU) {
    auto& ws = WebServicesDe(mdfe);
    ws.DistribuicaoDFe.CNPJCPF = CNPJCPF;
    // An empty NSU becomes "0", so NSU mode is still chosen and sends fifteen zeros.
    ws.DistribuicaoDFe.NSU = NSU.empty() ? "0" : NSU;
    ws.DistribuicaoDFe.ultNSU.clear();
    ws.DistribuicaoDFe.chMDFe.clear();
    if (!ws.DistribuicaoDFe.Executar()) throw ENordelDFeException(ws.DistribuicaoDFe.Msg);
    return true;
}

bool DistribuicaoDFePorChaveMDFe(TNordelMDFe&) {
    // This always raises, whatever the arguments.
    throw ENordelDFeException("Aguardando a SEFAZ implementar esse recurso já existente para a NF-e.");
}

}  // namespace nordel::dfe
