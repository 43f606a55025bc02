// Signing an MDF-e-shaped manifest with 1,000 NF-e keys and a 2048-bit key:
//   AssinarManifesto  - TDFeSSL::Assinar, the whole road (parse, C14N, digest, RSA, output text)
//   PartesNuas        - the bare parts: parse + inclusive C14N, SHA-1, one RSA signature
//   Xmlsec            - libxmlsec1 signing the same document from a template (parse, sign, output text)
//   Comparacao        - the three in turn in every iteration (thread CPU time, so a
//                       busy machine weighs on all alike); the summary's ratios come
//                       from it: at most 1.3x the bare parts, no slower than libxmlsec1.
#include <benchmark/benchmark.h>
#include <libxml/c14n.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <xmlsec/crypto.h>
#include <xmlsec/xmldsig.h>
#include <xmlsec/xmlsec.h>
#include <xmlsec/xmltree.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>
#include <string>

#include "dfe/dfe_encoding.h"
#include "dfe/dfe_ssl.h"
#include "dfe/test_certificates.h"

using namespace nordel::dfe;

namespace {

// The manifest's access key; "MDFe" plus this key is both infMDFe's Id and the reference of the
// signature template.
const char* cChave = "35240311222333000181580010000000011123456780";

// Each NFe key is the 25-character prefix, a nine-digit number, "1" and another nine-digit number,
// exactly 44 characters for any documentos up to 999999999. qNFe repeats the count.
std::string manifesto(int documentos) {
    std::string x = std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?><MDFe xmlns=\"http://www.portalfiscal.inf.br/mdfe\">"
                                "<infMDFe versao=\"3.00\" Id=\"MDFe") +
                    cChave +
                    "\"><ide><cUF>35</cUF><tpAmb>2</tpAmb><tpEmit>2</tpEmit><mod>58</mod><serie>1</serie><nMDF>1</nMDF>"
                    "<cMDF>12345678</cMDF><cDV>0</cDV><modal>1</modal><dhEmi>2024-03-01T10:00:00-03:00</dhEmi><tpEmis>1"
                    "</tpEmis><procEmi>0</procEmi><verProc>Nordel 3.0</verProc><UFIni>SP</UFIni><UFFim>RJ</UFFim>"
                    "<infMunCarrega><cMunCarrega>3550308</cMunCarrega><xMunCarrega>SAO PAULO</xMunCarrega></infMunCarrega>"
                    "</ide><emit><CNPJ>11222333000181</CNPJ><IE>111222333444</IE><xNome>EMPRESA TESTE LTDA</xNome>"
                    "<enderEmit><xLgr>RUA DAS FLORES</xLgr><nro>100</nro><xBairro>CENTRO</xBairro><cMun>3550308</cMun>"
                    "<xMun>SAO PAULO</xMun><UF>SP</UF></enderEmit></emit><infModal versaoModal=\"3.00\"><rodo><veicTracao>"
                    "<placa>ABC1234</placa><tara>10000</tara><tpRod>01</tpRod><tpCar>02</tpCar><UF>SP</UF></veicTracao>"
                    "</rodo></infModal><infDoc><infMunDescarga><cMunDescarga>3304557</cMunDescarga><xMunDescarga>RIO DE "
                    "JANEIRO</xMunDescarga>";
    for (int i = 0; i < documentos; ++i) {
        char chave[64];
        std::snprintf(chave, sizeof chave, "3524031122233300018155001%09d1%09d", i + 1, 12345678 + i);
        x += "<infNFe><chNFe>";
        x.append(chave, 44);
        x += "</chNFe></infNFe>";
    }
    x += "</infMunDescarga></infDoc><tot><qNFe>" + std::to_string(documentos) +
         "</qNFe><vCarga>1000.00</vCarga><cUnid>01</cUnid><qCarga>100.0000</qCarga></tot></infMDFe></MDFe>";
    return x;
}

// Test certificates, the document, the configured signer and both key forms, built once by get()
// and shared by the four benchmarks; main builds it before any run.
struct Ambiente {
    teste::TCertificadoTeste ca, cert;
    std::string xml;
    std::string modeloXmlsec;  // the document with an empty signature template
    TDFeSSL ssl;
    EVP_PKEY* chave = nullptr;
    xmlSecKeyPtr chaveXmlsec = nullptr;

