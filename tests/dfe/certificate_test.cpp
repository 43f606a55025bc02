/*
 * Tests the certificate facade TDFeSSL end to end, using certificates issued by the test CA. It
 * covers reading the CNPJ, company name, serial, thumbprint and expiry, the message for each kind
 * of failed load, how the PFX sources (data, file, URL, serial) replace one another, the scrambled
 * password, the folder store searched by serial, the CNPJ root check and far-off expiry dates.
 * Most tests call configurar first, which chooses the OpenSSL back end and the libxml2 signer and
 * hands over the PFX bytes and password. CarregarCertificado, or any Cert* accessor, then opens
 * the certificate. Where an outside program can confirm a result, the test compares with openssl,
 * date or xmlsec1.
 */
#include "dfe/dfe_encoding.h"
#include <openssl/evp.h>
#include <openssl/x509.h>

#include "dfe/dfe_openssl.h"
#include "dfe_test_support.h"

using namespace dfe_teste;

// The CNPJ comes from the CN after ":" or, failing that, from the ICP-Brasil
// otherName; an invalid number gives an empty CNPJ.
TEST(DadosCertificado, CNPJDoNomeOuDaExtensaoIcpBrasil) {
    // Each case issues a fresh certificate with the CNPJ in the CN, in the otherName extension, or
    // in both. esperado is what CertCNPJ must return, and razao is the CN text before ":", or the
    // whole CN when it has no ":".
    struct Caso {
        const char* nome;
        std::string noNome, naExtensao, esperado, razao;
    } casos[] = {
        {"CNPJ no CN", cCNPJ, "", cCNPJ, "EMPRESA TESTE LTDA"},
        {"CNPJ so na extensao", "", cCNPJ, cCNPJ, "EMPRESA TESTE LTDA"},
        {"CNPJ invalido no CN", "11222333000182", "", "", "EMPRESA TESTE LTDA"},
        {"CNPJ invalido na extensao", "", "11222333000182", "", "EMPRESA TESTE LTDA"},
        {"CPF no CN", "52998224725", "", "52998224725", "EMPRESA TESTE LTDA"},
        {"CN invalido, extensao valida", "11222333000182", "11444777000161", "11444777000161", "EMPRESA TESTE LTDA"},
    };
    // Every case is issued by the singleton's CA, the same CA the other tests trust.
    auto& ca = Certificados::instancia().ca;
    PastaTemp pasta;
    for (auto& c : casos) {
        TOpcoesCertificado op;
        op.CNPJNoNome = c.noNome;
        op.CNPJOtherName = c.naExtensao;
        // A 1024-bit key is enough because these certificates are only read and never used for
        // TLS.
        op.Bits = 1024;
        auto cert = CriarCertificadoTeste(ca, op);
        TDFeSSL ssl;
        // There is no explicit load: CertCNPJ below opens the certificate on demand from the bytes
        // configurar set.
        configurar(ssl, &cert);
        // The two "invalid" cases expect an empty string, so a number that fails its check digits
        // is dropped, not passed on. In the last case the bad CN number gives way to the valid one
        // in the extension.
        EXPECT_EQ(ssl.CertCNPJ(), c.esperado) << c.nome;
        EXPECT_EQ(ssl.CertRazaoSocial(), c.razao) << c.nome;
        // The serial is the one CriarCertificadoTeste recorded when it issued the certificate, in
        // the same text form.
        EXPECT_EQ(ssl.CertNumeroSerie(), cert.NumeroSerie) << c.nome;
    }
}

