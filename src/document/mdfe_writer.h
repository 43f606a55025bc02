#pragma once
// Turns a TMDFe into the text of an MDF-e document (layout 3.00, or 1.00 for
// an old document), computing its access key and Id on the way.
#include <string>

#include "document/mdfe_model.h"
#include "document/xml_generator.h"

namespace nordel::document {

inline constexpr const char* kNamespaceMDFe = "http://www.portalfiscal.inf.br/mdfe";
inline constexpr const char* kNamespaceXMLDSig = "http://www.w3.org/2000/09/xmldsig#";

enum class TTagAssinatura { taSempre, taNunca, taSomenteSeAssinada, taSomenteParaNaoAssinada };

struct TMDFeWOpcoes {
    // The municipality file is not part of this system's data: the lookup is
    // not done even when the option is on.
    bool NormatizarMunicipios = false;
    TTagAssinatura GerarTagAssinatura = TTagAssinatura::taSomenteSeAssinada;
    std::string PathArquivoMunicipios;
    bool ValidarInscricoes() const { return false; }
    bool ValidarListaServicos() const { return false; }
};

// The Signature element built from stored values (enveloped, C14N 1.0, RSA-SHA1).
// Values come out unfiltered; an empty value is written with both tags and alerted.
void GerarXmlAssinatura(TGerador& gerador, const TSignature& assinatura);

// The protMDFe element of stored answer fields; `versaoAtributo` is the whole
// attribute (versao="3.00").
std::string GerarProtMDFe(const TProcMDFe& p, const std::string& versaoAtributo);

class TMDFeW {
public:
    explicit TMDFeW(TMDFe& mdfe);

    TGerador Gerador;
    TMDFeWOpcoes Opcoes;
    TVersaoMDFe VersaoDF = TVersaoMDFe::ve300;
    int IdCSRT = 0;
    std::string CSRT;

    // Writes the whole document into Gerador.ArquivoFormatoXML; true when no alert was raised.
    bool GerarXml();
    const std::string& ChaveAcesso() const { return chave_; }
    TMDFe& MDFe() { return *mdfe_; }

private:
    bool v3() const { return VersaoDF == TVersaoMDFe::ve300; }
    void campoDH(const char* id, const char* tag, const DateTime& d, bool obrigatorio, const char* desc);
    void ocorrencias(size_t count, size_t max, const char* id, const char* tag, const char* desc = "");
    void alertaUF(const std::string& uf, const char* id, const char* tag, const char* desc);

    void gerarIde();
    void gerarEmit();
    void gerarInfModal();
    void gerarRodo();
    void gerarInfPag(const TinfPagCollectionItem& pag);
    void gerarVeicTracao();
    void gerarVeicReboque(const TveicReboqueCollectionItem& r);
    void gerarProp(const Tprop& p, bool tracao);
    template <class V>
    void gerarVeiculo(const V& v, bool tracao);
    void gerarAereo();
    void gerarAquav();
    void gerarFerrov();
    void gerarInfDoc();
    void gerarUnidTransp(const std::vector<TinfUnidTranspCollectionItem>& itens);
    void gerarPeri(const std::vector<TPeriCollectionItem>& itens);
    void gerarChave(const char* id, const char* tag, const std::string& chave, const char* desc);
    void gerarSeg();
    void gerarProdPred();
    void gerarTot();
    void gerarLacres();
    void gerarAutXML();
    void gerarInfAdic();
    void gerarInfRespTec();
    void gerarProtocolo();

    TMDFe* mdfe_;
    std::string chave_;
};

}  // namespace nordel::document