    Ambiente() {
        // A 2048-bit test CA, then a 2048-bit certificate issued by it with the CNPJ in its name.
        ca = teste::CriarCATeste("AC BENCH RFB v5", 2048);
        teste::TOpcoesCertificado op;
        op.CNPJNoNome = "11222333000181";
        op.Bits = 2048;
        cert = teste::CriarCertificadoTeste(ca, op);
        xml = manifesto(1000);
        modeloXmlsec = xml;
        // The signature template goes just before the last </MDFe>, so libxmlsec1 signs the same
        // content that Assinar receives.
        modeloXmlsec.insert(modeloXmlsec.rfind("</MDFe>"),
                            GerarTemplateAssinatura(std::string("MDFe") + cChave, true, "", dgstSHA1));
        // The signer uses OpenSSL for cryptography and libxml2 for the XML, with the test
        // certificate loaded from its PFX and password.
        ssl.SetSSLCryptLib(cryOpenSSL);
        ssl.SetSSLXmlSignLib(xsLibXml2);
        ssl.SetDadosPFX(cert.PFX);
        ssl.SetSenha(cert.SenhaPFX);
        ssl.CarregarCertificado();

        // The private key in OpenSSL form, used for the RSA step of the bare parts.
        BIO* b = BIO_new_mem_buf(cert.ChavePEM.data(), static_cast<int>(cert.ChavePEM.size()));
        chave = PEM_read_bio_PrivateKey(b, nullptr, nullptr, nullptr);
        BIO_free(b);

        // libxmlsec1 is initialised before its crypto layer. The same PEM key is then loaded, with
        // its certificate attached.
        xmlSecInit();
        xmlSecCryptoAppInit(nullptr);
        xmlSecCryptoInit();
        chaveXmlsec = xmlSecCryptoAppKeyLoadMemory(reinterpret_cast<const xmlSecByte*>(cert.ChavePEM.data()),
                                                   cert.ChavePEM.size(), xmlSecKeyDataFormatPem, nullptr, nullptr, nullptr);
        xmlSecCryptoAppKeyCertLoadMemory(chaveXmlsec, reinterpret_cast<const xmlSecByte*>(cert.CertificadoPEM.data()),
                                         cert.CertificadoPEM.size(), xmlSecKeyDataFormatPem);
    }
    static Ambiente& get() {
        static Ambiente a;
        return a;
    }
};

void umaAssinatura(Ambiente& a) {
    // The whole signing of infMDFe inside MDFe; DoNotOptimize keeps the result from being
    // discarded.
    std::string r = a.ssl.Assinar(a.xml, "MDFe", "infMDFe");
    benchmark::DoNotOptimize(r.data());
}

// Parses the document, runs inclusive C14N 1.0 over the whole of it and takes its SHA-1. It then
// signs with RSA-SHA1 a SignedInfo-shaped text holding the Base64 digest and 500 filler
// characters. This is the minimum work one signature needs, with no reference lookup or output
// text.
void partesNuas(Ambiente& a) {
    {
        xmlDocPtr doc = xmlReadMemory(a.xml.data(), static_cast<int>(a.xml.size()), nullptr, nullptr, 0);
        xmlChar* c14n = nullptr;
        int n = xmlC14NDocDumpMemory(doc, nullptr, XML_C14N_1_0, nullptr, 0, &c14n);
        unsigned char md[EVP_MAX_MD_SIZE];
        unsigned int mdLen = 0;
        EVP_Digest(c14n, static_cast<size_t>(n), md, &mdLen, EVP_sha1(), nullptr);
        std::string signedInfo = "<SignedInfo xmlns=\"http://www.w3.org/2000/09/xmldsig#\">" +
                                 Base64Encode(std::string_view(reinterpret_cast<char*>(md), mdLen)) +
                                 std::string(500, 'x') + "</SignedInfo>";
        EVP_MD_CTX* ctx = EVP_MD_CTX_new();
        // 512 bytes is more than the 256 a 2048-bit RSA signature takes.
        unsigned char assinatura[512];
        size_t len = sizeof assinatura;
        EVP_DigestSignInit(ctx, nullptr, EVP_sha1(), nullptr, a.chave);
        EVP_DigestSign(ctx, assinatura, &len, reinterpret_cast<const unsigned char*>(signedInfo.data()), signedInfo.size());
        EVP_MD_CTX_free(ctx);
        benchmark::DoNotOptimize(assinatura);
        xmlFree(c14n);
        xmlFreeDoc(doc);
    }
}

// Parses the templated document and signs it, then writes the result out as text, so the output
// step is timed just as in Assinar. It returns false when the signing fails.
bool xmlsecAssinar(Ambiente& a) {
    bool ok = true;
    {
        xmlDocPtr doc = xmlReadMemory(a.modeloXmlsec.data(), static_cast<int>(a.modeloXmlsec.size()), nullptr, nullptr, 0);
        xmlNodePtr raiz = xmlDocGetRootElement(doc);
        xmlNodePtr inf = xmlSecFindNode(raiz, BAD_CAST "infMDFe", BAD_CAST "http://www.portalfiscal.inf.br/mdfe");
        xmlAttrPtr id = xmlHasProp(inf, BAD_CAST "Id");
        xmlChar* valor = xmlNodeListGetString(doc, id->children, 1);
        // Registers Id as an ID attribute, since a document parsed without a DTD does not know it
        // as one; libxmlsec1 needs this to find the "#MDFe…" reference.
        xmlAddID(nullptr, doc, valor, id);
        xmlFree(valor);
        xmlNodePtr sig = xmlSecFindNode(raiz, xmlSecNodeSignature, xmlSecDSigNs);
        xmlSecDSigCtxPtr ctx = xmlSecDSigCtxCreate(nullptr);
        // The context destroys its signKey, so each signing gets a copy and the shared key
        // survives.
        ctx->signKey = xmlSecKeyDuplicate(a.chaveXmlsec);
        if (xmlSecDSigCtxSign(ctx, sig) < 0) ok = false;
        xmlChar* saida = nullptr;
        int n = 0;
        xmlDocDumpMemory(doc, &saida, &n);
        benchmark::DoNotOptimize(saida);
        xmlFree(saida);
        xmlSecDSigCtxDestroy(ctx);
        xmlFreeDoc(doc);
    }
    return ok;
}

