#pragma once
// MDF-e events: the request model held by the engine (TEventoMDFe), its
// eventoMDFe writer, and loading of saved procEventoMDFe files.
#include <string>
#include <vector>

#include "document/mdfe_model.h"
#include "document/xml_generator.h"

namespace nordel::events {

using document::DateTime;
using document::TTipoAmbiente;

enum class TTpEvento {
    teNaoMapeado,
    teCCe,
    teCancelamento,
    teEncerramento,
    teInclusaoCondutor,
    teInclusaoDFe,
    tePagamentoOperacao,
    teConfirmaServico,
    teAlteracaoPagamento,
    teEncerramentoFisco,
    teMDFeAutorizado,
    teMDFeAutorizado2,
    teMDFeCancelado,
    teMDFeCancelado2,
};

// "110111"... ; "" for a type without a code.
std::string TpEventoToStr(TTpEvento t);
// Code -> type; false (teNaoMapeado) when unknown.
bool StrToTpEvento(const std::string& codigo, TTpEvento& t);
// Text written in descEvento ("Encerramento"...), empty when none.
std::string DescEventoDoTipo(TTpEvento t);
// Text shown to the user ("ENCERRAMENTO"...), "Não Definido" when none.
std::string DescricaoTipoEvento(TTpEvento t);
// Subfolder of the event kind ("Cancelamento", "Encerramento", "InclusaoCondutor"...).
std::string PastaTipoEvento(TTpEvento t);

struct TinfDocEvento {
    int cMunDescarga = 0;
    std::string xMunDescarga, chNFe;
};

struct TinfViagens {
    int qtdViagens = 0, nroViagem = 0;
};

struct TDetEvento {
    std::string versaoEvento;
    std::string descEvento;
    std::string nProt;
    DateTime dtEnc;
    int cUF = 0;
    int cMun = 0;
    std::string xJust;
    std::string xNome, CPF;
    int cMunCarrega = 0;
    std::string xMunCarrega;
    std::vector<TinfDocEvento> infDoc;
    TinfViagens infViagens;
    std::vector<document::TinfPagCollectionItem> infPag;
};

class TInfEvento {
public:
    std::string Id;
    TTipoAmbiente tpAmb = TTipoAmbiente::taHomologacao;
    std::string CNPJCPF;
    std::string chMDFe;
    DateTime dhEvento;
    TTpEvento tpEvento = TTpEvento::teNaoMapeado;
    int nSeqEvento = 0;
    std::string versaoEvento;
    TDetEvento detEvento;

    // 0 means: the state code of the key (its first two digits).
    int cOrgao() const;
    void SetcOrgao(int v) { FcOrgao = v; }
    std::string TipoEvento() const { return TpEventoToStr(tpEvento); }
    std::string DescEvento() const { return DescEventoDoTipo(tpEvento); }

private:
    int FcOrgao = 0;
};

// One answer to an event (retEventoMDFe/infEvento).
struct TRetInfEvento {
    std::string Id;
    TTipoAmbiente tpAmb = TTipoAmbiente::taHomologacao;
    std::string verAplic;
    int cOrgao = 0;
    int cStat = 0;
    std::string xMotivo;
    std::string chMDFe;
    TTpEvento tpEvento = TTpEvento::teNaoMapeado;
    std::string xEvento;
    int nSeqEvento = 0;
    std::string CNPJDest, emailDest;
    DateTime dhRegEvento;
    std::string nProt;
    std::string XML;
    std::string NomeArquivo;
};

struct TInfEventoCollectionItem {
    TInfEvento InfEvento;
    TRetInfEvento RetInfEvento;
    document::TSignature signature;
};

struct TOpcoesEvento {
    bool RetirarAcentos = true;
    bool RetirarEspacos = true;
    bool IdentarXML = false;
    std::string FormatoAlerta = "TAG:%TAGNIVEL% ID:%ID%/%TAG%(%DESCRICAO%) - %MSG%.";
};

class TEventoMDFe {
public:
    document::TGerador Gerador;
    int idLote = 0;
    std::vector<TInfEventoCollectionItem> Evento;
    std::string Versao = "3.00";
    TOpcoesEvento Opcoes;

    // Writes the eventoMDFe of item 0 into Gerador; true with no alert.
    bool GerarXML();
    // Appends one item read from a saved procEventoMDFe (file or text).
    bool LerXML(const std::string& CaminhoArquivo);
    bool LerXMLFromString(const std::string& XML);
};

// The processed event: the sent eventoMDFe's infEvento and signature parts
// plus the answer's infEvento, in the layout's procEventoMDFe. Empty when a
// part is missing from the texts.
std::string MontarProcEventoMDFe(const std::string& eventoAssinado, const std::string& infEventoRetorno,
                                 const std::string& versao);

// The whole element `tag` (start to end tag) of a text, from position `desde`;
// empty when absent. Matches "<tag>" and "<tag " only.
std::string ElementoXML(const std::string& texto, const std::string& tag, size_t desde = 0);

}  // namespace nordel::events
