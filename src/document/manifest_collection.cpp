/*
 * Normalises XML text to UTF-8 with a single declaration and keeps, per manifest, a TMDFe model
 * together with the writer and reader bound to it and the original and signed texts. Signing
 * generates the XML and signs it through the owning motor. It then reads the signature parts back
 * into the model, builds the QR URL and generates again so the supplement sits before the
 * signature. Validation checks the modal group against its own schema and then the whole document.
 * TManifestos owns the manifests and splits multi-document text into them. TProcMDFeXML joins a
 * manifest and its protocol, taken from fields or files, into an mdfeProc.
 */
#include "document/manifest_collection.h"

#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>

#include "document/access_key.h"
#include "document/xml_reader.h"
#include "platform/codepage.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/files.h"
#include "platform/text.h"

namespace nordel::document {

// Prefixed by FormaTextoXML, Validar and the mdfeProc writer; every text the code produces carries
// this exact declaration.
const char* const kDeclaracaoUTF8 = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";

namespace {

using platform::trim;

// Lower-cases ASCII A-Z only, so the bytes of multi-byte UTF-8 sequences pass through unchanged.
std::string lowerAscii(std::string_view s) {
    std::string r(s);
    for (char& c : r)
        if (c >= 'A' && c <= 'Z') c = char(c + 32);
    return r;
}

// Checks only the shape of each sequence: the lead byte selects 0 to 3 continuation bytes, which
// must match 10xxxxxx. A stray continuation byte or a longer lead sets n to 9 and fails.
// "\xC3\xA9" passes, while a lone CP1252 0xE9 followed by ASCII fails, because 0xE9 asks for two
// continuation bytes.
bool utf8Valido(std::string_view s) {
    size_t i = 0;
    while (i < s.size()) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        size_t n = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : 9;
        // Reject a sequence cut off by the end of the text: its last byte would sit at i+n, which
        // must be below the size.
        if (n == 9 || (n > 0 && i + n >= s.size())) return false;
        for (size_t k = 1; k <= n; ++k)
            if ((static_cast<unsigned char>(s[i + k]) >> 6) != 2) return false;
        i += n + 1;
    }
    return true;
}

// Only the first 50 characters are looked at, case-insensitively, and "utf-8" must come after
// "encoding". Text without a declaration returns false.
bool declaraUTF8(std::string_view t) {
    std::string inicio = lowerAscii(t.substr(0, 50));
    size_t e = inicio.find("encoding");
    return e != std::string::npos && inicio.find("utf-8", e) != std::string::npos;
}

// Skips a UTF-8 BOM and any leading control or space bytes. A leading "<?…?>" is removed with the
// whitespace after it; only the first one goes, and one without "?>" is kept.
std::string semDeclaracao(const std::string& t) {
    size_t i = 0;
    if (t.compare(0, 3, "\xEF\xBB\xBF") == 0) i = 3;
    while (i < t.size() && static_cast<unsigned char>(t[i]) <= ' ') ++i;
    if (t.compare(i, 2, "<?") == 0) {
        size_t f = t.find("?>", i);
        if (f != std::string::npos) return trim(std::string_view(t).substr(f + 2));
    }
    return t.substr(i);
}

// Two decimals, with a non-positive version taken as 3. For example, 3.0 gives "3.00", as used in
// "_v3.00.xsd" schema names.
std::string formatoVersao(double v) {
    char b[32];
    std::snprintf(b, sizeof b, "%.2f", v <= 0 ? 3.0 : v);
    return b;
}

// CRLF between lines with no trailing break; an empty list gives "".
std::string crlf(const std::vector<std::string>& linhas) {
    std::string r;
    for (size_t i = 0; i < linhas.size(); ++i) {
        if (i) r += "\r\n";
        r += linhas[i];
    }
    return r;
}

// ok reports whether the file could be read; on failure the text is empty.
std::string lerArquivo(const std::string& caminho, bool& ok) {
    auto t = platform::readFile(caminho);
    ok = t.has_value();
    return t ? *t : std::string();
}

}  // namespace

