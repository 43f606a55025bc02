#pragma once
// The MDF-e engine: configuration, security facade, manifest collection and
// the slots of the event request, the web services and the DAMDFE component.
#include <functional>
#include <memory>
#include <string>

#include "engine/mdfe_config.h"
#include "document/manifest_collection.h"

namespace nordel::dfe {

// The DAMDFE component the engine prints through (the report module
// implements it; the main window owns it).
class TDAMDFEClass {
public:
    virtual ~TDAMDFEClass() = default;
    virtual void ImprimirDAMDFE(document::Manifesto& m) = 0;
    virtual void ImprimirDAMDFEPDF(document::Manifesto& m) = 0;
};

// Public address of the MDF-e QR code (the same for every state).
inline constexpr const char* kURLQRCodeMDFe = "https://dfe-portal.svrs.rs.gov.br/mdfe/qrCode";

class TNordelMDFe : public TNordelDFe, public document::TMotorManifestos {
public:
    TNordelMDFe();
    ~TNordelMDFe() override;
    TNordelMDFe(const TNordelMDFe&) = delete;
    TNordelMDFe& operator=(const TNordelMDFe&) = delete;

    std::string GetNomeModeloDFe() const override { return "MDFe"; }

    TConfiguracoesMDFe Configuracoes;
    document::TManifestos Manifestos;

    // The DAMDFE component (not owned); null: printing raises.
    TDAMDFEClass* DAMDFE = nullptr;
    // Slots filled by the event and web-service modules: the event request
    // and the service objects live with their own types, owned here.
    std::shared_ptr<void> EventoMDFe;
    std::shared_ptr<void> WebServices;
    // "URL-QRCode" of the services table; the web-service module replaces
    // it with its table lookup. Default: the public address above.
    std::function<std::string(const std::string& UF, document::TTipoAmbiente)> FonteURLQRCode;

    // TMotorManifestos
    document::TVersaoMDFe VersaoDF() const override { return Configuracoes.Geral.VersaoDF; }
    document::TTipoAmbiente Ambiente() const override { return Configuracoes.WebServices.Ambiente; }
    document::TTipoEmissao FormaEmissao() const override { return Configuracoes.Geral.FormaEmissao; }
    document::TOpcoesGeracaoMDFe OpcoesGeracao() const override;
    bool ExibirErroSchema() const override { return Configuracoes.Geral.ExibirErroSchema; }
    bool SalvarManifestoAssinado() const override;
    std::string PathSchemas() const override { return Configuracoes.Arquivos.PathSchemas(); }
    std::string ArquivoSchemaMDFe(double versao) const override;
    std::string GetPathMDFe(const std::string& CNPJ, const std::string& IE, const document::DateTime& data) override;
    void ValidarCNPJCertificado(const std::string& CNPJ) override { SSL.ValidarCNPJCertificado(CNPJ); }
    std::string AssinarXML(const std::string& xml, const std::string& docElement,
                           const std::string& infElement) override;
    bool ValidarXML(const std::string& xml, const std::string& arqSchema, std::string& msgErro) override;
    std::string AssinaturaRSASHA1(const std::string& texto) override;
    std::string URLQRCode(const std::string& UF, document::TTipoAmbiente ambiente) override;
    bool GravarArquivo(const std::string& caminho, const std::string& texto) override;
    void ImprimirDAMDFE(document::Manifesto& m, bool pdf) override;
};

// Schema file of a layout in a folder: stem + "_v" + version "0.00" + ".xsd",
// found without regard to case; when missing, the same stem with the highest
// version not above the one asked for. Empty when none.
std::string ArquivoSchema(const std::string& pasta, const std::string& stem, double versao);

}  // namespace nordel::dfe
