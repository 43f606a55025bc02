/*
 * Shared helpers for the DFe tests: temporary folders, file and shell helpers, sample MDF-e and
 * event XML, and test certificates built on demand. Certificados::instancia makes the test CA and
 * the company certificate on first use. It keeps them, with their PEM and PFX files, until the
 * process ends. configurar then sets a TDFeSSL to the OpenSSL back end and gives it the company
 * PFX or another test certificate.
 */
#pragma once
#include <gtest/gtest.h>
#include <stdlib.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "dfe/dfe_ssl.h"
#include "dfe/test_certificates.h"
#include "test_shell.h"

namespace dfe_teste {

namespace fs = std::filesystem;
using namespace nordel::dfe;
using namespace nordel::dfe::teste;

// A unique folder per test process, removed at the end.
class PastaTemp {
public:
    PastaTemp() {
        // mkdtemp replaces the trailing XXXXXX in place and creates the folder. On failure it
        // returns null, and caminho keeps the unreplaced template.
        std::string modelo = (fs::temp_directory_path() / "nordel_dfe_XXXXXX").string();
        char* p = mkdtemp(modelo.data());
        caminho = p ? p : modelo;
    }
    ~PastaTemp() {
        // The error_code overload stops a failed removal from throwing out of the destructor.
        std::error_code ec;
        fs::remove_all(caminho, ec);
    }
    // This only builds a path inside the folder. Nothing is created until a file is written there.
    std::string arquivo(const std::string& nome) const { return (fs::path(caminho) / nome).string(); }
    std::string caminho;
};

inline std::string lerArquivo(const std::string& caminho) {
    // Binary mode keeps PFX bytes unchanged. A missing file reads as an empty string.
    std::ifstream f(caminho, std::ios::binary);
    std::ostringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

inline void gravar(const std::string& caminho, const std::string& conteudo) { GravarArquivoTeste(caminho, conteudo); }

struct ResultadoComando {
    int codigo = -1;
    std::string saida;
};

// The message CarregarCertificado raises, or "sem erro".
inline std::string erroAoCarregar(nordel::dfe::TDFeSSL& ssl) {
    try {
        ssl.CarregarCertificado();
    } catch (const nordel::ENordelDFeException& e) {
        return e.what();
    }
    return "sem erro";
}

// Runs a shell command line, standard error joined to the output.
inline ResultadoComando executar(const std::string& comando) {
    auto r = nordel::shelltest::shell(comando);
    return {r.rc, r.out};
}

inline std::string schemas() {
    // NORDEL_SCHEMAS overrides the schema folder. When it is unset, the fixed default path is
    // used.
    const char* s = std::getenv("NORDEL_SCHEMAS");
    return s ? s : "/work/shared/schemas";
}
inline std::string schemaMDFe() { return schemas() + "/PL_MDFe_300a/mdfe_v3.00.xsd"; }
inline std::string schemaEvento() { return schemas() + "/PL_MDFe_300a/eventoMDFe_v3.00.xsd"; }

inline const char* cCNPJ = "11222333000181";
// The access key contains cCNPJ, so the manifest, its Id and the event all refer to the same
// issuer.
inline const char* cChave = "35240311222333000181580010000000011123456780";

// A small MDF-e (road modal, one NF-e) that the official schema accepts once signed.
inline std::string amostraMDFe(const std::string& declaracao = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>",
                               const std::string& extraInfAdic = "") {
    // declaracao lets a caller drop or change the XML declaration. extraInfAdic is inserted just
    // before </infMDFe>, inside the signed element, whose Id is "MDFe" followed by cChave.
    return declaracao +
           "<MDFe xmlns=\"http://www.portalfiscal.inf.br/mdfe\"><infMDFe versao=\"3.00\" Id=\"MDFe" + cChave +
           "\"><ide><cUF>35</cUF><tpAmb>2</tpAmb><tpEmit>2</tpEmit><mod>58</mod><serie>1</serie><nMDF>1</nMDF>"
           "<cMDF>12345678</cMDF><cDV>0</cDV><modal>1</modal><dhEmi>2024-03-01T10:00:00-03:00</dhEmi><tpEmis>1</tpEmis>"
           "<procEmi>0</procEmi><verProc>Nordel 3.0</verProc><UFIni>SP</UFIni><UFFim>RJ</UFFim><infMunCarrega>"
           "<cMunCarrega>3550308</cMunCarrega><xMunCarrega>SAO PAULO</xMunCarrega></infMunCarrega></ide><emit><CNPJ>" +
           cCNPJ +
           "</CNPJ><IE>111222333444</IE><xNome>EMPRESA TESTE LTDA</xNome><enderEmit><xLgr>RUA DAS FLORES</xLgr>"
           "<nro>100</nro><xBairro>CENTRO</xBairro><cMun>3550308</cMun><xMun>SAO PAULO</xMun><UF>SP</UF></enderEmit>"
           "</emit><infModal versaoModal=\"3.00\"><rodo><veicTracao><placa>ABC1234</placa><tara>10000</tara><condutor>"
           "<xNome>JOSE DA SILVA</xNome><CPF>52998224725</CPF></condutor><tpRod>01</tpRod><tpCar>02</tpCar><UF>SP</UF>"
           "</veicTracao></rodo></infModal><infDoc><infMunDescarga><cMunDescarga>3304557</cMunDescarga><xMunDescarga>"
           "RIO DE JANEIRO</xMunDescarga><infNFe><chNFe>35240311222333000181550010000000011123456780</chNFe></infNFe>"
           "</infMunDescarga></infDoc><tot><qNFe>1</qNFe><vCarga>1000.00</vCarga><cUnid>01</cUnid><qCarga>100.0000"
           "</qCarga></tot>" +
           extraInfAdic + "</infMDFe></MDFe>";
}

// A closing event request for the manifest above.
inline std::string amostraEvento() {
    // The event repeats the manifest's key in its Id and in chMDFe, and cCNPJ as the issuer.
    return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?><eventoMDFe xmlns=\"http://www.portalfiscal.inf.br/mdfe\" "
                       "versao=\"3.00\"><infEvento Id=\"ID110112") +
           cChave + "01\"><cOrgao>35</cOrgao><tpAmb>2</tpAmb><CNPJ>" + cCNPJ + "</CNPJ><chMDFe>" + cChave +
           "</chMDFe><dhEvento>2024-03-02T10:00:00-03:00</dhEvento><tpEvento>110112</tpEvento><nSeqEvento>1</nSeqEvento>"
           "<detEvento versaoEvento=\"3.00\"><evEncMDFe><descEvento>Encerramento</descEvento><nProt>935240000000001</nProt>"
           "<dtEnc>2024-03-02</dtEnc><cUF>33</cUF><cMun>3304557</cMun></evEncMDFe></detEvento></infEvento></eventoMDFe>";
}

// Test CA and certificates, made once per test process and written to a folder.
struct Certificados {
    // Declared first, so it is built before the paths below and destroyed last, which removes the
    // written files when the process exits.
    PastaTemp pasta;
    TCertificadoTeste ca;
    TCertificadoTeste empresa;  // CNPJ in the CN after ":"
    std::string caPem, empresaPfx;