std::string FormaTextoXML(const std::string& texto) {
    // A text declared UTF-8 in its first 50 characters is returned untouched, even if its body is
    // not UTF-8.
    if (declaraUTF8(texto)) return texto;
    // Drop any other declaration, so the result never carries two.
    std::string corpo = semDeclaracao(texto);
    // Bytes that are not well-formed UTF-8 are taken as CP1252 and converted.
    if (!utf8Valido(corpo)) corpo = platform::toUtf8(corpo, platform::CodePage::CP1252);
    return std::string(kDeclaracaoUTF8) + corpo;
}

// A case-insensitive search anywhere in the text, so any tag whose name starts with "signature"
// counts.
bool XMLAssinadoTexto(const std::string& texto) { return lowerAscii(texto).find("<signature") != std::string::npos; }

std::string DecodificarEntidadesAcentos(const std::string& texto) {
    struct E { const char* nome; const char* utf8; };
    static const E tabela[] = {
        {"&aacute;", "á"}, {"&Aacute;", "Á"}, {"&agrave;", "à"}, {"&Agrave;", "À"}, {"&acirc;", "â"},
        {"&Acirc;", "Â"},  {"&atilde;", "ã"}, {"&Atilde;", "Ã"}, {"&auml;", "ä"},   {"&Auml;", "Ä"},
        {"&eacute;", "é"}, {"&Eacute;", "É"}, {"&egrave;", "è"}, {"&Egrave;", "È"}, {"&ecirc;", "ê"},
        {"&Ecirc;", "Ê"},  {"&euml;", "ë"},   {"&Euml;", "Ë"},   {"&iacute;", "í"}, {"&Iacute;", "Í"},
        {"&igrave;", "ì"}, {"&Igrave;", "Ì"}, {"&icirc;", "î"},  {"&Icirc;", "Î"},  {"&iuml;", "ï"},
        {"&Iuml;", "Ï"},   {"&oacute;", "ó"}, {"&Oacute;", "Ó"}, {"&ograve;", "ò"}, {"&Ograve;", "Ò"},
        {"&ocirc;", "ô"},  {"&Ocirc;", "Ô"},  {"&otilde;", "õ"}, {"&Otilde;", "Õ"}, {"&ouml;", "ö"},
        {"&Ouml;", "Ö"},   {"&uacute;", "ú"}, {"&Uacute;", "Ú"}, {"&ugrave;", "ù"}, {"&Ugrave;", "Ù"},
        {"&ucirc;", "û"},  {"&Ucirc;", "Û"},  {"&uuml;", "ü"},   {"&Uuml;", "Ü"},   {"&ccedil;", "ç"},
        {"&Ccedil;", "Ç"}, {"&ntilde;", "ñ"}, {"&Ntilde;", "Ñ"}, {"&ordm;", "º"},   {"&ordf;", "ª"},
        {"&deg;", "°"},
    };
    // The table maps accent entities to their UTF-8 characters. Entities not in it, such as &amp;,
    // are kept as written so the XML reader still handles them. Matching is case-sensitive and
    // takes the first entry that fits.
    if (texto.find('&') == std::string::npos) return texto;
    std::string r;
    r.reserve(texto.size());
    for (size_t i = 0; i < texto.size();) {
        if (texto[i] == '&') {
            bool achou = false;
            for (const auto& e : tabela) {
                size_t n = std::char_traits<char>::length(e.nome);
                if (texto.compare(i, n, e.nome) == 0) {
                    r += e.utf8;
                    i += n;
                    achou = true;
                    break;
                }
            }
            if (achou) continue;
        }
        r += texto[i++];
    }
    return r;
}

// ---- Manifesto ----

Manifesto::Manifesto(TManifestos& colecao) : colecao_(&colecao), mdfe_(std::make_unique<TMDFe>()) {
    // Writer and reader both bind to *mdfe_, so they are created after it; the unique_ptr keeps
    // the model's address fixed for them.
    writer_ = std::make_unique<TMDFeW>(*mdfe_);
    reader_ = std::make_unique<TMDFeR>(*mdfe_);
    auto& m = motor();
    mdfe_->Ide.modelo = "58";
    // A motor version of ve100 gives 1.00; any other version gives 3.00.
    mdfe_->infMDFe.versao = m.VersaoDF() == TVersaoMDFe::ve100 ? 1.00 : 3.00;
    mdfe_->Ide.verProc = "NordelMDFe";
    mdfe_->Ide.tpAmb = m.Ambiente();
    mdfe_->Ide.tpEmis = m.FormaEmissao();
}

