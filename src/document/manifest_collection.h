#pragma once
// The engine's manifest collection: manifests enter here (assembled from the
// suite's rows or loaded from files), are generated, signed, validated
// against the published schemas and saved under their access key.
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "document/mdfe_model.h"
#include "document/mdfe_reader.h"
#include "document/mdfe_writer.h"
#include "document/time_zone.h"
#include "document/xml_generator.h"

namespace nordel::document {

class Manifesto;
class TManifestos;

// Writer options the engine's configuration decides.
struct TOpcoesGeracaoMDFe {
    std::string FormatoAlerta = "TAG:%TAGNIVEL% ID:%ID%/%TAG%(%DESCRICAO%) - %MSG%.";
    bool RetirarAcentos = true;
    bool RetirarEspacos = true;
    bool IdentarXML = false;
    std::string QuebradeLinha = "|";
    bool NormatizarMunicipios = false;
    std::string PathArquivoMunicipios;
    TTimeZoneConf TimeZone;
    int IdCSRT = 0;
    std::string CSRT;
};

// What the collection asks of the engine that owns it (TNordelMDFe):
// configuration, the security facade and the DAMDFE component. Kept abstract
// so the document layer does not depend on the engine.
class TMotorManifestos {
public:
    virtual ~TMotorManifestos() = default;

    virtual TVersaoMDFe VersaoDF() const = 0;
    virtual TTipoAmbiente Ambiente() const = 0;
    virtual TTipoEmissao FormaEmissao() const = 0;
    virtual TOpcoesGeracaoMDFe OpcoesGeracao() const = 0;
    virtual bool ExibirErroSchema() const = 0;
    // Arquivos.Salvar and not SalvarApenasMDFeProcessados.
    virtual bool SalvarManifestoAssinado() const = 0;
    // Schema folder, with a trailing separator.
    virtual std::string PathSchemas() const = 0;
    // Schema of the MDFe element for a layout version ("" when not found).
    virtual std::string ArquivoSchemaMDFe(double versao) const = 0;
    // Folder of the manifests of an emitter (issue date or today); created.
    virtual std::string GetPathMDFe(const std::string& CNPJ, const std::string& IE, const DateTime& data) = 0;

    virtual void ValidarCNPJCertificado(const std::string& CNPJ) = 0;
    virtual std::string AssinarXML(const std::string& xml, const std::string& docElement,
                                   const std::string& infElement) = 0;
    virtual bool ValidarXML(const std::string& xml, const std::string& arqSchema, std::string& msgErro) = 0;
    // Base64 RSA-SHA1 signature of a text with the loaded certificate.
    virtual std::string AssinaturaRSASHA1(const std::string& texto) = 0;
    // "URL-QRCode" of the services table for a state and environment.
    virtual std::string URLQRCode(const std::string& UF, TTipoAmbiente ambiente) = 0;
    // Stores a text under a path, creating missing folders.
    virtual bool GravarArquivo(const std::string& caminho, const std::string& texto) = 0;
    // Prints one manifest through the DAMDFE component; raises
    // "Componente DAMDFE não associado." without one.
    virtual void ImprimirDAMDFE(Manifesto& m, bool pdf) = 0;
};

// "<?xml version="1.0" encoding="UTF-8"?>"
extern const char* const kDeclaracaoUTF8;
// The XML text form of the engine: UTF-8 with the UTF-8 declaration in front.
// A text that already declares UTF-8 in its first 50 characters is unchanged.
std::string FormaTextoXML(const std::string& texto);
// True when the text holds "<signature" in any letter case.
bool XMLAssinadoTexto(const std::string& texto);
// Named accented-letter entities ("&aacute;", "&ccedil;"...) as UTF-8.
std::string DecodificarEntidadesAcentos(const std::string& texto);

class Manifesto {
public:
    explicit Manifesto(TManifestos& colecao);
    Manifesto(const Manifesto&) = delete;
    Manifesto& operator=(const Manifesto&) = delete;
    // Copies document and texts of another item.
    void Assign(const Manifesto& outro);