// Serial, thumbprint, names, expiry and DER checked against the openssl program.
TEST(DadosCertificado, CamposConferemComOpenssl) {
    auto& c = Certificados::instancia();
    PastaTemp pasta;
    std::string pem = pasta.arquivo("empresa.pem");
    // Only the PEM goes to disk, for the openssl program. The facade itself reads the PFX bytes
    // that configurar gives it.
    gravar(pem, c.empresa.CertificadoPEM);
    TDFeSSL ssl;
    configurar(ssl);
    ssl.CarregarCertificado();
    const TDadosCertificado& d = ssl.DadosCertificado();

    // openssl prints "SHA1 Fingerprint=" and colon-separated hex pairs, then a newline. Taking
    // what follows "=" and removing every ":" and "\n" leaves the plain hex string that ThumbPrint
    // must equal.
    auto fp = executar("openssl x509 -in " + pem + " -noout -fingerprint -sha1");
    std::string esperado = fp.saida.substr(fp.saida.find('=') + 1);
    std::erase(esperado, ':');
    std::erase(esperado, '\n');
    EXPECT_EQ(d.ThumbPrint, esperado);
    auto serie = executar("openssl x509 -in " + pem + " -noout -serial");
    // openssl prints the serial as hex after "serial=" with no separators, so NumeroSerie must
    // have exactly that form.
    EXPECT_EQ("serial=" + d.NumeroSerie + "\n", serie.saida);
    // base64 -w0 writes the whole DER on one line with no trailing newline, so DER64base is
    // compared as is.
    auto der = executar("openssl x509 -in " + pem + " -outform DER | base64 -w0");
    EXPECT_EQ(d.DER64base, der.saida);
    // date turns the printed notAfter into epoch seconds, the same scale that to_time_t gives from
    // DataVenc.
    auto fim = executar("date -d \"$(openssl x509 -in " + pem + " -noout -enddate | cut -d= -f2)\" +%s");
    EXPECT_EQ(std::chrono::system_clock::to_time_t(d.DataVenc), std::stol(fim.saida));

    // SubjectName lists the name parts from CN down to C, joined by ", ".
    EXPECT_EQ(d.SubjectName(), std::string("CN=EMPRESA TESTE LTDA:") + cCNPJ + ", OU=Certificado PJ A1, O=ICP-Brasil, C=BR");
    EXPECT_EQ(d.IssuerName(), "CN=AC NORDEL TESTE RFB v5, OU=Nordel Testes, O=ICP-Brasil, C=BR");
    EXPECT_EQ(d.Certificadora(), "AC NORDEL TESTE");
    // A certificate read from PKCS#12 bytes is reported as type A1.
    EXPECT_EQ(d.Tipo, tpcA1);
    EXPECT_TRUE(ssl.CertificadoLido());
}

TEST(DadosCertificado, DerivacoesDoNome) {
    TDadosCertificado d;
    // RazaoSocial and CNPJ split only the CN at ":". The ":" inside the OU is ignored, so a CN
    // without ":" is all name and the CNPJ is empty.
    d.SetSubjectName("CN=LOJA X SA, OU=a:b, O=ICP-Brasil");
    EXPECT_EQ(d.RazaoSocial(), "LOJA X SA");
    EXPECT_EQ(d.CNPJ(), "");
    d.SetSubjectName("CN=LOJA Y:11444777000161");
    EXPECT_EQ(d.RazaoSocial(), "LOJA Y");
    EXPECT_EQ(d.CNPJ(), "11444777000161");
    // Certificadora comes from the issuer CN. A CN that has no " RFB" part is kept whole.
    d.SetIssuerName("CN=AC SOLUTI Multipla v5, O=ICP-Brasil");
    EXPECT_EQ(d.Certificadora(), "AC SOLUTI Multipla v5");
    // The blanks around the CN value are trimmed and the text from " RFB" on is dropped, which
    // leaves only the first two words.
    d.SetIssuerName("CN= AC VALID RFB v5 , O=ICP-Brasil");
    EXPECT_EQ(d.Certificadora(), "AC VALID");
}