// Copies the model and the texts but keeps this manifest's own collection, writer and reader,
// which stay bound to its own model.
void Manifesto::Assign(const Manifesto& o) {
    if (&o == this) return;
    *mdfe_ = *o.mdfe_;
    xmlOriginal_ = o.xmlOriginal_;
    xmlAssinado_ = o.xmlAssinado_;
    alertas_ = o.alertas_;
    erroValidacao_ = o.erroValidacao_;
    erroValidacaoCompleto_ = o.erroValidacaoCompleto_;
    NomeArq = o.NomeArq;
}

TMotorManifestos& Manifesto::motor() { return colecao_->Owner(); }

void Manifesto::SetXMLOriginal(const std::string& xml) {
    xmlOriginal_ = FormaTextoXML(xml);
    // The signed copy is set only when the text already holds a signature. Otherwise it is
    // cleared, so XMLAssinado signs on demand.
    xmlAssinado_ = XMLAssinadoTexto(xmlOriginal_) ? xmlOriginal_ : std::string();
}

// Lazily signs on first access, which may regenerate, save and throw like Assinar.
const std::string& Manifesto::XMLAssinado() {
    if (xmlAssinado_.empty()) Assinar();
    return xmlAssinado_;
}

// The digits of infMDFe.Id, which NumID uses as the access key.
std::string Manifesto::NumID() const { return trim(SomenteNumeros(mdfe_->infMDFe.Id)); }

// Each status accepted here is also accepted by Processado.
bool Manifesto::Confirmado() const { return cStat() == 100 || cStat() == 150; }
bool Manifesto::Processado() const {
    int c = cStat();
    return c == 100 || c == 110 || c == 150 || c == 301 || c == 302;
}
bool Manifesto::Cancelado() const {
    int c = cStat();
    return c == 101 || c == 151 || c == 155;
}

std::string Manifesto::GerarXML() {
    auto& m = motor();
    // Options are copied from the motor on every call, so changes made there take effect on the
    // next generation.
    const TOpcoesGeracaoMDFe o = m.OpcoesGeracao();
    auto& g = writer_->Gerador;
    g.Opcoes.FormatoAlerta = o.FormatoAlerta;
    g.Opcoes.RetirarAcentos = o.RetirarAcentos;
    g.Opcoes.RetirarEspacos = o.RetirarEspacos;
    g.Opcoes.IdentarXML = o.IdentarXML;
    // The manifest's own line-break mark (";") stays: the web-service setting
    // is for the requests, and the DAMDFE splits observations at ";".
    writer_->Opcoes.NormatizarMunicipios = o.NormatizarMunicipios;
    writer_->Opcoes.PathArquivoMunicipios = o.PathArquivoMunicipios;
    // The time zone is set on a shared configuration object, not on this writer alone.
    TimeZoneConf().assign(o.TimeZone);
    writer_->IdCSRT = o.IdCSRT;
    writer_->CSRT = o.CSRT;

    // Kept so that a change of Id after generation can rename the file below.
    const std::string idAnterior = mdfe_->infMDFe.Id;
    writer_->GerarXml();
    SetXMLOriginal(g.ArquivoFormatoXML);

    // When an existing file name is set and the Id changed, the name is rebuilt in the same
    // folder, which is cut at the last '/'. For example, "/x/old-mdfe.xml" becomes "/x/<new Id
    // digits>-mdfe.xml".
    if (!NomeArq.empty() && idAnterior != mdfe_->infMDFe.Id) {
        size_t sep = NomeArq.find_last_of('/');
        std::string pasta = sep == std::string::npos ? std::string() : NomeArq.substr(0, sep + 1);
        NomeArq = CalcularNomeArquivoCompleto("", pasta);
    }
    alertas_ = crlf(g.ListaDeAlertas);
    return xmlOriginal_;
}

