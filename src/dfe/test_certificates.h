#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace nordel::dfe::teste {

// A certificate made for tests, samples and demonstrations: PEM texts and the
// same certificate with its key as PKCS#12 bytes.
struct TCertificadoTeste {
    std::string CertificadoPEM;
    std::string ChavePEM;     // private key, PKCS#8 PEM without encryption
    std::string PFX;          // PKCS#12 (key + certificate + issuing CA) under SenhaPFX
    std::string SenhaPFX;
    std::string NumeroSerie;  // upper-case hexadecimal, as TDadosCertificado shows it
};

struct TOpcoesCertificado {
    std::string NomeComum = "EMPRESA TESTE LTDA";  // CN
    std::string CNPJNoNome;     // written after ":" in the CN when not empty
    std::string CNPJOtherName;  // ICP-Brasil otherName 2.16.76.1.3.3 when not empty
    std::string Organizacao = "ICP-Brasil";
    std::string UnidadeOrganizacional = "Certificado PJ A1";
    long InicioSegundos = -86400;           // not-before, from now
    long FimSegundos = 365L * 86400;        // not-after, from now
    // Not-after as a fixed instant "AAAAMMDDhhmmssZ" instead of FimSegundos; written
    // as X.509 requires (UTCTime up to 2049, GeneralizedTime from 2050).
    std::string FimFixo;
    int Bits = 2048;
    std::uint64_t NumeroSerie = 0;          // 0: random
    std::string SenhaPFX = "1234";
    // TLS server certificate for these DNS names / IP addresses (tests' HTTPS peers).
    std::vector<std::string> NomesDNS;
    std::vector<std::string> IPs;
};

// Self-signed test certifying authority (CA:TRUE, keyCertSign).
TCertificadoTeste CriarCATeste(const std::string& nomeComum = "AC NORDEL TESTE RFB v5", int bits = 2048,
                               const std::string& senhaPFX = "1234");
// Leaf certificate issued by the CA, for signing (and TLS client or server use).
TCertificadoTeste CriarCertificadoTeste(const TCertificadoTeste& ca, const TOpcoesCertificado& opcoes);

// Writes bytes to a file (created or replaced); false on failure.
bool GravarArquivoTeste(const std::string& caminho, const std::string& bytes);

}  // namespace nordel::dfe::teste