// Each failure to open a certificate names its cause in Portuguese.
TEST(CarregarCertificado, MensagensDeFalha) {
    auto& c = Certificados::instancia();
    PastaTemp pasta;
    {
        TDFeSSL ssl;
        configurar(ssl);
        // configurar set the right password. Overriding it makes opening the PKCS#12 fail, and the
        // message blames the password.
        ssl.SetSenha("errada");
        EXPECT_EQ(erroAoCarregar(ssl), "Erro ao ler informações do Certificado.\r\nProvavelmente a senha está errada");
    }
    {
        // A file cut short (an interrupted copy or download).
        std::string corrompido = c.empresa.PFX.substr(0, c.empresa.PFX.size() / 2);
        // The cut bytes are loaded through ArquivoPFX, so the file on disk is what gets parsed,
        // not data held in memory.
        std::string arq = pasta.arquivo("corrompido.pfx");
        gravar(arq, corrompido);
        TDFeSSL ssl;
        ssl.SetSSLCryptLib(cryOpenSSL);
        ssl.SetArquivoPFX(arq);
        ssl.SetSenha(c.empresa.SenhaPFX);
        // rfind(..., 0) == 0 is a prefix test: the message may go on past its fixed part.
        EXPECT_EQ(erroAoCarregar(ssl).rfind(
                      "Erro ao ler informações do Certificado.\r\nO conteúdo não é um certificado PKCS#12 válido", 0),
                  0u);
        // The same facade is pointed at the file again after it is rewritten with plain text, so
        // the next load reads the new contents.
        gravar(arq, "isto nao e um pfx");
        ssl.SetArquivoPFX(arq);
        EXPECT_NE(erroAoCarregar(ssl).find("não é um certificado PKCS#12 válido"), std::string::npos);
    }
    {
        TDFeSSL ssl;
        ssl.SetSSLCryptLib(cryOpenSSL);
        ssl.SetArquivoPFX(pasta.arquivo("nao-existe.pfx"));
        // A missing file is reported with its full path, and no PKCS#12 parsing happens.
        EXPECT_EQ(erroAoCarregar(ssl), "Arquivo: " + pasta.arquivo("nao-existe.pfx") + " não encontrado");
    }
    {
        TOpcoesCertificado op;
        op.CNPJNoNome = cCNPJ;
        // The certificate was valid from 400 days ago until 2 days ago (86400 seconds a day). It
        // still loads, and only VerificarValidadeCertificado rejects it.
        op.InicioSegundos = -400L * 86400;
        op.FimSegundos = -2L * 86400;
        op.Bits = 1024;
        auto vencido = CriarCertificadoTeste(c.ca, op);
        TDFeSSL ssl;
        configurar(ssl, &vencido);
        try {
            ssl.VerificarValidadeCertificado();
            // FAIL() marks the test as failed if the call above returns without throwing.
            FAIL();
        } catch (const nordel::ENordelDFeException& e) {
            EXPECT_EQ(std::string(e.what()),
                      "Data de Validade do Certificado já expirou: " + FormatarDataLocal(ssl.CertDataVenc(), false));
        }
        // A fresh facade with the company certificate passes the same check.
        TDFeSSL valido;
        configurar(valido);
        EXPECT_NO_THROW(valido.VerificarValidadeCertificado());
    }
    {
        TDFeSSL ssl;
        ssl.SetSSLCryptLib(cryOpenSSL);
        // With no data, file, URL or serial set, the load fails before any back-end work.
        EXPECT_EQ(erroAoCarregar(ssl), "DadosPFX, ArquivoPFX, URLPFX ou NumeroSerie não especificados !");
    }
}

TEST(Facade, FontesDoCertificadoSeExcluem) {
    auto& c = Certificados::instancia();
    TDFeSSL ssl;
    ssl.SetSSLCryptLib(cryOpenSSL);
    // Blanks are removed and hex letters are uppercased, so " 5a 65 59 87 7d " is stored as
    // "5A6559877D".
    ssl.SetNumeroSerie(" 5a 65 59 87 7d ");
    EXPECT_EQ(ssl.NumeroSerie(), "5A6559877D");
    // The sources replace one another: setting a file clears the serial.
    ssl.SetArquivoPFX(c.empresaPfx);
    EXPECT_EQ(ssl.NumeroSerie(), "");
    // A URL is the exception: the file is kept, because it serves as the download cache.
    ssl.SetURLPFX("https://127.0.0.1/x.pfx");
    EXPECT_EQ(ssl.ArquivoPFX(), c.empresaPfx);  // the file is the download's cache
    // Raw data clears both file and URL, and setting a serial afterwards clears the data.
    ssl.SetDadosPFX("abc");
    EXPECT_EQ(ssl.ArquivoPFX(), "");
    EXPECT_EQ(ssl.URLPFX(), "");
    ssl.SetNumeroSerie("01");
    EXPECT_EQ(ssl.DadosPFX(), "");

    // A load from a file leaves the facade holding the bytes.
    ssl.SetArquivoPFX(c.empresaPfx);
    ssl.SetSenha(c.empresa.SenhaPFX);
    ssl.CarregarCertificado();
    // After the load the path is empty and DadosPFX equals the file's bytes exactly.
    EXPECT_EQ(ssl.ArquivoPFX(), "");
    EXPECT_EQ(ssl.DadosPFX(), c.empresa.PFX);
    // A new password unloads the certificate.
    ssl.SetSenha(c.empresa.SenhaPFX);
    EXPECT_TRUE(ssl.CertificadoLido());
    ssl.SetSenha("outra");
    EXPECT_FALSE(ssl.CertificadoLido());
}

