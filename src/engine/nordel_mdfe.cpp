/*
 * Implements the MDF-e engine: it owns the configuration and the manifest list, derives generation
 * options and save rules from the settings, locates schema files by version and passes signing,
 * validation and hashing to its security facade.
 */
#include "engine/nordel_mdfe.h"

#include <cstdio>
#include <filesystem>

#include "platform/errors.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace nordel::dfe {

namespace fs = std::filesystem;

// Looks for "<stem>_v<version>.xsd", ignoring case; a version written with exactly two decimals
// wins at once, otherwise the highest parsable version not above the request, so asking 3.10 with
// v3.00 and v4.00 present gives v3.00. Empty when the folder is missing or nothing fits.
std::string ArquivoSchema(const std::string& pasta, const std::string& stem, double versao) {
    std::error_code ec;
    if (pasta.empty() || !fs::is_directory(pasta, ec)) return {};
    char desejada[32];
    std::snprintf(desejada, sizeof desejada, "%.2f", versao);
    const std::string prefixo = platform::upperAscii(stem + "_v");
    std::string melhor;
    double melhorVersao = -1;
    for (const auto& e : fs::directory_iterator(pasta, ec)) {
        std::string nome = e.path().filename().string();
        std::string up = platform::upperAscii(nome);
        // Longer than prefix plus ".XSD" guarantees a non-empty version part.
        if (up.size() <= prefixo.size() + 4 || up.compare(0, prefixo.size(), prefixo) != 0 ||
            up.compare(up.size() - 4, 4, ".XSD") != 0)
            continue;
        std::string v = nome.substr(prefixo.size(), nome.size() - prefixo.size() - 4);
        if (v == desejada) return e.path().string();
        char* fim = nullptr;
        double n = std::strtod(v.c_str(), &fim);
        // A version part with trailing text, such as "3.00a", is skipped.
        if (fim == v.c_str() || *fim != '\0') continue;
        // The small margin keeps a parsed value equal to the request from being lost to rounding.
        if (n <= versao + 1e-9 && n > melhorVersao) {
            melhorVersao = n;
            melhor = e.path().string();
        }
    }
    return melhor;
}

TNordelMDFe::TNordelMDFe() : Configuracoes(this), Manifestos(this) {}

// Manifests are cleared here, while the rest of the engine still exists.
TNordelMDFe::~TNordelMDFe() { Manifestos.Clear(); }

document::TOpcoesGeracaoMDFe TNordelMDFe::OpcoesGeracao() const {
    document::TOpcoesGeracaoMDFe o;
    o.FormatoAlerta = Configuracoes.Geral.FormatoAlerta();
    o.RetirarAcentos = Configuracoes.Geral.RetirarAcentos;
    o.RetirarEspacos = Configuracoes.Geral.RetirarEspacos;
    o.IdentarXML = Configuracoes.Geral.IdentarXML;
    o.QuebradeLinha = Configuracoes.WebServices.QuebradeLinha;
    o.NormatizarMunicipios = Configuracoes.Arquivos.NormatizarMunicipios;
    o.PathArquivoMunicipios = Configuracoes.Arquivos.PathArquivoMunicipios;
    o.TimeZone.assign(Configuracoes.WebServices.TimeZoneConf);
    o.IdCSRT = Configuracoes.RespTec.IdCSRT;
    o.CSRT = Configuracoes.RespTec.CSRT;
    return o;
}

bool TNordelMDFe::SalvarManifestoAssinado() const {
    return Configuracoes.Arquivos.Salvar && !Configuracoes.Arquivos.SalvarApenasMDFeProcessados;
}

std::string TNordelMDFe::ArquivoSchemaMDFe(double versao) const {
    // Zero or negative means version 3.0.
    return ArquivoSchema(Configuracoes.Arquivos.PathSchemas(), "MDFe", versao <= 0 ? 3.0 : versao);
}

std::string TNordelMDFe::GetPathMDFe(const std::string& CNPJ, const std::string& IE, const document::DateTime& data) {
    // The issue date only when the settings say so; else today.
    return Configuracoes.Arquivos.GetPathMDFe(CNPJ, IE,
                                              Configuracoes.Arquivos.EmissaoPathMDFe ? data : document::DateTime{});
}

std::string TNordelMDFe::AssinarXML(const std::string& xml, const std::string& docElement,
                                    const std::string& infElement) {
    return SSL.Assinar(xml, docElement, infElement);
}

bool TNordelMDFe::ValidarXML(const std::string& xml, const std::string& arqSchema, std::string& msgErro) {
    return SSL.Validar(xml, arqSchema, msgErro);
}

std::string TNordelMDFe::AssinaturaRSASHA1(const std::string& texto) {
    return SSL.CalcHash(texto, dgstSHA1, outBase64, true);
}

std::string TNordelMDFe::URLQRCode(const std::string& UF, document::TTipoAmbiente ambiente) {
    // An installed source overrides the built-in QR-code URL.
    if (FonteURLQRCode) return FonteURLQRCode(UF, ambiente);
    return kURLQRCodeMDFe;
}

bool TNordelMDFe::GravarArquivo(const std::string& caminho, const std::string& texto) {
    return platform::writeFileAtomic(caminho, texto);
}

void TNordelMDFe::ImprimirDAMDFE(document::Manifesto& m, bool pdf) {
    // Throws when no DAMDFE component is attached; pdf picks the PDF output.
    if (!DAMDFE) throw ENordelDFeException("Componente DAMDFE não associado.");
    if (pdf) DAMDFE->ImprimirDAMDFEPDF(m);
    else DAMDFE->ImprimirDAMDFE(m);
}

}  // namespace nordel::dfe
