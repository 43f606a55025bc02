#pragma once
// Fills a TMDFe from MDF-e text: plain, signed or processed (mdfeProc). Reading
// is tolerant: absent elements leave fields at their initial values and
// unknown codes give the first value of their enumeration. Only the Id and
// the versao of infMDFe are required.
#include <optional>

#include "document/mdfe_model.h"
#include "document/xml_reader.h"

namespace nordel::document {

class TMDFeR {
public:
    explicit TMDFeR(TMDFe& AOwner) : mdfe_(&AOwner) {}

    TLeitor Leitor;

    // Reads Leitor.Arquivo into the document. Throws ENordelMDFeException
    // "Não encontrei o atributo: Id" / "Não encontrei o atributo: versao".
    bool LerXml();
    TMDFe& MDFe() { return *mdfe_; }

private:
    void lerIde();
    void lerEmit();
    void lerInfModal();
    void lerRodo();
    void lerVeiculo(int nivel, std::string& UF, Tprop& prop);
    void lerAereo();
    void lerAquav();
    void lerFerrov();
    void lerInfDoc();
    void lerUnidTransp(int nivel, std::vector<TinfUnidTranspCollectionItem>& itens);
    void lerPeri(int nivel, std::vector<TPeriCollectionItem>& itens);
    void lerSeg();
    void lerProdPred();
    void lerTot();
    void lerLacres();
    void lerAutXML();
    void lerInfAdic();
    void lerInfRespTec();
    void lerAssinatura();
    void lerSupl();
    void lerProtocolo();
    // Selects the group already extracted at a level again.
    void grupo(int nivel) { Leitor.Grupo = Leitor.Nivel(nivel); }
    bool v3() const { return mdfe_->infMDFe.versao >= 3; }

    TMDFe* mdfe_;
    std::optional<int> fusoEmissao_;  // offset of dhEmi as written
};

}  // namespace nordel::document
