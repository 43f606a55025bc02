#pragma once
// Helpers shared by the MDF-e service files (not for callers).
#include <initializer_list>
#include <string>

#include "document/manifest_collection.h"
#include "document/mdfe_model.h"
#include "webservices/mdfe_service.h"

namespace nordel::dfe::servicos {

inline constexpr const char* kNS = "http://www.portalfiscal.inf.br/mdfe";

// "3.00" of 3.0.
std::string versaoTexto(double v);
// 0 when the text is not a number.
double versaoNumero(const std::string& s);
std::string amb(document::TTipoAmbiente a);
// "DD/MM/YYYY hh:nn:ss"; empty for a zero date unless sempre.
std::string dataLog(const document::DateTime& d, bool sempre = false);
// printf-like "%s" filling, for the log formats.
std::string preencher(const std::string& formato, std::initializer_list<std::string> valores);
// State (letters, or code) of an access key's first two digits.
std::string siglaDaChave(const std::string& chave);
int codigoDaChave(const std::string& chave);
// <CPF> for eleven digits, else <CNPJ>, with the digits of the text.
std::string elementoCNPJCPF(const std::string& CNPJCPF);

// One row of the services table.
struct DadosServico {
    TLayOutMDFe layout;
    const char* nome;       // key in the address table
    TSchemaMDFe schema;
    const char* wsdl;       // after ".../wsdl/"
    const char* acao;       // SOAP action, after the service
    const char* resultado;  // element of the SOAP answer with the result
    const char* arqEnv;
    const char* arqResp;
    TStatusNordelMDFe status;
    const char* nomeFalha;  // service in the message of a failed call; none for most
};
const DadosServico& DadosDoServico(TLayOutMDFe layout);

// First lines of a service's log: layout version, environment, application
// version, status code and text.
std::string logRetorno(const std::string& versao, document::TTipoAmbiente tpAmb, const std::string& verAplic,
                       int cStat, const std::string& xMotivo);

// The fields of a protocol between its answer record and a manifest's
// procMDFe (the key is named apart on each side).
template <class De, class Para>
void copiarProtocolo(const De& de, Para& para) {
    para.tpAmb = de.tpAmb;
    para.verAplic = de.verAplic;
    para.dhRecbto = de.dhRecbto;
    para.nProt = de.nProt;
    para.digVal = de.digVal;
    para.cStat = de.cStat;
    para.xMotivo = de.xMotivo;
    para.cMsg = de.cMsg;
    para.xMsg = de.xMsg;
}

// The manifest's text becomes its mdfeProc: xmlMDFe with the protocol
// xmlProt; false (text unchanged) when that could not be built.
bool juntarProtocolo(document::Manifesto& m, const std::string& xmlMDFe, const std::string& xmlProt,
                     const std::string& versao);
// Whether the files of a manifest with this cStat are saved.
bool salvarManifesto(TNordelMDFe& mdfe, int cStat);
// Rewrites the file the manifest came from, and saves it under its own name
// when that is another.
void regravarManifesto(TNordelMDFe& mdfe, document::Manifesto& m);

}  // namespace nordel::dfe::servicos