// A base URL without '?' gets one. The key and environment are then appended, and in contingency
// emission a "sign" value from the motor's RSA-SHA1 signature of the key is added too.
std::string Manifesto::GerarURLQRCode() {
    auto& m = motor();
    std::string url = m.URLQRCode(CodigoParaSiglaUF(mdfe_->Ide.cUF), mdfe_->Ide.tpAmb);
    if (url.find('?') == std::string::npos) url += '?';
    std::string chave = NumID();
    url += "chMDFe=" + chave + "&tpAmb=" + toCode(mdfe_->Ide.tpAmb);
    if (mdfe_->Ide.tpEmis == TTipoEmissao::teContingencia) url += "&sign=" + m.AssinaturaRSASHA1(chave);
    return url;
}

void Manifesto::Assinar() {
    auto& m = motor();
    // The certificate's CNPJ is checked against the issuer before anything is generated or signed.
    m.ValidarCNPJCertificado(mdfe_->emit.CNPJCPF);

    const std::string xml = FormaTextoXML(GerarXML());
    std::string assinado = FormaTextoXML(m.AssinarXML(xml, "MDFe", "infMDFe"));
    xmlOriginal_ = assinado;
    xmlAssinado_ = assinado;

    // The signature closes the document: read its parts there, not across the whole manifest.
    TLeitor leitor;
    // Finds the last "<Signature" that is followed by a space or '>', stepping back past names
    // such as "<SignatureValue". A match at position 0 ends the search whatever follows it.
    size_t assinatura = assinado.rfind("<Signature");
    while (assinatura != std::string::npos && assinatura > 0 && assinado.compare(assinatura, 11, "<Signature ") != 0 &&
           assinado.compare(assinatura, 11, "<Signature>") != 0)
        assinatura = assinado.rfind("<Signature", assinatura - 1);
    // Without a Signature element the whole signed text is searched.
    leitor.Grupo = assinatura == std::string::npos ? assinado : assinado.substr(assinatura);
    mdfe_->signature.URI = leitor.rAtributo("URI=", "Reference");
    mdfe_->signature.DigestValue = leitor.rStr("DigestValue");
    mdfe_->signature.SignatureValue = leitor.rStr("SignatureValue");
    mdfe_->signature.X509Certificate = leitor.rStr("X509Certificate");

    // Must be computed before the second generation, because the writer emits infMDFeSupl from the
    // model.
    mdfe_->infMDFeSupl.qrCodMDFe = GerarURLQRCode();

    // The signature values are in the model now: the writer emits them again,
    // with the supplement between infMDFe and Signature.
    GerarXML();
    // The regenerated text becomes the signed text whether or not SetXMLOriginal recognised a
    // signature in it.
    xmlAssinado_ = xmlOriginal_;

    // The file name is used when set; otherwise a name is built from the Id and the motor's
    // folder.
    if (m.SalvarManifestoAssinado()) {
        std::string destino = NomeArq.empty() ? CalcularNomeArquivoCompleto() : NomeArq;
        // An authorised manifest on disk is never replaced by a bare signed one:
        // a resend after a lost answer settles through SEFAZ's copy instead.
        if (const auto atual = platform::readFile(destino); atual && atual->find("<protMDFe") != std::string::npos &&
                                                            atual->find("<mdfeProc") != std::string::npos) {
            NomeArq = destino;
            return;
        }
        // A write failure throws with the platform's last write failure.
        if (!m.GravarArquivo(destino, xmlAssinado_))
            throw ENordelDFeException("Falha ao gravar o arquivo " + platform::lastWriteFailure());
        NomeArq = destino;
    }
}

// Always throws. The short message has the prefix, the manifest number and the generation alerts,
// and the full one adds the validator's text. The motor decides which is thrown, and both stay
// stored.
void Manifesto::falhaValidacao(const std::string& prefixo, const std::string& msgValidador) {
    erroValidacao_ = prefixo + std::to_string(mdfe_->Ide.nMDF) + "\r\n" + alertas_;
    erroValidacaoCompleto_ = erroValidacao_ + "\r\n" + msgValidador;
    throw ENordelDFeException(motor().ExibirErroSchema() ? erroValidacaoCompleto_ : erroValidacao_);
}