TEST(Facade, SenhaGuardadaEmbaralhada) {
    // Empty text stays empty, and an empty key returns the text unchanged.
    EXPECT_EQ(EmbaralharSenha("", "123"), "");
    EXPECT_EQ(EmbaralharSenha("abc", ""), "abc");
    // byte i is combined with key character i mod length (0 = the last one).
    std::string e = EmbaralharSenha("abcd", "XYZ");
    // With key "XYZ", byte 0 pairs with 'X' and byte 2 with 'Z'. Byte 3 wraps back to 'X', since 3
    // mod 3 is 0.
    EXPECT_EQ(e[0], static_cast<char>('a' ^ 'X'));
    EXPECT_EQ(e[2], static_cast<char>('c' ^ 'Z'));
    EXPECT_EQ(e[3], static_cast<char>('d' ^ 'X'));
    // XOR of 'X' with key 'X' would give a zero byte, so that byte stays 'X' instead.
    EXPECT_EQ(EmbaralharSenha("XaX", "XYZ")[0], 'X');  // equal to its key character: left as is
    // XOR undoes itself, so scrambling the result again with the same key gives back "abcd".
    EXPECT_EQ(EmbaralharSenha(e, "XYZ"), "abcd");

    TDFeSSL ssl;
    ssl.SetSenha("minha-senha-secreta");
    // Senha() unscrambles the stored value when it is read.
    EXPECT_EQ(ssl.Senha(), "minha-senha-secreta");
    // The facade's own sizeof(TDFeSSL) bytes are searched for the password in plain text.
    const char* bytes = reinterpret_cast<const char*>(&ssl);
    std::string memoria(bytes, sizeof(TDFeSSL));
    EXPECT_EQ(memoria.find("minha-senha"), std::string::npos);
}

TEST(Facade, EstrategiasNaoDisponiveis) {
    // msg runs a call and returns the exception text, or "sem erro" when nothing is thrown.
    auto msg = [](auto f) {
        try {
            f();
        } catch (const nordel::ENordelDFeException& e) {
            return std::string(e.what());
        }
        return std::string("sem erro");
    };
    TDFeSSL ssl;
    // Back ends that are unavailable in this build report the define that removed them.
    EXPECT_EQ(msg([&] { ssl.SetSSLCryptLib(cryCapicom); }),
              "Suporte a libCapicom foi desativado por compilação {$DEFINE DFE_SEM_CAPICOM}");
    EXPECT_EQ(msg([&] { ssl.SetSSLXmlSignLib(xsXmlSec); }),
              "Suporte a \"xsXmlSec\" foi desativado por compilação {$DEFINE DFE_SEM_OPENSSL} ou {$DEFINE DFE_SEM_XMLSEC}");
    // With no crypto library chosen, the base class answers and refuses each operation by name.
    EXPECT_EQ(msg([&] { ssl.CalcHash("abc", dgstSHA1); }), "\"CalcHash\" não suportado em: TDFeSSLCryptClass");
    EXPECT_EQ(msg([&] { ssl.LerCertificadosStore(); }), "\"LerCertificadosStore\" não suportado em: TDFeSSLCryptClass");
    // No PastaCertificados is set here, and the OpenSSL back end refuses a load by serial number.
    // StorePastas shows the same kind of load working once a folder is given.
    ssl.SetSSLCryptLib(cryOpenSSL);
    ssl.SetNumeroSerie("0102");
    EXPECT_EQ(msg([&] { ssl.CarregarCertificado(); }),
              "\"CarregarCertificadoDeNumeroSerie\" não suportado em: TDFeOpenSSL");
    // Empty input and an empty expected hash are rejected before any hashing. A digest that
    // OpenSSL cannot load fails with its name.
    EXPECT_EQ(msg([&] { ssl.CalcHash("", dgstSHA1); }), "Stream vazio");
    EXPECT_EQ(msg([&] { ssl.ValidarHash("abc", dgstSHA1, ""); }), "Hash vazio");
    EXPECT_EQ(msg([&] { ssl.CalcHash("abc", dgstMD2); }), "Erro ao carregar Digest: md2");
}