void AssinarManifesto(benchmark::State& st) {
    auto& a = Ambiente::get();
    for (auto _ : st) umaAssinatura(a);
    // Bytes processed count the unsigned document once per iteration.
    st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * static_cast<int64_t>(a.xml.size()));
}

void PartesNuas(benchmark::State& st) {
    auto& a = Ambiente::get();
    for (auto _ : st) partesNuas(a);
}

void Xmlsec(benchmark::State& st) {
    auto& a = Ambiente::get();
    for (auto _ : st)
        if (!xmlsecAssinar(a)) st.SkipWithError("xmlsec falhou");
}

// Thread CPU time, as in the comparison's rule that a busy machine weighs on all three alike.
double cpuAgora() {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// The upper middle element for even sizes; 0 when empty.
double mediana(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The three side by side in every iteration, so that a busy machine weighs on
// all of them alike; the ratios are the medians of the per-iteration ratios,
// which a burst of load on one of them does not move.
double gRazaoPartes = 0, gRazaoXmlsec = 0;
// Times the three jobs in each iteration, stores the medians of assinar/partes and assinar/xmlsec
// in the globals, and reports each job's mean CPU in milliseconds.
void Comparacao(benchmark::State& st) {
    auto& a = Ambiente::get();
    double tAssinar = 0, tPartes = 0, tXmlsec = 0;
    std::vector<double> rPartes, rXmlsec;
    int volta = 0;
    for (auto _ : st) {
        // The order turns every iteration, so none of them always runs on caches
        // the previous one left.
        double d[3] = {0, 0, 0};
        for (int k = 0; k < 3; ++k) {
            // volta 0 runs jobs 0,1,2; volta 1 runs 1,2,0; volta 2 runs 2,0,1. d is indexed by
            // job, so each job keeps its slot whatever the order.
            int qual = (volta + k) % 3;
            double ini = cpuAgora();
            if (qual == 0)
                umaAssinatura(a);
            else if (qual == 1)
                partesNuas(a);
            else
                xmlsecAssinar(a);
            d[qual] = cpuAgora() - ini;
        }
        ++volta;
        // Running totals whose differences give back d[0], d[1] and d[2]; e.g. d = {3, 2.5, 4} ms
        // gives ratios 3/2.5 = 1.2 and 3/4 = 0.75.
        double t0 = 0, t1 = d[0], t2 = d[0] + d[1], t3 = d[0] + d[1] + d[2];
        tAssinar += t1 - t0;
        tPartes += t2 - t1;
        tXmlsec += t3 - t2;
        rPartes.push_back((t1 - t0) / (t2 - t1));
        rXmlsec.push_back((t1 - t0) / (t3 - t2));
    }
    gRazaoPartes = mediana(rPartes);
    gRazaoXmlsec = mediana(rXmlsec);
    st.counters["assinar_ms"] = tAssinar * 1000 / static_cast<double>(st.iterations());
    st.counters["partes_ms"] = tPartes * 1000 / static_cast<double>(st.iterations());
    st.counters["xmlsec_ms"] = tXmlsec * 1000 / static_cast<double>(st.iterations());
}

BENCHMARK(AssinarManifesto)->Unit(benchmark::kMillisecond);
BENCHMARK(PartesNuas)->Unit(benchmark::kMillisecond);
BENCHMARK(Xmlsec)->Unit(benchmark::kMillisecond);
BENCHMARK(Comparacao)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // Builds the certificates and keys before any benchmark, so that work lands in no timing.
    Ambiente::get();
    benchmark::RunSpecifiedBenchmarks();
    // The summary appears only when Comparacao has run; the limits are 1.30 against the bare parts
    // and 1.00 against libxmlsec1, and the exit status stays 0 in every case.
    if (gRazaoPartes > 0) {
        std::printf("\nAssinatura / partes nuas (C14N + digest + RSA): %.2fx (limite 1.30x) %s\n", gRazaoPartes,
                    gRazaoPartes <= 1.30 ? "OK" : "ACIMA DO LIMITE");
        std::printf("Assinatura / libxmlsec1:                          %.2fx (limite 1.00x) %s\n", gRazaoXmlsec,
                    gRazaoXmlsec <= 1.00 ? "OK" : "ACIMA DO LIMITE");
    }
    benchmark::Shutdown();
    return 0;
}