void Manifesto::Validar() {
    auto& m = motor();
    // The signed text is preferred and the original used when nothing is signed yet.
    const std::string xml = xmlAssinado_.empty() ? xmlOriginal_ : xmlAssinado_;
    erroValidacao_.clear();
    erroValidacaoCompleto_.clear();

    // The modal group, as a document of its own.
    size_t ini = xml.find("<infModal");
    size_t fim = ini == std::string::npos ? std::string::npos : xml.find("</infModal>", ini);
    if (ini != std::string::npos && fim != std::string::npos) {
        std::string infModal = xml.substr(ini, fim - ini);
        struct ModalInfo { const char* tag; const char* schema; };
        static const ModalInfo modais[] = {{"rodo", "mdfeModalRodoviario"},
                                           {"aereo", "mdfeModalAereo"},
                                           {"aquav", "mdfeModalAquaviario"},
                                           {"ferrov", "mdfeModalFerroviario"}};
        // Modal tags are tried in this order, and only the first one found is validated (break),
        // under its own schema.
        for (const auto& mi : modais) {
            std::string abre = std::string("<") + mi.tag;
            std::string fecha = std::string("</") + mi.tag + ">";
            size_t a = std::string::npos;
            // The earliest of "<tag>" and "<tag "; an absent form stays npos and loses the
            // comparison.
            for (char sep : {'>', ' '}) {
                size_t p = infModal.find(abre + sep);
                if (p < a) a = p;
            }
            if (a == std::string::npos) continue;
            size_t inicioConteudo = infModal.find('>', a);
            size_t f = infModal.rfind(fecha);
            // A modal whose content or closing tag cannot be located is skipped rather than
            // failed.
            if (inicioConteudo == std::string::npos || f == std::string::npos || f < inicioConteudo) continue;
            // Only the inner content is kept, under a fresh root carrying the manifest namespace.
            // The schema name is, for example, "mdfeModalRodoviario_v3.00.xsd" under PathSchemas.
            std::string doc = std::string(kDeclaracaoUTF8) + "<" + mi.tag + " xmlns=\"" + kNamespaceMDFe + "\">" +
                              infModal.substr(inicioConteudo + 1, f - inicioConteudo - 1) + fecha;
            std::string schema = m.PathSchemas() + mi.schema + "_v" + formatoVersao(mdfe_->infMDFe.versao) + ".xsd";
            std::string msg;
            if (!m.ValidarXML(doc, schema, msg)) falhaValidacao("Falha na validação do Modal do Manifesto: ", msg);
            break;
        }
    }

    // The whole document.
    size_t a = xml.find("<MDFe xmlns");
    // The whole document runs from "<MDFe xmlns" to the first "</MDFe>" after it; 7 is the length
    // of that closing tag.
    size_t f = a == std::string::npos ? std::string::npos : xml.find("</MDFe>", a);
    std::string msg;
    bool ok = false;
    if (a == std::string::npos || f == std::string::npos) {
        msg = "MDFe não encontrada no XML";
    } else {
        std::string doc = std::string(kDeclaracaoUTF8) + xml.substr(a, f + 7 - a);
        ok = m.ValidarXML(doc, m.ArquivoSchemaMDFe(mdfe_->infMDFe.versao), msg);
    }
    if (!ok) falhaValidacao("Falha na validação dos dados do Manifesto: ", msg);
}

// Resets the model to a default TMDFe so no field from an earlier read survives. The reader gets
// the accent-decoded text, while xmlOriginal_ keeps the undecoded one.
bool Manifesto::LerXML(const std::string& AXML) {
    SetXMLOriginal(AXML);
    TMDFe limpo;
    *mdfe_ = limpo;
    reader_->Leitor.Arquivo = DecodificarEntidadesAcentos(xmlOriginal_);
    return reader_->LerXml();
}