// The folder of PKCS#12 files stands for the certificate store: found by serial
// number, each file opened with the password the caller gives for it.
TEST(StorePastas, CertificadoPorNumeroDeSerie) {
    auto& c = Certificados::instancia();
    PastaTemp pasta;
    TOpcoesCertificado op;
    op.NomeComum = "OUTRA EMPRESA";
    op.CNPJNoNome = "11444777000161";
    op.SenhaPFX = "outra-senha";
    op.Bits = 1024;
    auto outra = CriarCertificadoTeste(c.ca, op);
    // Two PKCS#12 files, one with an upper-case ".P12" extension, beside a text file.
    gravar(pasta.arquivo("a-empresa.pfx"), c.empresa.PFX);
    gravar(pasta.arquivo("b-outra.P12"), outra.PFX);
    gravar(pasta.arquivo("leia-me.txt"), "nada");

    TDFeSSL ssl;
    ssl.SetSSLCryptLib(cryOpenSSL);
    ssl.SetSSLXmlSignLib(xsLibXml2);
    ssl.PastaCertificados = pasta.caminho;
    // SenhaStore is called with each file's path and returns that file's password. Files without
    // "outra" in the name get "1234".
    ssl.SenhaStore = [&](const std::string& arq) { return arq.find("outra") != std::string::npos ? "outra-senha" : "1234"; };
    std::string serie = outra.NumeroSerie;
    std::string comBrancos;
    // The serial is rewritten as lowercase hex pairs separated by blanks, so matching depends on
    // SetNumeroSerie normalizing it.
    for (size_t i = 0; i < serie.size(); i += 2) comBrancos += serie.substr(i, 2) + " ";
    for (auto& ch : comBrancos) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    ssl.SetNumeroSerie(comBrancos);
    // CertCNPJ triggers the search of the folder for the file whose serial matches.
    EXPECT_EQ(ssl.CertCNPJ(), "11444777000161");
    EXPECT_EQ(ssl.CertRazaoSocial(), "OUTRA EMPRESA");

    // Signing works with it, and the PKCS#12 export for HTTPS opens with the password.
    std::string msg;
    std::string assinado = ssl.Assinar(amostraMDFe(), "MDFe", "infMDFe");
    EXPECT_TRUE(ssl.VerificarAssinatura(assinado, msg, "infMDFe")) << msg;
    // SetSenha unloads the certificate, so it is loaded again from the store, and its PKCS#12
    // export is then protected by the facade's new password.
    ssl.SetSenha("exportada");
    ssl.CarregarCertificado();
    std::string exportado = ssl.SSLCryptClass().GetCertPFXData();
    EVP_PKEY* k = nullptr;
    X509* x = nullptr;
    // Opening the export with "exportada" shows that it uses the facade's password, not the
    // "outra-senha" of the file it came from.
    EXPECT_NO_THROW(LerPKCS12(exportado, "exportada", &k, &x));
    EVP_PKEY_free(k);
    X509_free(x);

    // The store lists exactly the two PKCS#12 files and skips leia-me.txt. The list is expected in
    // file-name order, so a-empresa comes first.
    ssl.LerCertificadosStore();
    ASSERT_EQ(ssl.ListaCertificados().size(), 2u);
    EXPECT_EQ(ssl.ListaCertificados()[0]->NumeroSerie, c.empresa.NumeroSerie);

    // An unknown serial gives an error that quotes the serial as given.
    ssl.SetNumeroSerie("0BADC0DE");
    try {
        ssl.CarregarCertificado();
        FAIL();
    } catch (const nordel::ENordelDFeException& e) {
        EXPECT_STREQ(e.what(), "Certificado Série: \"0BADC0DE\", não encontrado!");
    }
}

TEST(ValidarCNPJCertificado, MesmaRaizDoCNPJ) {
    TDFeSSL ssl;
    configurar(ssl);
    // The certificate's CNPJ is cCNPJ. Punctuation is stripped from the document's CNPJ, and only
    // the first eight digits, the company root, must match.
    EXPECT_NO_THROW(ssl.ValidarCNPJCertificado("11.222.333/0001-81"));
    EXPECT_NO_THROW(ssl.ValidarCNPJCertificado("11222333000262"));  // another branch of the same company
    EXPECT_NO_THROW(ssl.ValidarCNPJCertificado("529982247"));       // other lengths pass
    try {
        // A different root throws.
        ssl.ValidarCNPJCertificado("11444777000161");
        FAIL();
    } catch (const nordel::ENordelDFeException& e) {
        EXPECT_STREQ(e.what(), "O CNPJ do Documento é diferente do CNPJ do Certificado Digital");
    }
    try {
        // The root matches but the check digits are wrong, so the document's CNPJ is rejected as
        // invalid, with a different message.
        ssl.ValidarCNPJCertificado("11222333000100");
        FAIL();
    } catch (const nordel::ENordelDFeException& e) {
        EXPECT_EQ(std::string(e.what()).rfind("Erro CNPJ Documento: ", 0), 0u);
    }
}

