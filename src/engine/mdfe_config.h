/*
 * Extends the DF-e settings for MDF-e: the general group gains a layout version and the files
 * group gains manifest and event folders with helpers that build them. The configuration exposes
 * both derived groups through the base accessors.
 */
#pragma once
// The MDF-e engine's settings: the DF-e groups plus the layout version and
// the folders of manifests and events.
#include <string>

#include "engine/dfe_config.h"

namespace nordel::dfe {

class TGeralConfMDFe : public TGeralConf {
public:
    using TGeralConf::TGeralConf;
    document::TVersaoMDFe VersaoDF = document::TVersaoMDFe::ve300;
};

class TArquivosConfMDFe : public TArquivosConf {
public:
    using TArquivosConf::TArquivosConf;

    std::string PathMDFe;    // empty: PathSalvar
    std::string PathEvento;  // empty: PathSalvar
    // When true, the engine's GetPathMDFe uses the given issue date for date folders; otherwise
    // today.
    bool EmissaoPathMDFe = false;
    bool SalvarApenasMDFeProcessados = false;
    bool NormatizarMunicipios = false;
    std::string PathArquivoMunicipios;

    std::string GetPathMDFe(const std::string& CNPJ = "", const std::string& IE = "", const document::DateTime& data = {});
    // descricaoEvento: "Cancelamento", "Encerramento", "InclusaoCondutor"...
    std::string GetPathEvento(const std::string& descricaoEvento, const std::string& CNPJ = "",
                              const std::string& IE = "", const document::DateTime& data = {});
    // xNome becomes a subfolder of the download path when DownloadDFe.SepararPorNome is set.
    std::string GetPathDownload(const std::string& xNome = "", const std::string& CNPJ = "",
                                const std::string& IE = "", const document::DateTime& data = {});
    std::string GetPathDownloadEvento(const std::string& descricaoEvento, const std::string& xNome = "",
                                      const std::string& CNPJ = "", const std::string& IE = "",
                                      const document::DateTime& data = {});
};

class TConfiguracoesMDFe : public TConfiguracoes {
public:
    explicit TConfiguracoesMDFe(TNordelDFe* AOwner);

    TGeralConfMDFe Geral;
    TArquivosConfMDFe Arquivos;

    // Hand the MDF-e groups to code written against the base groups.
    TGeralConf& GeralBase() override { return Geral; }
    TArquivosConf& ArquivosBase() override { return Arquivos; }

    // Copies every setting of another configuration.
    void Assign(const TConfiguracoesMDFe& o);
};

}  // namespace nordel::dfe