// The default name is "<Id digits>-mdfe.xml", and an Id without digits throws. A name holding '/'
// or '\' is returned as it is, with the path ignored. Otherwise an empty path is taken from the
// motor, and a separator is added when missing: "/dados" gives "/dados/<id>-mdfe.xml".
std::string Manifesto::CalcularNomeArquivoCompleto(std::string NomeArquivo, std::string PathArquivo) {
    if (NomeArquivo.empty()) {
        std::string id = NumID();
        if (id.empty()) throw ENordelDFeException("ID Inválido. Impossível Salvar XML");
        NomeArquivo = id + "-mdfe.xml";
    }
    if (NomeArquivo.find('/') != std::string::npos || NomeArquivo.find('\\') != std::string::npos)
        return NomeArquivo;
    if (PathArquivo.empty()) {
        auto& m = motor();
        PathArquivo = m.GetPathMDFe(mdfe_->emit.CNPJCPF, mdfe_->emit.IE, mdfe_->Ide.dhEmi);
    }
    if (!PathArquivo.empty() && PathArquivo.back() != '/' && PathArquivo.back() != '\\') PathArquivo += '/';
    return PathArquivo + NomeArquivo;
}

// Generates first when nothing exists yet. NomeArq takes the computed path even when the write
// then fails.
bool Manifesto::GravarXML(const std::string& NomeArquivo, const std::string& PathArquivo) {
    if (xmlOriginal_.empty()) GerarXML();
    NomeArq = CalcularNomeArquivoCompleto(NomeArquivo, PathArquivo);
    return motor().GravarArquivo(NomeArq, xmlOriginal_);
}

bool Manifesto::GravarStream(std::ostream& AStream) {
    // Returns the stream's state after the write, so a failing stream gives false.
    if (xmlOriginal_.empty()) GerarXML();
    AStream << xmlOriginal_;
    return static_cast<bool>(AStream);
}

void Manifesto::Imprimir() { motor().ImprimirDAMDFE(*this, false); }
void Manifesto::ImprimirPDF() { motor().ImprimirDAMDFE(*this, true); }

// ---- TManifestos ----

TManifestos::TManifestos(TMotorManifestos* AOwner) : owner_(AOwner) {
    // A collection without an owner is refused, because every manifest reaches the motor through
    // it.
    if (!owner_) throw ENordelDFeException("AOwner deve ser do tipo TNordelMDFe");
}

Manifesto& TManifestos::Add() {
    // Each manifest lives behind a unique_ptr, so references returned by Add stay valid as the
    // vector grows.
    itens_.push_back(std::make_unique<Manifesto>(*this));
    return *itens_.back();
}

void TManifestos::Assinar() {
    // Each of these loops stops at the first manifest that throws, leaving later ones untouched.
    for (auto& i : itens_) i->Assinar();
}
void TManifestos::Validar() {
    for (auto& i : itens_) i->Validar();
}
void TManifestos::GerarMDFe() {
    for (auto& i : itens_) i->GerarXML();
}

bool TManifestos::LoadFromFile(const std::string& CaminhoArquivo, bool AGerarMDFe) {
    bool ok = false;
    std::string texto = lerArquivo(CaminhoArquivo, ok);
    if (!ok) throw ENordelDFeException("Arquivo não encontrado: " + CaminhoArquivo);
    size_t antes = itens_.size();
    bool r = LoadFromString(texto, AGerarMDFe);
    // Only the manifests added by this load get the file's path as their name.
    for (size_t i = antes; i < itens_.size(); ++i) itens_[i]->NomeArq = CaminhoArquivo;
    return r;
}

bool TManifestos::LoadFromStream(std::istream& AStream, bool AGerarMDFe) {
    // Flags are cleared first so that a stream already at end of file can be rewound and read in
    // full.
    AStream.clear();
    AStream.seekg(0);
    std::string texto((std::istreambuf_iterator<char>(AStream)), std::istreambuf_iterator<char>());
    return LoadFromString(texto, AGerarMDFe);
}

