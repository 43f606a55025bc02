/*
 * Serializes a TMDFe into MDF-e XML through the TGerador member Gerador, and reports success only
 * when no alert was raised. GerarXml is the entry point. It composes the access key from ide and
 * emit fields, writes the derived Id, cDV and cMDF back into the document, then calls the gerar*
 * methods in schema order, adds the optional infMDFeSupl and Signature, and wraps everything in
 * mdfeProc with a protocol when nProt is filled. Checks never stop output: a bad value or too many
 * occurrences only appends to Gerador.ListaDeAlertas. The private key chave_ is set by GerarXml
 * and read later for cMDF, the signature URI and the CSRT hash, so the gerar* methods depend on
 * GerarXml having run first.
 */
#include "document/mdfe_writer.h"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <cmath>

#include "document/access_key.h"
#include "document/time_zone.h"
#include "platform/codepage.h"
#include "platform/text.h"

namespace nordel::document {

namespace {

using platform::trim;

using TC = TTipoCampo;

// The canonicalization URI is written twice: once as the CanonicalizationMethod and again as the
// second Transform of the Reference.
constexpr const char* kC14N = "http://www.w3.org/TR/2001/REC-xml-c14n-20010315";


// Turns a code held as text into an int by its digits. Nine digits always fit in an int, so the
// size check keeps std::stoi from throwing on long input. Empty or longer digit strings give 0
// instead. For example, a modelo of "58" gives 58.
int numeroDe(const std::string& s) {
    std::string d = SomenteNumeros(s);
    if (d.empty() || d.size() > 9) return 0;
    return std::stoi(d);
}

// EVP_EncodeBlock writes 4 characters per started 3-byte block plus a terminating NUL, so the
// buffer reserves one extra byte. The string is then cut to the returned length, which leaves the
// NUL out. For a 20-byte SHA-1 digest that is 4*7+1 = 29 bytes, cut to 28 characters.
std::string base64(const unsigned char* data, size_t len) {
    std::string out(4 * ((len + 2) / 3) + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, static_cast<int>(len));
    out.resize(static_cast<size_t>(n));
    return out;
}

}  // namespace

// Builds the XMLDSig Signature in its own generator and splices the finished text into g. Only
// URI, DigestValue, SignatureValue and X509Certificate come from s. The algorithms are fixed:
// C14N, RSA-SHA1, the enveloped-signature transform and a SHA-1 digest.
void GerarXmlAssinatura(TGerador& g, const TSignature& s) {
    TGerador sig;
    sig.Opcoes = g.Opcoes;
    // The caller's options are copied, but this one option is always off for the signature text,
    // whatever g uses.
    sig.Opcoes.TagVaziaNoFormatoResumido = false;
    sig.wGrupo(std::string("Signature xmlns=\"") + kNamespaceXMLDSig + "\"");
    sig.wGrupo("SignedInfo");
    sig.wTexto(std::string("<CanonicalizationMethod Algorithm=\"") + kC14N + "\"/>");
    sig.wTexto(std::string("<SignatureMethod Algorithm=\"") + kNamespaceXMLDSig + "rsa-sha1\"/>");
    sig.wGrupo("Reference URI=\"" + s.URI + "\"");
    sig.wGrupo("Transforms");
    sig.wTexto(std::string("<Transform Algorithm=\"") + kNamespaceXMLDSig + "enveloped-signature\"/>");
    sig.wTexto(std::string("<Transform Algorithm=\"") + kC14N + "\"/>");
    sig.wGrupo("/Transforms");
    sig.wTexto(std::string("<DigestMethod Algorithm=\"") + kNamespaceXMLDSig + "sha1\"/>");
    sig.wCampo(TC::tcStr, "XS10", "DigestValue", 1, 999, 1, s.DigestValue, "Digest Value", false);
    sig.wGrupo("/Reference");
    sig.wGrupo("/SignedInfo");
    sig.wCampo(TC::tcStr, "XS12", "SignatureValue", 1, 999, 1, s.SignatureValue, "Signature Value", false);
    sig.wGrupo("KeyInfo");
    sig.wGrupo("X509Data");
    // A certificate's Base64 text easily passes 999 characters; no upper bound here.
    sig.wCampo(TC::tcStr, "XS15", "X509Certificate", 1, 65535, 1, s.X509Certificate, "X509 Certificate", false);
    sig.wGrupo("/X509Data");
    sig.wGrupo("/KeyInfo");
    sig.wGrupo("/Signature");
    // The signature is appended as raw text, so g applies no further field checks to it.
    g.wTexto(sig.ArquivoFormatoXML);
    // Alerts raised while writing the signature would be lost with the local generator, so they
    // are copied into the caller's list.
    for (auto& a : sig.ListaDeAlertas) g.ListaDeAlertas.push_back(a);
}

// The groups below are rows of wCampo that look alike but name other fields,
// ids, bounds and texts each; only groups with the same fields share code.
TMDFeW::TMDFeW(TMDFe& mdfe) : mdfe_(&mdfe) {
    Gerador.SetIgnorarGrupos("|?xml version|MDFe xmlns|infMDFe versao|");
    Gerador.Opcoes.QuebraLinha = ";";
}

// Writes a date-time field in the layout the version requires. Before version 3 it is a tcDatHor
// of exactly 19 characters. From version 3 it is a string of exactly 25 characters that
// DataHoraComFuso builds for the UF whose sigla matches Ide.cUF; the six extra characters hold the
// zone offset. obrigatorio maps to wCampo's required flag, 1 or 0.
void TMDFeW::campoDH(const char* id, const char* tag, const DateTime& d, bool obrigatorio, const char* desc) {
    if (!v3()) {
        Gerador.wCampo(TC::tcDatHor, id, tag, 19, 19, obrigatorio ? 1 : 0, d, desc);
        return;
    }
    std::string texto = DataHoraComFuso(d, CodigoParaSiglaUF(mdfe_->Ide.cUF));
    Gerador.wCampo(TC::tcStr, id, tag, 25, 25, obrigatorio ? 1 : 0, texto, desc);
}

// Only warns and never trims. Callers run this after their loop, so every item has already been
// written. A count equal to max passes. With max 50, a 51st infMunCarrega gives the alert text
// ending "Máximo 50".
void TMDFeW::ocorrencias(size_t count, size_t max, const char* id, const char* tag, const char* desc) {
    if (count > max)
        Gerador.wAlerta(id, tag, desc,
                        "Número de ocorrências maior que o máximo permitido - Máximo " + std::to_string(max));
}

// Called after the UF field is written, so an invalid sigla still appears in the XML, followed by
// an alert.
void TMDFeW::alertaUF(const std::string& uf, const char* id, const char* tag, const char* desc) {
    if (!SiglaUFValida(uf)) Gerador.wAlerta(id, tag, desc, "Conteúdo inválido");
}

bool TMDFeW::GerarXml() {
    TMDFe& m = *mdfe_;
    // Clearing the alerts and restarting the generator lets the same writer be run again without
    // old output or old alerts leaking into the new result.
    Gerador.LimparAlertas();
    Gerador.Reiniciar();
    // Rounding to two decimals absorbs floating error before the exact comparison. For example,
    // 2.9999999 becomes 300/100 = 3 and selects ve300. Every value other than 3 after rounding
    // selects ve100.
    double versao = std::round(m.infMDFe.versao * 100) / 100;
    VersaoDF = versao == 3 ? TVersaoMDFe::ve300 : TVersaoMDFe::ve100;

    // The tpEmis code and the modelo text are turned into numbers by numeroDe. Non-numeric text
    // therefore reaches the key as 0.
    chave_ = ComporChaveAcesso(m.Ide.cUF, m.Ide.dhEmi, m.emit.CNPJCPF, m.Ide.serie, m.Ide.nMDF,
                               numeroDe(toCode(m.Ide.tpEmis)), m.Ide.cMDF, numeroDe(m.Ide.modelo));
    // GerarXml changes the document: Id, cDV and cMDF are overwritten with values derived from the
    // key, so a later read of the model sees them.
    m.infMDFe.Id = "MDFe" + chave_;
    m.Ide.cDV = DigitoDaChave(chave_);
    m.Ide.cMDF = CodigoDaChave(chave_);

    // A blank nProt means a plain MDFe. A filled nProt opens mdfeProc here, and it is closed only
    // after the protocol text is written at the end.
    const bool comProtocolo = !trim(m.procMDFe.nProt).empty();
    const std::string versaoStr = m.infMDFe.VersaoStr();
    if (comProtocolo) Gerador.wGrupo("mdfeProc " + versaoStr + " xmlns=\"" + kNamespaceMDFe + "\"");
    Gerador.wGrupo(std::string("MDFe xmlns=\"") + kNamespaceMDFe + "\"");
    Gerador.wGrupo("infMDFe " + versaoStr + " Id=\"" + m.infMDFe.Id + "\"");

    gerarIde();
    gerarEmit();
    gerarInfModal();
    gerarInfDoc();
    if (v3()) {
        gerarSeg();
        gerarProdPred();
    }
    gerarTot();
    gerarLacres();
    gerarAutXML();
    gerarInfAdic();
    if (v3()) gerarInfRespTec();
    Gerador.wGrupo("/infMDFe");

    // The QR code is trimmed and wrapped in CDATA. The 50 to 1000 length bounds are checked on the
    // wrapped text, so the 12 marker characters count toward them.
    if (!trim(m.infMDFeSupl.qrCodMDFe).empty()) {
        Gerador.wGrupo("infMDFeSupl");
        Gerador.wCampo(TC::tcStr, "#196", "qrCodMDFe", 50, 1000, 1,
                       "<![CDATA[" + trim(m.infMDFeSupl.qrCodMDFe) + "]]>",
                       "Texto com o QR-Code impresso no DAMDFE", false);
        Gerador.wGrupo("/infMDFeSupl");
    }

    const auto& s = m.signature;
    // assinada needs all three values filled, and semAssinatura needs all three empty. A partly
    // filled signature matches neither, so under the two "Somente" options it is left out and only
    // taSempre writes it.
    const bool assinada = !s.DigestValue.empty() && !s.SignatureValue.empty() && !s.X509Certificate.empty();
    const bool semAssinatura = s.DigestValue.empty() && s.SignatureValue.empty() && s.X509Certificate.empty();
    bool gerarAssinatura = false;
    switch (Opcoes.GerarTagAssinatura) {
        case TTagAssinatura::taSempre: gerarAssinatura = true; break;
        case TTagAssinatura::taNunca: gerarAssinatura = false; break;
        case TTagAssinatura::taSomenteSeAssinada: gerarAssinatura = assinada; break;
        case TTagAssinatura::taSomenteParaNaoAssinada: gerarAssinatura = semAssinatura; break;
    }
    if (gerarAssinatura) {
        // The URI points at the infMDFe Id just composed, "#MDFe" plus the key. It is stored back
        // into the document's signature.
        m.signature.URI = "#MDFe" + chave_;
        GerarXmlAssinatura(Gerador, m.signature);
    }
    // Signature sits inside MDFe, after infMDFe and the optional infMDFeSupl.
    Gerador.wGrupo("/MDFe");

    if (comProtocolo) {
        gerarProtocolo();
        Gerador.wGrupo("/mdfeProc");
    }
    // The XML is complete even when this returns false. false only means that at least one alert
    // was recorded.
    return Gerador.ListaDeAlertas.empty();
}

void TMDFeW::gerarIde() {
    const TIde& ide = mdfe_->Ide;
    auto& g = Gerador;
    g.wGrupo("ide", "#004");
    g.wCampo(TC::tcInt, "#005", "cUF", 2, 2, 1, ide.cUF, "Código do UF (Unidade da Federação)");
    // cUF is written even when it is invalid; the alert is what marks it.
    if (!CodigoUFValido(ide.cUF))
        g.wAlerta("#005", "cUF", "Código do UF (Unidade da Federação)", "Conteúdo inválido");
    g.wCampo(TC::tcStr, "#006", "tpAmb", 1, 1, 1, toCode(ide.tpAmb), "Identificação do Ambiente");
    g.wCampo(TC::tcStr, "#007", "tpEmit", 1, 1, 1, toCode(ide.tpEmit), "Tipo do Emitente");
    // tpTransp exists only from version 3 and is left out when set to ttNenhum. It reuses the
    // identifier "#007" of tpEmit.
    if (v3() && ide.tpTransp != TTransportadorMDFe::ttNenhum)
        g.wCampo(TC::tcStr, "#007", "tpTransp", 1, 1, 0, toCode(ide.tpTransp), "Tipo de Transportador");
    // modelo is text in the model. numeroDe writes 0 when it holds no digits or more than nine.
    g.wCampo(TC::tcInt, "#008", "mod", 2, 2, 1, numeroDe(ide.modelo), "Modelo");
    g.wCampo(TC::tcInt, "#009", "serie", 1, 3, 1, ide.serie, "Série do Documento Fiscal");
    g.wCampo(TC::tcInt, "#010", "nMDF", 1, 9, 1, ide.nMDF, "Número do Manifesto");
    // cMDF is cut from the composed key, eight characters starting at offset 35, just before the
    // final check digit. std::string::substr throws if the key is shorter than 35 characters.
    g.wCampo(TC::tcStr, "#011", "cMDF", 8, 8, 1, chave_.substr(35, 8),
             "Código numérico que compõe a Chave de Acesso");
    g.wCampo(TC::tcInt, "#012", "cDV", 1, 1, 1, ide.cDV, "Digito Verificador");
    g.wCampo(TC::tcStr, "#013", "modal", 1, 1, 1, toCode(ide.modal), "Tipo de Modal");
    campoDH("#014", "dhEmi", ide.dhEmi, true, "Data de emissão");
    g.wCampo(TC::tcStr, "#015", "tpEmis", 1, 1, 1, toCode(ide.tpEmis), "Forma de Emissão do DF-e");
    g.wCampo(TC::tcStr, "#016", "procEmi", 1, 1, 1, toCode(ide.procEmi), "Processo de emissão do DF-e");
    g.wCampo(TC::tcStr, "#017", "verProc", 1, 20, 1, ide.verProc, "Versão do Processo de emissão do DF-e");
    g.wCampo(TC::tcStr, "#018", "UFIni", 2, 2, 1, ide.UFIni, "Sigla da UF");
    alertaUF(ide.UFIni, "#018", "UFIni", "Sigla da UF");
    g.wCampo(TC::tcStr, "#019", "UFFim", 2, 2, 1, ide.UFFim, "Sigla da UF");
    alertaUF(ide.UFFim, "#019", "UFFim", "Sigla da UF");
    // Each municipality is written in full; the 50-item limit is checked only afterward by
    // ocorrencias.
    for (const auto& mc : ide.infMunCarrega) {
        g.wGrupo("infMunCarrega", "#020");
        g.wCampo(TC::tcInt, "#021", "cMunCarrega", 7, 7, 1, mc.cMunCarrega, "Código do Município de Carregamento");
        g.wCampo(TC::tcStr, "#022", "xMunCarrega", 2, 60, 1, mc.xMunCarrega, "Nome do Município de Carregamento");
        g.wGrupo("/infMunCarrega");
    }
    ocorrencias(ide.infMunCarrega.size(), 50, "#020", "infMunCarrega");
    for (const auto& p : ide.infPercurso) {
        g.wGrupo("infPercurso", "#023");
        g.wCampo(TC::tcStr, "#024", "UFPer", 2, 2, 1, p.UFPer, "Sigla da UF do percurso do veículo");
        g.wGrupo("/infPercurso");
    }
    ocorrencias(ide.infPercurso.size(), 25, "#023", "infPercurso");
    // dhIniViagem is optional. It is written only when the date is set, and then with the same
    // version-dependent format as dhEmi.
    if (ide.dhIniViagem.isSet())
        campoDH("#024a", "dhIniViagem", ide.dhIniViagem, false, "Data e Hora previstas de Inicio da Viagem");
    if (v3()) {
        // Both indicators exist only from version 3 and are written as the literal "1" only when
        // tiSim; any other value leaves the tag out.
        if (ide.indCanalVerde == TIndicador::tiSim)
            g.wCampo(TC::tcStr, "#027", "indCanalVerde", 1, 1, 0, "1", "Indicador de Canal Verde");
        if (ide.indCarregaPosterior == TIndicador::tiSim)
            g.wCampo(TC::tcStr, "#028", "indCarregaPosterior", 1, 1, 0, "1", "Indicador de Carregamento Posterior");
    }
    g.wGrupo("/ide");
}

void TMDFeW::gerarEmit() {
    const Temit& e = mdfe_->emit;
    auto& g = Gerador;
    g.wGrupo("emit", "#025");
    // wCampoCNPJCPF takes one identifier for each form of the document number.
    g.wCampoCNPJCPF("#026", "#026a", e.CNPJCPF);
    // IE, and fone further down, are reduced to their digits before the length bounds are checked.
    // For example, "123.456.789" is sent as "123456789".
    g.wCampo(TC::tcStr, "#027", "IE", 2, 14, 1, SomenteNumeros(e.IE), "Inscrição Estadual");
    g.wCampo(TC::tcStr, "#028", "xNome", 2, 60, 1, e.xNome, "Razão Social ou Nome");
    g.wCampo(TC::tcStr, "#029", "xFant", 1, 60, 0, e.xFant, "Nome de Fantasia");
    const TenderEmit& a = e.enderEmit;
    g.wGrupo("enderEmit", "#030");
    g.wCampo(TC::tcStr, "#031", "xLgr", 2, 60, 1, a.xLgr, "Logradouro");
    g.wCampo(TC::tcStr, "#032", "nro", 1, 60, 1, a.nro, "Número");
    g.wCampo(TC::tcStr, "#033", "xCpl", 1, 60, 0, a.xCpl, "Complemento (Endereço)");
    g.wCampo(TC::tcStr, "#034", "xBairro", 2, 60, 1, a.xBairro, "Bairro");
    g.wCampo(TC::tcInt, "#035", "cMun", 7, 7, 1, a.cMun, "Código do Município");
    // An invalid municipality code is still written, then flagged.
    if (!CodigoMunicipioValido(a.cMun)) g.wAlerta("#035", "cMun", "Código do Município", "Conteúdo inválido");
    g.wCampo(TC::tcStr, "#036", "xMun", 1, 60, 1, a.xMun, "Nome do Município");
    g.wCampo(TC::tcInt, "#037", "CEP", 8, 8, 0, a.CEP, "CEP");
    g.wCampo(TC::tcStr, "#038", "UF", 2, 2, 1, a.UF, "Sigla da UF");
    alertaUF(a.UF, "#038", "UF", "Sigla da UF");
    g.wCampo(TC::tcStr, "#039", "fone", 7, 12, 0, SomenteNumeros(a.fone), "Telefone");
    g.wCampo(TC::tcStr, "#040", "email", 1, 60, 0, a.email, "Endereço de Email");
    g.wGrupo("/enderEmit");
    g.wGrupo("/emit");
}

void TMDFeW::gerarInfModal() {
    // The versaoModal attribute follows v3(): "3.00" or "1.00".
    Gerador.wGrupo(std::string("infModal versaoModal=\"") + (v3() ? "3.00" : "1.00") + "\"", "#041");
    // A modal outside these four cases leaves infModal as an empty group.
    switch (mdfe_->Ide.modal) {
        case TModalMDFe::moRodoviario: gerarRodo(); break;
        case TModalMDFe::moAereo: gerarAereo(); break;
        case TModalMDFe::moAquaviario: gerarAquav(); break;
        case TModalMDFe::moFerroviario: gerarFerrov(); break;
    }
    Gerador.wGrupo("/infModal");
}

void TMDFeW::gerarRodo() {
    const Trodo& r = mdfe_->rodo;
    auto& g = Gerador;
    g.wGrupo("rodo", "#01");
    if (v3()) {
        const TinfANTT& a = r.infANTT;
        // infANTT is written only if RNTRC is non-blank or one of its four lists has items. With
        // everything empty, the whole group is left out.
        if (!trim(a.RNTRC).empty() || !a.infCIOT.empty() || !a.valePed.disp.empty() || !a.infContratante.empty() ||
            !a.infPag.empty()) {
            g.wGrupo("infANTT", "#02");
            g.wCampo(TC::tcStr, "#02", "RNTRC", 8, 8, 0, SomenteNumeros(a.RNTRC),
                     "Registro Nacional de Transportadores Rodoviários de Carga");
            for (const auto& c : a.infCIOT) {
                g.wGrupo("infCIOT", "#04");
                g.wCampo(TC::tcStr, "#05", "CIOT", 12, 12, 0, c.CIOT, "Código Identificador da Operação de Transporte");
                g.wCampoCNPJCPF("#06", "#07", c.CNPJCPF);
                g.wGrupo("/infCIOT");
            }
            // The limit checks below only warn. Items past 990 are still written.
            ocorrencias(a.infCIOT.size(), 990, "#04", "infCIOT");
            if (!a.valePed.disp.empty()) {
                g.wGrupo("valePed", "#23");
                for (const auto& d : a.valePed.disp) {
                    g.wGrupo("disp", "#24");
                    g.wCampo(TC::tcStr, "#25", "CNPJForn", 14, 14, 1, d.CNPJForn,
                             "CNPJ da empresa fornecedora do Vale-Pedágio");
                    const char* descPg = "CNPJ do responsável pelo pagamento do Vale-Pedágio";
                    // The payer tag is chosen by the trimmed length. Exactly 14 characters go out
                    // as CNPJPg, and anything else, including empty, goes as CPFPg. The value is
                    // written untrimmed.
                    if (trim(d.CNPJPg).size() == 14) g.wCampo(TC::tcStr, "#26", "CNPJPg", 14, 14, 0, d.CNPJPg, descPg);
                    else g.wCampo(TC::tcStr, "#26", "CPFPg", 11, 11, 0, d.CNPJPg, descPg);
                    g.wCampo(TC::tcStr, "#27", "nCompra", 1, 20, 0, d.nCompra, "Número do comprovante de compra");
                    g.wCampo(TC::tcDe2, "#20", "vValePed", 1, 15, 1, d.vValePed, "Valor do Vale-Pedagio");
                    g.wCampo(TC::tcStr, "#", "tpValePed", 1, 2, 0, toCode(d.tpValePed), "Tipo de Vale Pedágio");
                    g.wGrupo("/disp");
                }
                ocorrencias(a.valePed.disp.size(), 990, "#24", "disp");
                g.wCampo(TC::tcStr, "#", "categCombVeic", 1, 2, 0, toCode(a.valePed.categCombVeic),
                         "Categoria de Combinação Veicular");
                g.wGrupo("/valePed");
            }
            for (const auto& c : a.infContratante) {
                g.wGrupo("infContratante", "#15");
                g.wCampo(TC::tcStr, "#", "xNome", 2, 60, 0, c.xNome, "Razão Social ou Nome");
                // A non-blank foreign id takes precedence over the CNPJ or CPF; only one of the
                // two is written.
                if (!trim(c.idEstrangeiro).empty())
                    g.wCampo(TC::tcStr, "#", "idEstrangeiro", 2, 20, 0, c.idEstrangeiro, "***");
                else
                    g.wCampoCNPJCPF("#16", "#17", c.CNPJCPF);
                g.wGrupo("/infContratante");
            }
            ocorrencias(a.infContratante.size(), 990, "#15", "infContratante");
            for (const auto& p : a.infPag) gerarInfPag(p);
            ocorrencias(a.infPag.size(), 990, "#", "infPag");
            g.wGrupo("/infANTT");
        }
    } else {
        g.wCampo(TC::tcStr, "#02", "RNTRC", 8, 8, 0, SomenteNumeros(r.RNTRC),
                 "Registro Nacional de Transportadores Rodoviários de Carga");
        g.wCampo(TC::tcStr, "#03", "CIOT", 12, 12, 0, r.CIOT, "Código Identificador da Operação de Transporte");
        if (!r.valePed.disp.empty()) {
            g.wGrupo("valePed", "#23");
            for (const auto& d : r.valePed.disp) {
                g.wGrupo("disp", "#24");
                g.wCampo(TC::tcStr, "#25", "CNPJForn", 14, 14, 1, d.CNPJForn,
                         "CNPJ da empresa fornecedora do Vale-Pedágio");
                g.wCampo(TC::tcStr, "#26", "CNPJPg", 14, 14, 0, d.CNPJPg,
                         "CNPJ do responsável pelo pagamento do Vale-Pedágio");
                g.wCampo(TC::tcStr, "#27", "nCompra", 1, 20, 1, d.nCompra, "Número do comprovante de compra");
                g.wGrupo("/disp");
            }
            ocorrencias(r.valePed.disp.size(), 990, "#24", "disp");
            g.wGrupo("/valePed");
        }
    }
    // veicTracao is always written. Trailers follow, with a limit of 3 checked after them.
    gerarVeicTracao();
    for (const auto& v : r.veicReboque) gerarVeicReboque(v);
    ocorrencias(r.veicReboque.size(), 3, "#24", "veicReboque");
    g.wCampo(TC::tcStr, "#45", "codAgPorto", 1, 16, 0, r.codAgPorto, "Código de Agendamento no Porto");
    // lacRodo exists only from version 3.
    if (v3()) {
        for (const auto& l : r.lacRodo) {
            g.wGrupo("lacRodo", "#57");
            g.wCampo(TC::tcStr, "#58", "nLacre", 1, 20, 1, l.nLacre, "Número dos Lacres");
            g.wGrupo("/lacRodo");
        }
        ocorrencias(r.lacRodo.size(), 990, "#57", "lacRodo");
    }
    g.wGrupo("/rodo");
}

// Writes one infPag entry. It contains the payee, the freight components, the contract value, and
// optional installments and banking data.
void TMDFeW::gerarInfPag(const TinfPagCollectionItem& p) {
    auto& g = Gerador;
    g.wGrupo("infPag", "#");
    g.wCampo(TC::tcStr, "#", "xNome", 2, 60, 0, p.xNome, "Razão Social ou Nome");
    if (!trim(p.idEstrangeiro).empty())
        g.wCampo(TC::tcStr, "#", "idEstrangeiro", 2, 20, 0, p.idEstrangeiro, "Identificação do Estrangeiro");
    else
        g.wCampoCNPJCPF("#", "#", p.CNPJCPF);
    for (const auto& c : p.Comp) {
        g.wGrupo("Comp", "#");
        g.wCampo(TC::tcStr, "#", "tpComp", 2, 2, 1, toCode(c.tpComp), "Tipo de Componente de Pagamento do Frete");
        g.wCampo(TC::tcDe2, "#", "vComp", 1, 15, 1, c.vComp, "Valor do Componente de Pagamento do Frete");
        g.wCampo(TC::tcStr, "#", "xComp", 2, 60, 0, c.xComp, "Descrição do Componente de Pagamento do Frete (Outros)");
        g.wGrupo("/Comp");
    }
    ocorrencias(p.Comp.size(), 990, "#", "Comp");
    g.wCampo(TC::tcDe2, "#", "vContrato", 1, 15, 1, p.vContrato, "Valor do Contrato");
    // indAltoDesemp and indAntecipaAdiant are both encoded by toCodeAltoDesemp.
    g.wCampo(TC::tcStr, "#", "indAltoDesemp", 1, 1, 0, toCodeAltoDesemp(p.indAltoDesemp), "");
    g.wCampo(TC::tcStr, "#", "indPag", 1, 1, 1, toCode(p.indPag), "Indicador da forma de pagamento");
    // vAdiant is required when present, but it is left out entirely when zero.
    if (p.vAdiant != 0) g.wCampo(TC::tcDe2, "#", "vAdiant", 1, 15, 1, p.vAdiant, "Valor do Adiantamento");
    g.wCampo(TC::tcStr, "#", "indAntecipaAdiant", 1, 1, 0, toCodeAltoDesemp(p.indAntecipaAdiant),
             "Indicador de antecipação do adiantamento");
    // Installments are written only for ipPrazo. For any other indPag a filled infPrazo list is
    // ignored.
    if (p.indPag == TIndPag::ipPrazo) {
        for (const auto& pr : p.infPrazo) {
            g.wGrupo("infPrazo", "#");
            g.wCampo(TC::tcInt, "#", "nParcela", 3, 3, 0, pr.nParcela, "Numero da Parcela");
            g.wCampo(TC::tcDat, "#", "dVenc", 10, 10, 0, pr.dVenc, "Data de vencimento");
            g.wCampo(TC::tcDe2, "#", "vParcela", 1, 15, 1, pr.vParcela, "Valor da Parcela");
            g.wGrupo("/infPrazo");
        }
        ocorrencias(p.infPrazo.size(), 990, "#", "infPrazo");
    }
    g.wCampo(TC::tcStr, "#", "tpAntecip", 1, 1, 0, toCode(p.tpAntecip), "Tipo de Permissão de antecipação");
    const TinfBanc& b = p.infBanc;
    // infBanc is always written, with one choice in order: PIX, then CNPJIPEF, then codBanco with
    // codAgencia. When all are blank, the last branch writes the bank pair empty with the required
    // flag set.
    g.wGrupo("infBanc", "#");
    if (!trim(b.PIX).empty()) {
        g.wCampo(TC::tcStr, "#", "PIX", 2, 60, 1, b.PIX, "Chave PIX");
    } else if (!trim(b.CNPJIPEF).empty()) {
        g.wCampo(TC::tcStr, "#", "CNPJIPEF", 14, 14, 1, b.CNPJIPEF,
                 "CNPJ da Instituição de pagamento Eletrônico do Frete");
    } else {
        g.wCampo(TC::tcStr, "#", "codBanco", 3, 5, 1, b.codBanco, "Código do Banco");
        g.wCampo(TC::tcStr, "#", "codAgencia", 1, 10, 1, b.codAgencia, "Código da Agência");
    }
    g.wGrupo("/infBanc");
    g.wGrupo("/infPag");
}

void TMDFeW::gerarProp(const Tprop& p, bool tracao) {
    // Only CNPJCPF, RNTRC and xNome decide whether prop is written. An owner with just IE, UF or
    // tpProp filled is skipped.
    if (trim(p.CNPJCPF).empty() && trim(p.RNTRC).empty() && trim(p.xNome).empty()) return;
    auto& g = Gerador;
    // The same fields get different identifiers for the traction vehicle and for a trailer. For
    // example, RNTRC is "#13" for tracao and "#33" for a trailer.
    g.wGrupo("prop", tracao ? "#32" : "#30");
    g.wCampoCNPJCPF(tracao ? "#11" : "#31", tracao ? "#12" : "#32", p.CNPJCPF);
    g.wCampo(TC::tcStr, tracao ? "#13" : "#33", "RNTRC", 8, 8, 1, SomenteNumeros(p.RNTRC),
             "Registro Nacional de Transportadores Rodoviários de Carga");
    g.wCampo(TC::tcStr, tracao ? "#14" : "#34", "xNome", 2, 60, 1, p.xNome, "Razão Social ou Nome");
    const char* idIE = tracao ? "#15" : "#35";
    std::string ie = trim(p.IE);
    // IE has three forms, compared after trimming. Empty is written with a minimum of 0. The exact
    // text "ISENTO" is kept as is. Anything else is reduced to digits with a minimum of 2, so "
    // 12.345-6 " becomes "123456".
    if (ie.empty()) g.wCampo(TC::tcStr, idIE, "IE", 0, 14, 1, "", "Inscrição Estadual");
    else if (ie == "ISENTO") g.wCampo(TC::tcStr, idIE, "IE", 0, 14, 1, ie, "Inscrição Estadual");
    else g.wCampo(TC::tcStr, idIE, "IE", 2, 14, 1, SomenteNumeros(ie), "Inscrição Estadual");
    const char* idUF = tracao ? "#16" : "#36";
    g.wCampo(TC::tcStr, idUF, "UF", 2, 2, 1, p.UF, "Código do UF (Unidade da Federação)");
    alertaUF(p.UF, idUF, "UF", "Código do UF (Unidade da Federação)");
    g.wCampo(TC::tcStr, tracao ? "#17" : "#37", "tpProp", 1, 1, 1, toCode(p.tpProp), "Tipo de Proprietário");
    g.wGrupo("/prop");
}

// The fields the traction vehicle and a trailer share, up to the owner; a
// trailer's capacity in KG is required.
template <class V>
void TMDFeW::gerarVeiculo(const V& v, bool tracao) {
    // Each identifier is chosen by tracao: the traction vehicle uses "#05" to "#09", and a trailer
    // uses "#25" to "#29".
    auto& g = Gerador;
    g.wCampo(TC::tcStr, tracao ? "#05" : "#25", "cInt", 1, 10, 0, v.cInt, "Código interno do veículo");
    g.wCampo(TC::tcStr, tracao ? "#06" : "#26", "placa", 1, 7, 1, v.placa, "Placa do Veículo");
    g.wCampo(TC::tcStr, tracao ? "#06a" : "#26a", "RENAVAM", 9, 11, 0, v.RENAVAM, "RENAVAM");
    g.wCampo(TC::tcInt, tracao ? "#07" : "#27", "tara", 1, 6, 1, v.tara, "Tara em KG");
    g.wCampo(TC::tcInt, tracao ? "#08" : "#28", "capKG", 1, 6, tracao ? 0 : 1, v.capKG, "Capacidade em KG");
    g.wCampo(TC::tcInt, tracao ? "#09" : "#29", "capM3", 1, 3, 0, v.capM3, "Capacidade em m3");
    gerarProp(v.prop, tracao);
}

void TMDFeW::gerarVeicTracao() {
    const TveicTracao& v = mdfe_->rodo.veicTracao;
    auto& g = Gerador;
    g.wGrupo("veicTracao", "#04");
    gerarVeiculo(v, true);
    for (const auto& c : v.condutor) {
        g.wGrupo("condutor", "#18");
        g.wCampo(TC::tcStr, "#19", "xNome", 2, 60, 1, c.xNome, "Razão Social ou Nome");
        g.wCampo(TC::tcStr, "#20", "CPF", 11, 11, 1, c.CPF, "CPF");
        g.wGrupo("/condutor");
    }
    // Every condutor is written; the limit of 10 is only warned about.
    ocorrencias(v.condutor.size(), 10, "#18", "condutor");
    g.wCampo(TC::tcStr, "#21", "tpRod", 2, 2, 1, toCode(v.tpRod), "Tipo de Rodado");
    g.wCampo(TC::tcStr, "#22", "tpCar", 2, 2, 1, toCode(v.tpCar), "Tipo de Carroceria");
    g.wCampo(TC::tcStr, "#23", "UF", 2, 2, 0, v.UF, "Código do UF (Unidade da Federação)");
    // UF is optional here, so the sigla check runs only when the field is non-blank.
    if (!trim(v.UF).empty()) alertaUF(v.UF, "#23", "UF", "Sigla da UF");
    g.wGrupo("/veicTracao");
}

void TMDFeW::gerarVeicReboque(const TveicReboqueCollectionItem& v) {
    auto& g = Gerador;
    g.wGrupo("veicReboque", "#24");
    gerarVeiculo(v, false);
    g.wCampo(TC::tcStr, "#38", "tpCar", 2, 2, 1, toCode(v.tpCar), "Tipo de Carroceria");
    g.wCampo(TC::tcStr, "#39", "UF", 2, 2, 0, v.UF, "Código do UF (Unidade da Federação)");
    // As with the traction vehicle, a blank trailer UF gets no sigla check.
    if (!trim(v.UF).empty()) alertaUF(v.UF, "#39", "UF", "Sigla da UF");
    g.wGrupo("/veicReboque");
}

void TMDFeW::gerarAereo() {
    const Taereo& a = mdfe_->aereo;
    auto& g = Gerador;
    g.wGrupo("aereo", "#01");
    g.wCampo(TC::tcStr, "#02", "nac", 1, 4, 1, a.nac, "Marca da Nacionalidade da Aeronave");
    g.wCampo(TC::tcStr, "#03", "matr", 1, 6, 1, a.matr, "Marca da Matricula da Aeronave");
    g.wCampo(TC::tcStr, "#04", "nVoo", 5, 9, 1, a.nVoo, "Número do Vôo");
    g.wCampo(TC::tcStr, "#05", "cAerEmb", 3, 4, 1, a.cAerEmb, "Aeródromo de Embarque");
    g.wCampo(TC::tcStr, "#06", "cAerDes", 3, 4, 1, a.cAerDes, "Aeródromo de Destino");
    g.wCampo(TC::tcDat, "#07", "dVoo", 10, 10, 0, a.dVoo, "Data do Vôo");
    g.wGrupo("/aereo");
}

void TMDFeW::gerarAquav() {
    const Taquav& a = mdfe_->aquav;
    auto& g = Gerador;
    g.wGrupo("aquav", "#01");
    // From version 3, irin replaces CNPJAgeNav; only one of the two is written.
    if (v3()) g.wCampo(TC::tcStr, "#03", "irin", 1, 10, 1, a.irin, "Irin do navio sempre deverá ser informado");
    else g.wCampo(TC::tcStr, "#02", "CNPJAgeNav", 14, 14, 1, a.CNPJAgeNav, "CNPJ da Agência de Navegação");
    g.wCampo(TC::tcStr, "#04", "tpEmb", 2, 2, 1, a.tpEmb, "Tipo de Embarcação");
    g.wCampo(TC::tcStr, "#05", "cEmbar", 1, 10, 1, a.cEmbar, "Código da Embarcação");
    g.wCampo(TC::tcStr, "#06", "xEmbar", 1, 60, 1, a.xEmbar, "Nome da Embarcação");
    g.wCampo(TC::tcStr, "#07", "nViag", 1, 10, 1, a.nViagem, "Número da Viagem");
    g.wCampo(TC::tcStr, "#08", "cPrtEmb", 1, 5, 1, a.cPrtEmb, "Código do Porto de Embarque");
    g.wCampo(TC::tcStr, "#09", "cPrtDest", 1, 5, 1, a.cPrtDest, "Código do Porto de Destino");
    // prtTrans and tpNav exist only from version 3.
    if (v3()) {
        g.wCampo(TC::tcStr, "#10", "prtTrans", 1, 60, 0, a.prtTrans, "Porto de Transbordo");
        g.wCampo(TC::tcStr, "#11", "tpNav", 1, 1, 0, toCode(a.tpNav), "Tipo de Navegação");
    }
    for (const auto& t : a.infTermCarreg) {
        g.wGrupo("infTermCarreg", "#12");
        g.wCampo(TC::tcStr, "#13", "cTermCarreg", 1, 8, 1, t.cTermCarreg, "Código do Terminal de Carregamento");
        g.wCampo(TC::tcStr, "#", "xTermCarreg", 1, 60, 1, t.xTermCarreg, "Nome do Terminal de Carregamento");
        g.wGrupo("/infTermCarreg");
    }
    ocorrencias(a.infTermCarreg.size(), 5, "#12", "infTermCarreg");
    for (const auto& t : a.infTermDescarreg) {
        g.wGrupo("infTermDescarreg", "#14");
        g.wCampo(TC::tcStr, "#15", "cTermDescarreg", 1, 8, 1, t.cTermDescarreg, "Código do Terminal de Descarregamento");
        g.wCampo(TC::tcStr, "#", "xTermDescarreg", 1, 60, 1, t.xTermDescarreg, "Nome do Terminal de Descarregamento");
        g.wGrupo("/infTermDescarreg");
    }
    ocorrencias(a.infTermDescarreg.size(), 5, "#14", "infTermDescarreg");
    for (const auto& e : a.infEmbComb) {
        g.wGrupo("infEmbComb", "#16");
        g.wCampo(TC::tcStr, "#17", "cEmbComb", 1, 10, 1, e.cEmbComb, "Código da Embarcação do comboio");
        // xBalsa is required inside each infEmbComb, but only from version 3.
        if (v3()) g.wCampo(TC::tcStr, "#18", "xBalsa", 1, 60, 1, e.xBalsa, "Identificador da Balsa");
        g.wGrupo("/infEmbComb");
    }
    ocorrencias(a.infEmbComb.size(), 30, "#16", "infEmbComb");
    for (const auto& u : a.infUnidCargaVazia) {
        g.wGrupo("infUnidCargaVazia", "#019");
        g.wCampo(TC::tcStr, "#020", "idUnidCargaVazia", 1, 20, 1, u.idUnidCargaVazia, "Identificação da Unidade de Carga");
        g.wCampo(TC::tcStr, "#021", "tpUnidCargaVazia", 1, 1, 1, toCode(u.tpUnidCargaVazia), "Tipo de Unidade de Carga");
        g.wGrupo("/infUnidCargaVazia");
    }
    ocorrencias(a.infUnidCargaVazia.size(), 999, "#019", "infUnidCargaVazia");
    // Empty transport units and MMSI exist only from version 3.
    if (v3()) {
        for (const auto& u : a.infUnidTranspVazia) {
            g.wGrupo("infUnidTranspVazia", "#022");
            g.wCampo(TC::tcStr, "#023", "idUnidTranspVazia", 1, 20, 1, u.idUnidTranspVazia,
                     "Identificação da Unidade de Transporte");
            g.wCampo(TC::tcStr, "#024", "tpUnidTranspVazia", 1, 1, 1, toCode(u.tpUnidTranspVazia),
                     "Tipo de Unidade de Transporte");
            g.wGrupo("/infUnidTranspVazia");
        }
        ocorrencias(a.infUnidTranspVazia.size(), 999, "#022", "infUnidTranspVazia");
        g.wCampo(TC::tcStr, "#", "MMSI", 9, 9, 0, a.MMSI, "Maritime Mobile Service Identify");
    }
    g.wGrupo("/aquav");
}

void TMDFeW::gerarFerrov() {
    const Tferrov& f = mdfe_->ferrov;
    auto& g = Gerador;
    g.wGrupo("ferrov", "#01");
    g.wGrupo("trem", "#02");
    g.wCampo(TC::tcStr, "#03", "xPref", 1, 10, 1, f.xPref, "Prefixo do Trem");
    // Optional in every layout: an unknown release time is left out, not sent empty.
    campoDH("#04", "dhTrem", f.dhTrem, false, "Data e Hora de liberação do Trem na origem");
    g.wCampo(TC::tcStr, "#05", "xOri", 1, 3, 1, f.xOri, "Origem do Trem");
    g.wCampo(TC::tcStr, "#06", "xDest", 1, 3, 1, f.xDest, "Destino do Trem");
    g.wCampo(TC::tcInt, "#07", "qVag", 1, 3, 1, f.qVag, "Quantidade de vagões carregados");
    g.wGrupo("/trem");
    for (const auto& v : f.vag) {
        g.wGrupo("vag", "#08");
        // From version 3 each wagon carries two weights with three decimals and an optional type,
        // ahead of serie.
        if (mdfe_->infMDFe.versao >= 3) {
            g.wCampo(TC::tcDe3, "#09", "pesoBC", 1, 7, 1, v.pesoBC, "****");
            g.wCampo(TC::tcDe3, "#10", "pesoR", 1, 7, 1, v.pesoR, "****");
            g.wCampo(TC::tcStr, "#11", "tpVag", 1, 3, 0, v.tpVag, "****");
        }
        g.wCampo(TC::tcStr, "#12", "serie", 3, 3, 1, v.serie, "Número de série");
        g.wCampo(TC::tcInt, "#13", "nVag", 1, 8, 1, v.nVag, "Número de Identificação do vagão");
        g.wCampo(TC::tcInt, "#14", "nSeq", 1, 3, 0, v.nSeq, "Sequência do vagão na composição");
        g.wCampo(TC::tcDe3, "#15", "TU", 1, 7, 1, v.TU, "Tonelada Útil");
        g.wGrupo("/vag");
    }
    ocorrencias(f.vag.size(), 990, "#08", "vag");
    g.wGrupo("/ferrov");
}

void TMDFeW::gerarChave(const char* id, const char* tag, const std::string& chave, const char* desc) {
    // ChaveDoTexto normalizes the text first. The validity alert is raised only for a non-empty
    // result; an empty key is left to wCampo's required check.
    std::string d = ChaveDoTexto(chave);
    // Text, not digits: an NF-e or CT-e key carries its issuer's CNPJ, letters included.
    Gerador.wCampo(TC::tcStr, id, tag, 44, 44, 1, d, desc);
    if (!d.empty() && !ChaveAcessoValida(d)) Gerador.wAlerta(id, tag, desc, "Conteúdo inválido");
}

// Writes transport units with their seals and nested cargo units. qtdRat appears at both levels
// and is optional at both. No occurrence limits are checked for these lists.
void TMDFeW::gerarUnidTransp(const std::vector<TinfUnidTranspCollectionItem>& itens) {
    auto& g = Gerador;
    for (const auto& u : itens) {
        g.wGrupo("infUnidTransp", "#051");
        g.wCampo(TC::tcStr, "#052", "tpUnidTransp", 1, 1, 1, toCode(u.tpUnidTransp), "Tipo de Unidade de Transporte");
        g.wCampo(TC::tcStr, "#053", "idUnidTransp", 1, 20, 1, u.idUnidTransp, "Identificação da Unidade de Transporte");
        for (const auto& l : u.lacUnidTransp) {
            g.wGrupo("lacUnidTransp", "#054");
            g.wCampo(TC::tcStr, "#055", "nLacre", 1, 20, 1, l.nLacre, "Número dos Lacres");
            g.wGrupo("/lacUnidTransp");
        }
        for (const auto& c : u.infUnidCarga) {
            g.wGrupo("infUnidCarga", "#056");
            g.wCampo(TC::tcStr, "#057", "tpUnidCarga", 1, 1, 1, toCode(c.tpUnidCarga), "Tipo de Unidade de Carga");
            g.wCampo(TC::tcStr, "#058", "idUnidCarga", 1, 20, 1, c.idUnidCarga, "Identificação da Unidade de Carga");
            for (const auto& l : c.lacUnidCarga) {
                g.wGrupo("lacUnidCarga", "#059");
                g.wCampo(TC::tcStr, "#060", "nLacre", 1, 20, 1, l.nLacre, "Número dos Lacres");
                g.wGrupo("/lacUnidCarga");
            }
            g.wCampo(TC::tcDe2, "#061", "qtdRat", 1, 5, 0, c.qtdRat, "Quantidade Rateada");
            g.wGrupo("/infUnidCarga");
        }
        g.wCampo(TC::tcDe2, "#062", "qtdRat", 1, 5, 0, u.qtdRat, "Quantidade Rateada");
        g.wGrupo("/infUnidTransp");
    }
}

void TMDFeW::gerarPeri(const std::vector<TPeriCollectionItem>& itens) {
    // Before version 3, dangerous-goods items are never written, even when the list has entries.
    if (!v3()) return;
    auto& g = Gerador;
    for (const auto& p : itens) {
        g.wGrupo("peri", "#89");
        g.wCampo(TC::tcStr, "#90", "nONU", 1, 4, 1, p.nONU, "Número ONU/UN");
        g.wCampo(TC::tcStr, "#91", "xNomeAE", 1, 150, 1, p.xNomeAE, "Nome apropriado para embarque do produto");
        g.wCampo(TC::tcStr, "#92", "xClaRisco", 1, 40, 1, p.xClaRisco, "Classe e Risco secundário");
        g.wCampo(TC::tcStr, "#93", "grEmb", 1, 6, 0, p.grEmb, "Grupo de Embalagem");
        g.wCampo(TC::tcStr, "#94", "qTotProd", 1, 20, 1, p.qTotProd, "Quantidade total por produto");
        g.wCampo(TC::tcStr, "#95", "qVolTipo", 1, 60, 0, p.qVolTipo, "Quantidade e tipo de volumes");
        g.wGrupo("/peri");
    }
    ocorrencias(itens.size(), 990, "#89", "peri");
}

void TMDFeW::gerarInfDoc() {
    const TMDFe& m = *mdfe_;
    auto& g = Gerador;
    // The emitter type decides which document lists are written. A transportadora writes infCTe
    // and infCT, and any other emitter writes infNFe and infNF. The other pair in a municipality
    // is ignored.
    const bool transportadora = m.Ide.tpEmit == TTpEmitenteMDFe::teTransportadora;
    // What a CT-e, an NF-e and a carried MDF-e share after their key.
    auto documento = [&](const auto& d) {
        if (v3()) g.wCampo(TC::tcStr, "#", "indReentrega", 1, 1, 0, d.indReentrega, "Indicador de reentrega");
        gerarUnidTransp(d.infUnidTransp);
        gerarPeri(d.peri);
    };
    g.wGrupo("infDoc", "#040");
    for (const auto& md : m.infDoc.infMunDescarga) {
        g.wGrupo("infMunDescarga", "#045");
        g.wCampo(TC::tcInt, "#046", "cMunDescarga", 7, 7, 1, md.cMunDescarga, "Código do Município");
        if (!CodigoMunicipioValido(md.cMunDescarga))
            g.wAlerta("#046", "cMunDescarga", "Código do Município", "Conteúdo inválido");
        g.wCampo(TC::tcStr, "#047", "xMunDescarga", 2, 60, 1, md.xMunDescarga, "Nome do Município");
        if (transportadora) {
            for (const auto& d : md.infCTe) {
                g.wGrupo("infCTe", "#048");
                gerarChave("#049", "chCTe", d.chCTe, "Chave de acesso do CT-e referenciado");
                g.wCampo(TC::tcStr, "#050", "SegCodBarra", 36, 36, 0, d.SegCodBarra, "Segundo código de barras");
                documento(d);
                // Partial delivery is written only from version 3, for the aerial modal, and when
                // at least one of the two quantities is nonzero.
                if (v3() && m.Ide.modal == TModalMDFe::moAereo &&
                    (d.infEntregaParcial.qtdTotal != 0 || d.infEntregaParcial.qtdParcial != 0)) {
                    g.wGrupo("infEntregaParcial", "#96");
                    g.wCampo(TC::tcDe4, "#97", "qtdTotal", 1, 15, 1, d.infEntregaParcial.qtdTotal, "Quantidade Total");
                    g.wCampo(TC::tcDe4, "#98", "qtdParcial", 1, 15, 1, d.infEntregaParcial.qtdParcial, "Quantidade Parcial");
                    g.wGrupo("/infEntregaParcial");
                }
                g.wGrupo("/infCTe");
            }
            // The limit of 10000 applies to each municipality's list separately, not to the
            // manifest total.
            ocorrencias(md.infCTe.size(), 10000, "#048", "infCTe");
            for (const auto& d : md.infCT) {
                g.wGrupo("infCT", "#");
                g.wCampo(TC::tcStr, "#", "nCT", 1, 20, 1, d.nCT, "Número do CT");
                g.wCampo(TC::tcInt, "#", "serie", 1, 3, 1, d.serie, "Série do Documento Fiscal");
                g.wCampo(TC::tcInt, "#", "subser", 1, 2, 1, d.subser, "Subsérie do CT");
                g.wCampo(TC::tcDat, "#", "dEmi", 10, 10, 1, d.dEmi, "Data de emissão");
                g.wCampo(TC::tcDe2, "#", "vCarga", 1, 15, 1, d.vCarga, "Valor do documento");
                gerarUnidTransp(d.infUnidTransp);
                g.wGrupo("/infCT");
            }
            ocorrencias(md.infCT.size(), 10000, "#", "infCT");
        } else {
            for (const auto& d : md.infNFe) {
                g.wGrupo("infNFe", "#");
                gerarChave("#", "chNFe", d.chNFe, "Chave de acesso das NF-e referenciadas");
                g.wCampo(TC::tcStr, "#", "SegCodBarra", 36, 36, 0, d.SegCodBarra, "Segundo código de barras");
                documento(d);
                g.wGrupo("/infNFe");
            }
            ocorrencias(md.infNFe.size(), 10000, "#", "infNFe");
            for (const auto& d : md.infNF) {
                g.wGrupo("infNF", "#");
                g.wCampoCNPJ("#", d.CNPJ, 1058, true);
                g.wCampo(TC::tcStr, "#", "UF", 2, 2, 1, d.UF, "Sigla da UF");
                // A zero nNF becomes an empty string, so the required check flags it instead of a
                // "0" being sent.
                g.wCampo(TC::tcStr, "#", "nNF", 1, 20, 1, d.nNF == 0 ? std::string() : std::to_string(d.nNF),
                         "Número do Documento Fiscal");
                g.wCampo(TC::tcInt, "#", "serie", 1, 3, 1, d.serie, "Série do Documento Fiscal");
                g.wCampo(TC::tcDat, "#", "dEmi", 10, 10, 1, d.dEmi, "Data de emissão");
                g.wCampo(TC::tcDe2, "#", "vNF", 1, 15, 1, d.vNF, "Valor do documento");
                g.wCampo(TC::tcInt, "#", "PIN", 2, 9, 0, d.PIN, "PIN SUFRAMA");
                gerarUnidTransp(d.infUnidTransp);
                g.wGrupo("/infNF");
            }
            ocorrencias(md.infNF.size(), 10000, "#", "infNF");
        }
        // Carried MDF-e keys are written only for the waterway modal, whatever the emitter type.
        if (m.Ide.modal == TModalMDFe::moAquaviario) {
            for (const auto& d : md.infMDFeTransp) {
                g.wGrupo("infMDFeTransp", "#");
                gerarChave("#", "chMDFe", d.chMDFe, "Chave de acesso do MDF-e");
                documento(d);
                g.wGrupo("/infMDFeTransp");
            }
            ocorrencias(md.infMDFeTransp.size(), 10000, "#", "infMDFeTransp");
        }
        g.wGrupo("/infMunDescarga");
    }
    ocorrencias(m.infDoc.infMunDescarga.size(), 1000, "#045", "infMunDescarga");
    g.wGrupo("/infDoc");
}

void TMDFeW::gerarSeg() {
    const TMDFe& m = *mdfe_;
    auto& g = Gerador;
    // For a transportadora or a CT-e globalizado emitter, infSeg is always written, so empty
    // insurer data reaches the required checks. For other emitters it is written only when both
    // xSeg and CNPJ are non-blank.
    const bool exigeSeguradora = m.Ide.tpEmit == TTpEmitenteMDFe::teTransportadora ||
                                 m.Ide.tpEmit == TTpEmitenteMDFe::teTranspCTeGlobalizado;
    for (const auto& s : m.seg) {
        g.wGrupo("seg", "#118");
        g.wGrupo("infResp", "#119");
        g.wCampo(TC::tcStr, "#120", "respSeg", 1, 1, 1, toCode(s.respSeg), "Responsável pelo Seguro");
        // The insured's CNPJ or CPF is written only when the responsible party is the service
        // taker.
        if (s.respSeg == TRspSegMDFe::rsTomadorServico) g.wCampoCNPJCPF("#121", "#122", s.CNPJCPF, false);
        g.wGrupo("/infResp");
        if (exigeSeguradora || (!trim(s.xSeg).empty() && !trim(s.CNPJ).empty())) {
            g.wGrupo("infSeg", "#123");
            g.wCampo(TC::tcStr, "#124", "xSeg", 1, 30, 1, s.xSeg, "Nome da Seguradora");
            g.wCampoCNPJ("#125", s.CNPJ, 1058, true);
            g.wGrupo("/infSeg");
        }
        g.wCampo(TC::tcStr, "#126", "nApol", 1, 20, 0, s.nApol, "Número da Apólice");
        // Each nAver is a repeated sibling field without its own group, all within the one seg.
        for (const auto& a : s.aver) g.wCampo(TC::tcStr, "#127", "nAver", 1, 40, 0, a.nAver, "Número da Averbação");
        ocorrencias(s.aver.size(), 990, "#127", "nAver");
        g.wGrupo("/seg");
    }
    ocorrencias(m.seg.size(), 990, "#118", "seg", "Informações de seguro da carga");
}

void TMDFeW::gerarProdPred() {
    const TprodPred& p = mdfe_->prodPred;
    // prodPred is optional, and a blank xProd leaves out the whole group, including any locations.
    if (trim(p.xProd).empty()) return;
    auto& g = Gerador;
    g.wGrupo("prodPred", "#");
    g.wCampo(TC::tcStr, "#", "tpCarga", 2, 2, 1, toCode(p.tpCarga), "Tipo de Carga");
    g.wCampo(TC::tcStr, "#", "xProd", 1, 120, 1, p.xProd, "Descrição do Produto ou Serviço");
    g.wCampo(TC::tcStr, "#", "cEAN", 0, 14, 0, p.cEAN, "Código de Barra do Item");
    g.wCampo(TC::tcStr, "#", "NCM", 2, 8, 0, p.NCM, "Código NCM");
    auto temLocal = [](const TinfLocal& l) { return l.CEP > 0 || l.latitude != 0 || l.longitude != 0; };
    // Once either location has data, both child groups are written, so a location without data
    // appears as an empty group.
    if (temLocal(p.infLocalCarrega) || temLocal(p.infLocalDescarrega)) {
        g.wGrupo("infLotacao", "#");
        auto local = [&](const char* tag, const TinfLocal& l) {
            g.wGrupo(tag, "#");
            // CEP takes precedence over coordinates. With CEP 0 and latitude -23.5, the latitude
            // and longitude are written with six decimals instead.
            if (l.CEP > 0) {
                g.wCampo(TC::tcInt, "#", "CEP", 8, 8, 1, l.CEP, "CEP");
            } else if (l.latitude != 0 || l.longitude != 0) {
                g.wCampo(TC::tcDe6, "#", "latitude", 1, 10, 1, l.latitude, "Latitude");
                g.wCampo(TC::tcDe6, "#", "longitude", 1, 11, 1, l.longitude, "Longitude");
            }
            g.wGrupo(std::string("/") + tag);
        };
        local("infLocalCarrega", p.infLocalCarrega);
        local("infLocalDescarrega", p.infLocalDescarrega);
        g.wGrupo("/infLotacao");
    }
    g.wGrupo("/prodPred");
}

void TMDFeW::gerarTot() {
    const Ttot& t = mdfe_->tot;
    auto& g = Gerador;
    // The document counts are optional, while vCarga (two decimals) and qCarga (four decimals) are
    // required.
    g.wGrupo("tot", "#068");
    g.wCampo(TC::tcInt, "#069", "qCTe", 1, 4, 0, t.qCTe, "Quantidade total de CTe relacionados no Manifesto");
    g.wCampo(TC::tcInt, "#070", "qCT", 1, 4, 0, t.qCT, "Quantidade total de CT relacionados no Manifesto");
    g.wCampo(TC::tcInt, "#071", "qNFe", 1, 4, 0, t.qNFe, "Quantidade total de NFe relacionados no Manifesto");
    g.wCampo(TC::tcInt, "#072", "qNF", 1, 4, 0, t.qNF, "Quantidade total de NF relacionados no Manifesto");
    g.wCampo(TC::tcInt, "#072", "qMDFe", 1, 4, 0, t.qMDFe, "Quantidade total de MDF-e relacionados no Manifesto");
    g.wCampo(TC::tcDe2, "#073", "vCarga", 1, 15, 1, t.vCarga, "Valor do documento");
    g.wCampo(TC::tcStr, "#074", "cUnid", 2, 2, 1, toCode(t.cUnid), "Código da unidade de medida");
    g.wCampo(TC::tcDe4, "#075", "qCarga", 1, 15, 1, t.qCarga, "Peso Bruto Total da Carga / Mercadoria Transportada");
    g.wGrupo("/tot");
}

void TMDFeW::gerarLacres() {
    auto& g = Gerador;
    for (const auto& l : mdfe_->lacres) {
        g.wGrupo("lacres", "#076");
        g.wCampo(TC::tcStr, "#077", "nLacre", 1, 60, 1, l.nLacre, "Número dos Lacres");
        g.wGrupo("/lacres");
    }
    // Each seal is its own lacres group; more than 990 only raises an alert.
    ocorrencias(mdfe_->lacres.size(), 990, "#076", "lacres", "Grupo de lacres");
}

void TMDFeW::gerarAutXML() {
    auto& g = Gerador;
    for (const auto& a : mdfe_->autXML) {
        g.wGrupo("autXML", "#140");
        g.wCampoCNPJCPF("#141", "#142", a.CNPJCPF);
        g.wGrupo("/autXML");
    }
    // Every authorized party is written; more than 10 is flagged afterward.
    ocorrencias(mdfe_->autXML.size(), 10, "#140", "autXML");
}

void TMDFeW::gerarInfAdic() {
    const TinfAdic& a = mdfe_->infAdic;
    // infAdic is left out when both texts are blank.
    if (trim(a.infAdFisco).empty() && trim(a.infCpl).empty()) return;
    auto& g = Gerador;
    g.wGrupo("infAdic", "#078");
    g.wCampo(TC::tcStr, "#079", "infAdFisco", 1, 2000, 0, a.infAdFisco, "Informações adicionais de interesse do Fisco");
    g.wCampo(TC::tcStr, "#080", "infCpl", 1, 2000, 0, a.infCpl, "Informações complementares de interesse do contribuinte");
    g.wGrupo("/infAdic");
}

void TMDFeW::gerarInfRespTec() {
    const TinfRespTec& r = mdfe_->infRespTec;
    // Without a CNPJ the whole responsible-technician group is left out, including the CSRT hash.
    if (trim(r.CNPJ).empty()) return;
    auto& g = Gerador;
    g.wGrupo("infRespTec", "#081");
    g.wCampoCNPJ("#82", r.CNPJ, 1058, true);
    g.wCampo(TC::tcStr, "#083", "xContato", 2, 60, 1, r.xContato, "Nome do Contato");
    g.wCampo(TC::tcStr, "#084", "email", 6, 60, 1, r.email, "Endereço de Email");
    g.wCampo(TC::tcStr, "#085", "fone", 7, 12, 1, r.fone, "Telefone");
    // The hash needs both a nonzero IdCSRT and a non-blank CSRT. It is SHA-1 over CSRT followed by
    // the access key, converted from UTF-8 to CP1252 bytes. The 20-byte digest becomes 28 Base64
    // characters, which matches the fixed 28-character bound.
    if (IdCSRT != 0 && !trim(CSRT).empty()) {
        std::string dados = platform::fromUtf8(CSRT + chave_, platform::CodePage::CP1252);
        unsigned char digest[SHA_DIGEST_LENGTH];
        SHA1(reinterpret_cast<const unsigned char*>(dados.data()), dados.size(), digest);
        g.wCampo(TC::tcInt, "#086", "idCSRT", 3, 3, 1, IdCSRT,
                 "Identificador CSRT - Código de Segurança do Responsável Técnico");
        g.wCampo(TC::tcStr, "#087", "hashCSRT", 28, 28, 1, base64(digest, sizeof digest),
                 "Hash do CSRT - Código de Segurança do Responsável Técnico");
    }
    g.wGrupo("/infRespTec");
}

// Builds protMDFe by plain concatenation, outside Gerador, so no bounds, alerts or escaping are
// applied; each value goes in as held. infFisco is added only when cMsg is positive or xMsg is
// non-empty.
std::string GerarProtMDFe(const TProcMDFe& p, const std::string& versaoAtributo) {
    std::string t;
    t.reserve(512);
    t += "<protMDFe " + versaoAtributo + ">";
    t += "<infProt>";
    t += "<tpAmb>" + toCode(p.tpAmb) + "</tpAmb>";
    t += "<verAplic>" + p.verAplic + "</verAplic>";
    t += "<chMDFe>" + p.chMDFe + "</chMDFe>";
    t += "<dhRecbto>" + FormatarDataHora(p.dhRecbto) + "</dhRecbto>";
    t += "<nProt>" + p.nProt + "</nProt>";
    t += "<digVal>" + p.digVal + "</digVal>";
    t += "<cStat>" + std::to_string(p.cStat) + "</cStat>";
    t += "<xMotivo>" + p.xMotivo + "</xMotivo>";
    t += "</infProt>";
    if (p.cMsg > 0 || !p.xMsg.empty())
        t += "<infFisco><cMsg>" + std::to_string(p.cMsg) + "</cMsg><xMsg>" + p.xMsg + "</xMsg></infFisco>";
    t += "</protMDFe>";
    return t;
}

// Called by GerarXml after /MDFe is closed, so the protocol follows the signed MDFe inside
// mdfeProc.
void TMDFeW::gerarProtocolo() { Gerador.wTexto(GerarProtMDFe(mdfe_->procMDFe, mdfe_->infMDFe.VersaoStr())); }

}  // namespace nordel::document
