/*
 * Checks TDFeSSL's digest, HMAC and RSA signing, and the Base64 and hex helpers. The results are
 * compared with published test vectors and with the sha256sum and openssl programs. Every digest
 * is checked in all three output forms. The signature test verifies with the public key that
 * openssl extracts from the company certificate.
 */
#include "dfe/dfe_encoding.h"
#include "dfe_test_support.h"

using namespace dfe_teste;

TEST(Digest, ValoresPublicados) {
    // Published digests of the three bytes "abc", in uppercase hex.
    struct Caso {
        TSSLDgst dgst;
        const char* hex;
    } casos[] = {
        {dgstSHA1, "A9993E364706816ABA3E25717850C26C9CD0D89D"},
        {dgstSHA, "A9993E364706816ABA3E25717850C26C9CD0D89D"},
        {dgstSHA256, "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD"},
        {dgstSHA512,
         "DDAF35A193617ABACC417349AE20413112E6FA4E89A97EA20A9EEEE64B55D39A2192992A274FC1A836BA3C23A3FEEBBD454D4423643CE80E2A9"
         "AC94FA54CA49F"},
        {dgstMD5, "900150983CD24FB0D6963F7D28E17F72"},
    };
    TDFeSSL ssl;
    // Only the crypto library is chosen: plain hashing needs no certificate.
    ssl.SetSSLCryptLib(cryOpenSSL);
    for (auto& c : casos) {
        // outHexa gives uppercase hex, outBinary the raw digest, and outBase64 that raw digest in
        // Base64. The three forms must agree.
        EXPECT_EQ(ssl.CalcHash("abc", c.dgst, outHexa), c.hex) << NomeSSLDgst(c.dgst);
        std::string bruto = ssl.CalcHash("abc", c.dgst, outBinary);
        EXPECT_EQ(HexUpper(bruto), c.hex);
        EXPECT_EQ(ssl.CalcHash("abc", c.dgst, outBase64), Base64Encode(bruto));
        // ValidarHash recomputes the digest of the data and compares it with the raw value, so
        // changing one byte ("abd") fails.
        EXPECT_TRUE(ssl.ValidarHash("abc", c.dgst, bruto));
        EXPECT_FALSE(ssl.ValidarHash("abd", c.dgst, bruto));
    }
    // Long input goes through in blocks.
    std::string grande(100000, 'x');
    PastaTemp pasta;
    gravar(pasta.arquivo("grande.bin"), grande);
    auto r = executar("sha256sum " + pasta.arquivo("grande.bin"));
    // sha256sum prints lowercase hex and then the file name. The first 64 characters are the
    // digest, uppercased to match CalcHashArquivo.
    std::string esperado = r.saida.substr(0, 64);
    for (auto& ch : esperado) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    EXPECT_EQ(ssl.CalcHashArquivo(pasta.arquivo("grande.bin"), dgstSHA256), esperado);
}

// RFC 2202 / RFC 4231 test vectors.
TEST(HMAC, VetoresDasRfcs) {
    std::string dados = "what do ya want for nothing?";
    EXPECT_EQ(HexUpper(TDFeSSL::CalcHMAC(dados, "Jefe", dgstSHA1)), "EFFCDF6AE5EB2FA2D27416D5F184DF9C259A7C79");
    EXPECT_EQ(HexUpper(TDFeSSL::CalcHMAC(dados, "Jefe", dgstSHA256)),
              "5BDCC146BF60754E6A042426089575C75A003F089D2739839DEC58B964EC3843");
    EXPECT_EQ(HexUpper(TDFeSSL::CalcHMAC(dados, "Jefe", dgstSHA512)),
              "164B7A7BFCF819E2E395FBE73B56E0A387BD64222E831FD610270CD7EA2505549758BF75C05A994A6D034F65F8F0E6FDCAEAB1A34D4"
              "A6B4B636E070A38BCE737");
    // Key longer than the block: RFC 4231 test case 6.
    std::string chave(131, '\xaa');
    // 131 bytes is longer than SHA-256's 64-byte block, so HMAC first hashes the key down to 32
    // bytes.
    EXPECT_EQ(HexUpper(TDFeSSL::CalcHMAC("Test Using Larger Than Block-Size Key - Hash Key First", chave, dgstSHA256)),
              "60E431591EE0B67F0D8A26AACBF5B77F8E0BC6213728C5140546040F0EE37F54");
}

// RSA PKCS#1 v1.5 with the certificate's key, checked by the openssl program.
TEST(RSA, AssinaturaConfereNoOpenssl) {
    auto& c = Certificados::instancia();
    PastaTemp pasta;
    TDFeSSL ssl;
    configurar(ssl);
    std::string dados = "conteudo a assinar";
    for (TSSLDgst d : {dgstSHA1, dgstSHA256, dgstSHA512}) {
        // With the last argument true, the digest is signed with the certificate's private key
        // instead of being returned bare.
        std::string assinatura = ssl.CalcHash(dados, d, outBinary, true);
        // 256 bytes is the modulus length of a 2048-bit RSA key, the default size of the company
        // certificate.
        EXPECT_EQ(assinatura.size(), 256u);
        EXPECT_TRUE(ssl.ValidarHash(dados, d, assinatura, true));
        EXPECT_FALSE(ssl.ValidarHash(dados + "!", d, assinatura, true));
        gravar(pasta.arquivo("dados"), dados);
        gravar(pasta.arquivo("assinatura"), assinatura);
        gravar(pasta.arquivo("cert.pem"), c.empresa.CertificadoPEM);
        std::string nome = d == dgstSHA1 ? "sha1" : d == dgstSHA256 ? "sha256" : "sha512";
        // The public key is extracted from the certificate, and "openssl dgst -verify" checks the
        // signature over the same data with the same digest.
        auto r = executar("openssl x509 -in " + pasta.arquivo("cert.pem") + " -pubkey -noout > " + pasta.arquivo("pub.pem") +
                          " && openssl dgst -" + nome + " -verify " + pasta.arquivo("pub.pem") + " -signature " +
                          pasta.arquivo("assinatura") + " " + pasta.arquivo("dados"));
        EXPECT_EQ(r.codigo, 0) << r.saida;
        EXPECT_NE(r.saida.find("Verified OK"), std::string::npos) << r.saida;
    }
}

TEST(Codificacao, Base64EHexa) {
    EXPECT_EQ(Base64Encode("Man"), "TWFu");
    EXPECT_EQ(Base64Encode("Ma"), "TWE=");
    // CR and LF inside Base64 are skipped when decoding.
    EXPECT_EQ(*Base64Decode("TW\r\nFu"), "Man");
    EXPECT_EQ(*Base64Decode("TWE="), "Ma");
    // A character outside the Base64 alphabet gives an empty optional rather than partial output.
    EXPECT_FALSE(Base64Decode("T$E=").has_value());
    EXPECT_EQ(HexUpper(std::string("\x01\xab", 2)), "01AB");
}