// The text is split into one piece per "</MDFe>". For
// "<mdfeProc><MDFe>…</MDFe><protMDFe>…</protMDFe></mdfeProc><MDFe>…</MDFe>" the first piece ends
// at "</mdfeProc>" and the second at "</MDFe>". The result is true whenever the collection holds
// any manifest, including ones added earlier.
bool TManifestos::LoadFromString(const std::string& AXMLString, bool AGerarMDFe) {
    std::string resto = semDeclaracao(AXMLString);
    if (!utf8Valido(resto)) resto = platform::toUtf8(resto, platform::CodePage::CP1252);
    while (true) {
        size_t fimMDFe = resto.find("</MDFe>");
        if (fimMDFe == std::string::npos) break;
        // The piece ends with the wrapper that holds this MDFe, if any: an
        // mdfeProc later in the text does not swallow a plain MDFe before it.
        size_t fim = fimMDFe + 7;
        for (const char* envelope : {"mdfeProc", "procMDFe"}) {
            size_t abre = resto.find(std::string("<") + envelope);
            if (abre != std::string::npos && abre < fimMDFe) {
                size_t fecha = resto.find(std::string("</") + envelope + ">", fimMDFe);
                if (fecha != std::string::npos) {
                    // The envelope's length plus 3 covers "</" and ">".
                    fim = fecha + std::char_traits<char>::length(envelope) + 3;
                    break;
                }
            }
        }
        std::string peca = resto.substr(0, fim);
        resto = trim(std::string_view(resto).substr(fim));
        Manifesto& m = Add();
        m.LerXML(peca);
        if (AGerarMDFe) m.GerarXML();
    }
    return !itens_.empty();
}

// The argument is split into folder and name, and the same pair is passed to every manifest. A
// path ending in a separator leaves the name empty, so each manifest takes its own Id-based name.
// The loop stops at the first failed write.
bool TManifestos::GravarXML(const std::string& PathNomeArquivo) {
    std::string nome, pasta;
    size_t sep = PathNomeArquivo.find_last_of("/\\");
    if (sep == std::string::npos) nome = PathNomeArquivo;
    else {
        pasta = PathNomeArquivo.substr(0, sep + 1);
        nome = PathNomeArquivo.substr(sep + 1);
    }
    for (auto& i : itens_)
        if (!i->GravarXML(nome, pasta)) return false;
    return true;
}

void TManifestos::Imprimir() {
    for (auto& i : itens_) i->Imprimir();
}
void TManifestos::ImprimirPDF() {
    for (auto& i : itens_) i->ImprimirPDF();
}

// ---- TProcMDFeXML ----

std::string TProcMDFeXML::protocoloDosCampos() const {
    // A protocol built from the fields already set in the process data.
    return GerarProtMDFe(*proc_, "versao=\"" + proc_->Versao + "\"");
}