    TMDFe& MDFe() { return *mdfe_; }
    const TMDFe& MDFe() const { return *mdfe_; }
    TMDFeW& Writer() { return *writer_; }
    TMDFeR& Reader() { return *reader_; }

    const std::string& XMLOriginal() const { return xmlOriginal_; }
    void SetXMLOriginal(const std::string& xml);
    const std::string& XML() const { return xmlOriginal_; }
    // Assigning the XML reads it into the document.
    void SetXML(const std::string& xml) { LerXML(xml); }
    // Signs first when there is no signed text yet.
    const std::string& XMLAssinado();
    std::string NomeArq;
    const std::string& Alertas() const { return alertas_; }
    const std::string& ErroValidacao() const { return erroValidacao_; }
    const std::string& ErroValidacaoCompleto() const { return erroValidacaoCompleto_; }

    std::string NumID() const;
    int cStat() const { return mdfe_->procMDFe.cStat; }
    const std::string& Msg() const { return mdfe_->procMDFe.xMotivo; }
    bool Confirmado() const;
    bool Processado() const;
    bool Cancelado() const;

    std::string GerarXML();
    void Assinar();
    void Validar();
    bool LerXML(const std::string& AXML);
    bool GravarXML(const std::string& NomeArquivo = "", const std::string& PathArquivo = "");
    bool GravarStream(std::ostream& AStream);
    std::string CalcularNomeArquivoCompleto(std::string NomeArquivo = "", std::string PathArquivo = "");
    void Imprimir();
    void ImprimirPDF();

    // The QR-code URL of this manifest.
    std::string GerarURLQRCode();

private:
    TMotorManifestos& motor();
    void falhaValidacao(const std::string& prefixo, const std::string& msgValidador);

    TManifestos* colecao_;
    std::unique_ptr<TMDFe> mdfe_;
    std::unique_ptr<TMDFeW> writer_;
    std::unique_ptr<TMDFeR> reader_;
    std::string xmlOriginal_, xmlAssinado_, alertas_, erroValidacao_, erroValidacaoCompleto_;
};

class TManifestos {
public:
    // The owner must be the engine: null raises "AOwner deve ser do tipo TNordelMDFe".
    explicit TManifestos(TMotorManifestos* AOwner);
    TManifestos(const TManifestos&) = delete;
    TManifestos& operator=(const TManifestos&) = delete;

    TMotorManifestos& Owner() const { return *owner_; }
    static constexpr const char* NamePath = "Manifesto";

    Manifesto& Add();
    size_t Count() const { return itens_.size(); }
    Manifesto& Items(size_t i) { return *itens_.at(i); }
    Manifesto& GetItem(size_t i) { return Items(i); }
    void SetItem(size_t i, const Manifesto& valor) { itens_.at(i)->Assign(valor); }
    void Clear() { itens_.clear(); }

    void Assinar();
    void Validar();
    void GerarMDFe();
    bool LoadFromFile(const std::string& CaminhoArquivo, bool AGerarMDFe = false);
    bool LoadFromStream(std::istream& AStream, bool AGerarMDFe = false);
    bool LoadFromString(const std::string& AXMLString, bool AGerarMDFe = false);
    bool GravarXML(const std::string& PathNomeArquivo = "");
    void Imprimir();
    void ImprimirPDF();

private:
    TMotorManifestos* owner_;
    std::vector<std::unique_ptr<Manifesto>> itens_;
};

// Joins a signed manifest and its authorisation protocol into mdfeProc.
// Inputs are the fields of the TProcMDFe given (paths or texts, Versao and
// the protocol's own fields); the result is in Gerador.ArquivoFormatoXML.
class TProcMDFeXML {
public:
    explicit TProcMDFeXML(TProcMDFe& proc) : proc_(&proc) {}
    TGerador Gerador;
    bool GerarXML();
    TProcMDFe& Proc() { return *proc_; }

private:
    std::string protocoloDosCampos() const;
    TProcMDFe* proc_;
};

}  // namespace nordel::document
