#pragma once
// Temp folders, external commands and schema validation for the document tests.
#include <string>

namespace nordel::document::teste {

// A fresh folder under the system temp dir, removed by the destructor.
class PastaTemporaria {
public:
    PastaTemporaria();
    ~PastaTemporaria();
    PastaTemporaria(const PastaTemporaria&) = delete;
    PastaTemporaria& operator=(const PastaTemporaria&) = delete;
    const std::string& caminho() const { return caminho_; }
    std::string arquivo(const std::string& nome) const { return caminho_ + "/" + nome; }

private:
    std::string caminho_;
};

struct ResultadoComando {
    int codigo = -1;
    std::string saida;  // stdout and stderr together
};
ResultadoComando executar(const std::string& comando);

std::string lerArquivo(const std::string& caminho);
void gravarArquivo(const std::string& caminho, const std::string& conteudo);

// Folder of the official schemas (NORDEL_SCHEMAS), or empty.
std::string pastaSchemas();
// Validates an XML text against a schema file; empty result means valid,
// otherwise the validator's messages.
std::string validarXsd(const std::string& xml, const std::string& arquivoXsd);

}  // namespace nordel::document::teste