bool TProcMDFeXML::GerarXML() {
    TProcMDFe& p = *proc_;
    Gerador.LimparAlertas();
    Gerador.Reiniciar();

    // Files are read only when neither part is set yet. Both parts are stored at the end of this
    // branch, so a later call reuses them.
    if (p.XML_MDFe.empty() && p.XML_Prot.empty()) {
        bool ok = false;
        std::string xmlMDFe = lerArquivo(p.PathMDFe, ok);
        if (!ok) Gerador.wAlerta("XR04", "MDFe", "MDFe", "Arquivo não encontrado");
        // The key is the text after Id="MDFe up to the closing quote.
        const std::string marca = "Id=\"MDFe";
        size_t idPos = xmlMDFe.find(marca);
        if (idPos != std::string::npos) {
            size_t ini = idPos + marca.size();
            size_t fim = xmlMDFe.find('"', ini);
            p.chMDFe = fim == std::string::npos ? std::string() : xmlMDFe.substr(ini, fim - ini);
        }
        if (trim(p.chMDFe).empty())
            Gerador.wAlerta("XR01", "ID/MDFe", "Numero da chave do MDFe", "Nenhum valor informado");

        std::string protocolo;
        const bool temRecibo = !p.PathRetConsReciMDFe.empty();
        const bool temSituacao = !p.PathRetConsSitMDFe.empty();
        // Exactly one of the two paths picks the source. When both are set, no branch builds a
        // protocol.
        if (!temRecibo && !temSituacao) {
            if (!trim(p.chMDFe).empty() || !trim(p.nProt).empty()) protocolo = protocoloDosCampos();
            else Gerador.wAlerta("XR06", "RECIBO/SITUAÇÃO", "RECIBO/SITUAÇÃO", "Arquivo não encontrado");
        } else if (temRecibo && !temSituacao) {
            bool okRet = false;
            std::string ret = lerArquivo(p.PathRetConsReciMDFe, okRet);
            if (!okRet) {
                Gerador.wAlerta("XR06", "PROTOCOLO", "PROTOCOLO", "Arquivo não encontrado");
            } else {
                TLeitor l;
                l.Arquivo = ret;
                size_t alertasAntes = Gerador.ListaDeAlertas.size();
                // Walks each protMDFe group in the receipt answer until one carries this
                // manifest's key.
                for (int i = 1; !l.rExtrai(1, "protMDFe", "", i).empty(); ++i) {
                    if (l.rStr("chMDFe") == p.chMDFe) {
                        p.nProt = l.rStr("nProt");
                        protocolo = l.Nivel(1);
                        // Once a match is found, the alerts raised for non-matching groups before
                        // it are dropped.
                        Gerador.ListaDeAlertas.resize(alertasAntes);
                        break;
                    }
                    if (trim(l.rStr("nProt")).empty())
                        Gerador.wAlerta("XR01", "PROTOCOLO/MDFe", "Numero do protocolo", "Nenhum valor informado");
                }
            }
        } else if (temSituacao && !temRecibo) {
            bool okRet = false;
            std::string ret = lerArquivo(p.PathRetConsSitMDFe, okRet);
            if (!okRet) {
                Gerador.wAlerta("XR06", "SITUAÇÃO", "SITUAÇÃO", "Arquivo não encontrado");
            } else {
                TLeitor l;
                l.Arquivo = ret;
                l.Grupo = ret;
                // Fields are copied from infCanc when cStat reads 101 and from infProt otherwise.
                std::string fonte = l.rStr("cStat") == "101" ? l.rExtrai(1, "infCanc") : l.rExtrai(1, "infProt");
                // Copies a tag together with its element from the chosen group; a missing tag
                // contributes nothing.
                auto copia = [&](const char* tag) {
                    std::string abre = std::string("<") + tag + ">", fecha = std::string("</") + tag + ">";
                    size_t a = fonte.find(abre);
                    size_t f = a == std::string::npos ? std::string::npos : fonte.find(fecha, a);
                    return f == std::string::npos ? std::string() : fonte.substr(a, f + fecha.size() - a);
                };
                protocolo = "<protMDFe versao=\"" + p.Versao + "\"><infProt>";
                for (const char* tag : {"tpAmb", "verAplic", "chMDFe", "dhRecbto", "nProt", "digVal", "cStat", "xMotivo"})
                    protocolo += copia(tag);
                protocolo += "</infProt>";
                TLeitor lf;
                lf.Grupo = ret;
                // An infFisco group is written only when the answer carries a cMsg.
                if (!lf.ConteudoTag("cMsg").empty())
                    protocolo += "<infFisco>" + copia("cMsg") + copia("xMsg") + "</infFisco>";
                protocolo += "</protMDFe>";
            }
        }
        p.XML_MDFe = xmlMDFe;
        p.XML_Prot = protocolo;
    }

    // Output is written only with no alerts and both parts present. The MDFe element, from "<MDFe
    // xmlns" to the first "</MDFe>", is wrapped in mdfeProc with the version and namespace and
    // followed by the protocol.
    if (Gerador.ListaDeAlertas.empty() && !p.XML_MDFe.empty() && !p.XML_Prot.empty()) {
        size_t a = p.XML_MDFe.find("<MDFe xmlns");
        size_t f = a == std::string::npos ? std::string::npos : p.XML_MDFe.find("</MDFe>", a);
        if (a == std::string::npos || f == std::string::npos) {
            Gerador.wAlerta("XR04", "MDFe", "MDFe", "MDFe não encontrada no XML");
        } else {
            Gerador.wTexto(kDeclaracaoUTF8);
            Gerador.wTexto("<mdfeProc versao=\"" + p.Versao + "\" xmlns=\"" + kNamespaceMDFe + "\">");
            Gerador.wTexto(p.XML_MDFe.substr(a, f + 7 - a));
            Gerador.wTexto(p.XML_Prot);
            Gerador.wTexto("</mdfeProc>");
        }
    }
    return Gerador.ListaDeAlertas.empty();
}

}  // namespace nordel::document
