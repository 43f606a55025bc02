#pragma once
// The named data sets of the DAMDFE and of the event report, and the rules
// that fill them from a manifest and from events.
#include <string>
#include <vector>

#include "document/mdfe_model.h"
#include "report/datasets.h"

namespace nordel::report {

// One event as the event report prints it: the request, its detail and the
// first answer of a processed event file.
struct TEventoDAMDFe {
    std::string Id;             // "ID" + type + key + sequence
    std::string chMDFe;
    int cOrgao = 0;
    document::TTipoAmbiente tpAmb = document::TTipoAmbiente::taProducao;
    std::string CNPJCPF;
    document::DateTime dhEvento;
    std::string tpEvento;       // code, e.g. "110112"
    int nSeqEvento = 0;
    std::string versaoEvento;
    // detail
    std::string descEvento, nProt, xJust, xNome, CPF;
    document::DateTime dtEnc;
    int cUF = 0, cMun = 0;
    // answer
    int cStat = 0;
    std::string xMotivo, nProtRet;
    document::DateTime dhRegEvento;
};

// Event texts by type code: written description and the one shown to the user.
std::string DescEventoDe(const std::string& tipo);
std::string DescricaoTipoEventoDe(const std::string& tipo);

// What the component passes to the filling rules.
struct TDadosImpressao {
    std::string ProtocoloMDFe;
    bool MDFeCancelada = false;
    bool MDFeEncerrado = false;
    std::string Logo, Sistema, Usuario, Site;
    std::string URLConsulta;
};

inline constexpr const char* kSistemaPadrao = "Nordel - Emissor de MDF-e";

// Creates every data set, empty.
void CriarDataSets(TDataSets& ds);
// Empties every manifest data set (not Eventos).
void LimpaDados(TDataSets& ds);
// Fills the manifest data sets from one manifest.
void CarregaDados(TDataSets& ds, const document::TMDFe& m, const TDadosImpressao& p);
// Fills Eventos; true when one of the events is of the homologation environment.
bool CarregaDadosEventos(TDataSets& ds, const std::vector<TEventoDAMDFe>& eventos);

// Protocol text of the identification block.
std::string TextoProtocolo(const document::TMDFe& m, const std::string& protocoloMDFe);
// Weight in kilograms (tonnes are multiplied by 1000).
double PesoEmKg(const document::TMDFe& m);

}  // namespace nordel::report