    static Certificados& instancia() {
        // A function-local static: it is built once on the first call, even when several threads
        // reach it, and destroyed at exit.
        static Certificados c;
        return c;
    }

private:
    Certificados() {
        // The CA has to exist first, because the company certificate is issued and signed by it.
        ca = CriarCATeste();
        TOpcoesCertificado op;
        op.CNPJNoNome = cCNPJ;
        empresa = CriarCertificadoTeste(ca, op);
        caPem = pasta.arquivo("ca.pem");
        empresaPfx = pasta.arquivo("empresa.pfx");
        gravar(caPem, ca.CertificadoPEM);
        gravar(empresaPfx, empresa.PFX);
    }
};

// A facade with the OpenSSL back end, the libxml2 signer and the company certificate.
inline void configurar(TDFeSSL& ssl, const TCertificadoTeste* cert = nullptr) {
    ssl.SetSSLCryptLib(cryOpenSSL);
    ssl.SetSSLXmlSignLib(xsLibXml2);
    // A null cert means the company certificate from the singleton.
    const TCertificadoTeste& c = cert ? *cert : Certificados::instancia().empresa;
    // SetDadosPFX replaces any file, URL or serial source, so the facade loads from these bytes.
    ssl.SetDadosPFX(c.PFX);
    ssl.SetSenha(c.SenhaPFX);
}

inline size_t contar(const std::string& texto, const std::string& trecho) {
    size_t n = 0;
    // The search resumes one character after each hit, so overlaps count: "aa" occurs twice in
    // "aaa".
    for (size_t p = texto.find(trecho); p != std::string::npos; p = texto.find(trecho, p + 1)) ++n;
    return n;
}

}  // namespace dfe_teste