// Expiry dates past 2049 (GeneralizedTime from 2050 on) and past 2262, where a
// nanosecond clock ends, read as the openssl program reads them: not expired,
// shown right, and the certificate signs a document xmlsec1 accepts.
TEST(DadosCertificado, ValidadeDistanteLidaInteira) {
    // Each case fixes not-after at a given UTC instant. The cases sit on both sides of the switch
    // from UTCTIME to GENERALIZEDTIME and on both sides of the nanosecond limit.
    struct Caso {
        const char* fim;     // not-after, UTC
        const char* tipo;    // ASN.1 type X.509 requires for it
        const char* texto;   // shown in Brasília time
    } casos[] = {
        {"20491231235959Z", "UTCTIME", "31/12/2049 20:59:59"},
        {"20500101030000Z", "GENERALIZEDTIME", "01/01/2050 00:00:00"},
        {"22620411235947Z", "GENERALIZEDTIME", "11/04/2262 20:59:47"},
        {"22620412000000Z", "GENERALIZEDTIME", "11/04/2262 21:00:00"},
        {"23000929120000Z", "GENERALIZEDTIME", "29/09/2300 09:00:00"},
        {"99991231235959Z", "GENERALIZEDTIME", "31/12/9999 20:59:59"},
    };
    auto& c = Certificados::instancia();
    PastaTemp pasta;
    for (const auto& caso : casos) {
        SCOPED_TRACE(caso.fim);
        TOpcoesCertificado op;
        op.CNPJNoNome = cCNPJ;
        op.FimFixo = caso.fim;
        op.Bits = 1024;
        auto cert = CriarCertificadoTeste(c.ca, op);
        const std::string pem = pasta.arquivo("c.pem");
        gravar(pem, cert.CertificadoPEM);
        // asn1parse prints each ASN.1 element with its type, and grep -c counts the matching
        // lines. An output of "0\n" means the type is absent.
        auto tipo = executar("openssl asn1parse -in " + pem + " | grep -c " + caso.tipo);
        EXPECT_NE(tipo.saida, "0\n") << "not-after not written as " << caso.tipo;

        TDFeSSL ssl;
        configurar(ssl, &cert);
        ssl.CarregarCertificado();
        const TDadosCertificado& d = ssl.DadosCertificado();
        // date, with its zone fixed to UTC, turns the printed not-after into epoch seconds.
        auto fim = executar("TZ=UTC date -d \"$(openssl x509 -in " + pem + " -noout -enddate | cut -d= -f2)\" +%s");
        // DataVenc's count is compared directly with seconds, so its duration counts seconds.
        // Instants past the nanosecond limit therefore still fit.
        EXPECT_EQ(d.DataVenc.time_since_epoch().count(), std::stoll(fim.saida));
        // DataVencTexto(true) shows Brasília time, three hours behind UTC: 23:59:59Z prints as
        // 20:59:59.
        EXPECT_EQ(d.DataVencTexto(true), caso.texto);
        // None of these instants has passed, so no case is expired or rejected.
        EXPECT_FALSE(d.Vencido());
        EXPECT_NO_THROW(ssl.VerificarValidadeCertificado());

        std::string msg;
        const std::string assinado = ssl.Assinar(amostraMDFe(), "MDFe", "infMDFe");
        EXPECT_TRUE(ssl.VerificarAssinatura(assinado, msg, "infMDFe")) << msg;
        const std::string arq = pasta.arquivo("assinado.xml");
        gravar(arq, assinado);
        // xmlsec1 checks the signature on its own, trusting only the test CA and finding the
        // signed element by its infMDFe Id attribute.
        auto r = executar("xmlsec1 --verify --id-attr:Id infMDFe --trusted-pem " + c.caPem + " " + arq);
        EXPECT_EQ(r.codigo, 0) << r.saida;
    }
}
