/*
 * Turns SEFAZ's MDF-e answer XML into the answer records. Every LerXml goes through LerRetorno,
 * which finds the root, blanks the listed child groups out of Leitor.Grupo so root fields are not
 * taken from a child, and reads the common header. It then passes the unblanked root text to a
 * lambda that reads the record's own fields and walks its repeated children (protocols, events,
 * docZip). Distribution answers also Base64-decode and inflate each docZip under a size limit,
 * then read the summary or event inside according to its schema name. A gzip compressor sits
 * beside the inflater.
 */
#include "webservices/mdfe_answers.h"

#include <zlib.h>

#include <cstring>
#include <exception>

#include "dfe/dfe_encoding.h"
#include "events/xml_cut.h"
#include "platform/errors.h"

namespace nordel::dfe {

namespace xml = events::xml;

namespace {

// Only "1" gives production; any other code, an empty one included, gives homologation.
TTipoAmbiente ambiente(const std::string& codigo) {
    return codigo == "1" ? TTipoAmbiente::taProducao : TTipoAmbiente::taHomologacao;
}

// The text of an element with the listed child groups blanked out, so a
// field of the root is never taken from inside a child group.
std::string semGrupos(std::string texto, std::initializer_list<const char*> grupos) {
    for (const char* g : grupos) {
        size_t desde = 0;
        for (;;) {
            xml::Elemento e = xml::Achar(texto, g, desde);
            if (!e.achado()) break;
            // The span is overwritten with the same number of spaces, so every offset in texto
            // stays valid and e.fim is still a correct place to resume the search.
            texto.replace(e.inicio, e.fim - e.inicio, e.fim - e.inicio, ' ');
            desde = e.fim;
        }
    }
    return texto;
}

// The root element's text into the reader, with the given groups blanked.
// Empty when the root is absent.
bool raiz(document::TLeitor& l, const std::string& nome, std::string& versao, std::string& textoRaiz,
          std::initializer_list<const char*> grupos) {
    const std::string& texto = l.Arquivo;
    xml::Elemento e = xml::Achar(texto, nome);
    if (!e.achado()) return false;
    // versao is taken from the root's own attribute, before any blanking.
    versao = xml::Atributo(texto, e, "versao");
    textoRaiz = texto.substr(e.inicio, e.fim - e.inicio);
    // Arquivo keeps the whole answer, while Grupo holds only the root with its child groups
    // blanked, so the header reads below find the root's cStat/xMotivo and not a child's.
    l.Grupo = semGrupos(textoRaiz, grupos);
    return true;
}

document::TLeitor leitorDe(const std::string& texto) {
    document::TLeitor l;
    l.Arquivo = texto;
    l.Grupo = texto;
    return l;
}

DateTime dataHora(const document::TLeitor& l, const char* tag) {
    // An absent or empty tag gives a default DateTime, so an optional date never reaches rDatHor.
    return l.ConteudoTag(tag).empty() ? DateTime{} : l.rDatHor(tag);
}

// The text fields a document summary and an event summary share (their dates
// are read after the rest, as a bad one ends the reading).
template <class R>
void lerResumo(const document::TLeitor& l, R& r) {
    // The document key is always read from chMDFe, whichever summary type r is.
    r.chDFe = l.rStr("chMDFe");
    r.CNPJCPF = l.rCampoCNPJCPF();
    r.nProt = l.rStr("nProt");
}

}  // namespace

void TRetornoSefaz::LerCabecalho(bool comUF) {
    tpAmb = ambiente(Leitor.rStr("tpAmb"));
    verAplic = Leitor.rStr("verAplic");
    cStat = Leitor.rInt("cStat");
    xMotivo = Leitor.rStr("xMotivo");
    if (comUF) cUF = Leitor.rInt("cUF");
}

bool TRetornoSefaz::LerRetorno(const std::string& nome, std::initializer_list<const char*> grupos, bool comUF,
                               const std::function<void(const std::string&)>& proprios) {
    try {
        std::string raizTxt;
        if (!raiz(Leitor, nome, versao, raizTxt, grupos)) return false;
        LerCabecalho(comUF);
        // proprios gets the root text without the blanking, so it can walk the child groups that
        // Leitor.Grupo hides.
        proprios(raizTxt);
        return true;
    } catch (const std::exception&) {
        // Any reader exception turns into false; fields already assigned, including those set
        // inside proprios, keep their values.
        return false;
    }
}

bool TRetConsStatServ::LerXml() {
    // With the default suffix the root searched is retConsStatServMDFe.
    return LerRetorno("retConsStatServ" + FSufixo, {}, true, [&](const std::string&) {
        tMed = Leitor.rInt("tMed");
        xObs = Leitor.rStr("xObs");
        dhRecbto = dataHora(Leitor, "dhRecbto");
        dhRetorno = dataHora(Leitor, "dhRetorno");
    });
}

bool TretEnvMDFe::LerXml() {
    return LerRetorno("retEnviMDFe", {}, true, [&](const std::string&) {
        infRec.nRec = Leitor.rStr("nRec");
        infRec.tMed = Leitor.rInt("tMed");
        infRec.dhRecbto = dataHora(Leitor, "dhRecbto");
    });
}

namespace {

// Fields of a protMDFe's infProt; its infFisco carries cMsg and xMsg.
template <class P>
void lerInfProt(const std::string& prot, P& p, std::string& ch) {
    std::string inf = xml::Inteiro(prot, "infProt");
    // No infProt leaves every field of p, and ch, untouched.
    if (inf.empty()) return;
    // Signature is blanked so that a field name inside the signature cannot be taken for one of
    // the protocol's.
    auto l = leitorDe(semGrupos(inf, {"Signature"}));
    p.tpAmb = ambiente(l.rStr("tpAmb"));
    p.verAplic = l.rStr("verAplic");
    ch = l.rStr("chMDFe");
    p.nProt = l.rStr("nProt");
    p.digVal = l.rStr("digVal");
    p.cStat = l.rInt("cStat");
    p.xMotivo = l.rStr("xMotivo");
    // The protocol's own cStat/xMotivo come before infFisco's fields.
    std::string fisco = xml::Inteiro(prot, "infFisco");
    if (!fisco.empty()) {
        auto lf = leitorDe(fisco);
        p.cMsg = lf.rInt("cMsg");
        p.xMsg = lf.rStr("xMsg");
    }
    // Dates are read last, since a bad one ends the reading after the other fields are already
    // filled.
    p.dhRecbto = dataHora(l, "dhRecbto");
}

}  // namespace

bool TRetConsReciDFe::LerXml() {
    ProtDFe.clear();
    const std::string prot = "prot" + FSufixo;
    // With the default suffix the root is retConsReciMDFe and protMDFe is blanked, so nRec/cStat
    // come from the root and not from the first protocol.
    return LerRetorno("retConsReci" + FSufixo, {prot.c_str()}, true, [&](const std::string& raizTxt) {
        nRec = Leitor.rStr("nRec");
        cMsg = Leitor.rInt("cMsg");
        xMsg = Leitor.rStr("xMsg");
        // Protocols are collected only when cStat is 104; for any other status ProtDFe stays empty
        // after the clear above.
        if (cStat == 104) {
            for (const auto& e : xml::Todos(raizTxt, prot)) {
                TProtDFeCollectionItem item;
                item.XMLprotDFe = raizTxt.substr(e.inicio, e.fim - e.inicio);
                ProtDFe.push_back(item);
                // Fields are read into the stored element through back(), so Id and the infProt
                // values end up in ProtDFe itself and not in the local copy.
                auto& p = ProtDFe.back();
                xml::Elemento inf = xml::Achar(p.XMLprotDFe, "infProt");
                p.Id = xml::Atributo(p.XMLprotDFe, inf, "Id");
                lerInfProt(p.XMLprotDFe, p, p.chDFe);
            }
        }
    });
}

bool TRetConsSitMDFe::LerXml() {
    procEventoMDFe.clear();
    return LerRetorno("retConsSitMDFe", {"protMDFe", "procEventoMDFe", "procInfraSA"}, true,
                      [&](const std::string& raizTxt) {
        // Each event is read whole; an event wrapped in another procEventoMDFe
        // (the schema's single child there) is read from the inner one.
        for (const auto& e : xml::Todos(raizTxt, "procEventoMDFe")) {
            // The outer element's full text is the default. When its content holds another
            // procEventoMDFe, txt is replaced by that inner element.
            std::string txt = raizTxt.substr(e.inicio, e.fim - e.inicio);
            std::string dentro = raizTxt.substr(e.conteudo, e.fimConteudo - e.conteudo);
            xml::Elemento interno = xml::Achar(dentro, "procEventoMDFe");
            if (interno.achado()) txt = dentro.substr(interno.inicio, interno.fim - interno.inicio);
            auto ev = std::make_unique<events::TRetEventoMDFe>();
            ev->Leitor.Arquivo = txt;
            // The event's own LerXml result is not checked, so the event is appended even when its
            // reading stops early.
            ev->LerXml();
            procEventoMDFe.push_back(std::move(ev));
        }
        // The protocol is read only for cStat 100, 101 or 132, and chMDFe is then taken from it
        // rather than from the root.
        if (cStat == 100 || cStat == 101 || cStat == 132) {
            XMLprotMDFe = xml::Inteiro(raizTxt, "protMDFe");
            if (!XMLprotMDFe.empty()) {
                lerInfProt(XMLprotMDFe, protMDFe, protMDFe.chMDFe);
                chMDFe = protMDFe.chMDFe;
            }
        }
    });
}

bool TRetConsMDFeNaoEnc::LerXml() {
    InfMDFe.clear();
    return LerRetorno("retConsMDFeNaoEnc", {"infMDFe"}, true, [&](const std::string& raizTxt) {
        for (const auto& e : xml::Todos(raizTxt, "infMDFe")) {
            // Each infMDFe gets a reader of its own, so chMDFe/nProt always come from that group.
            auto l = leitorDe(raizTxt.substr(e.inicio, e.fim - e.inicio));
            InfMDFe.push_back({l.rStr("chMDFe"), l.rStr("nProt")});
        }
    });
}

std::string DescompactarGZip(const std::string& dados, size_t limite) {
    z_stream z{};
    // 15 + 32: zlib or gzip header, detected.
    if (inflateInit2(&z, 15 + 32) != Z_OK) throw ENordelDFeException("Erro ao descompactar: zlib");
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(dados.data()));
    z.avail_in = static_cast<uInt>(dados.size());
    std::string out;
    char buf[16384];
    int rc;
    do {
        z.next_out = reinterpret_cast<Bytef*>(buf);
        z.avail_out = sizeof buf;
        rc = inflate(&z, Z_NO_FLUSH);
        if (rc != Z_OK && rc != Z_STREAM_END) {
            // Each failure path calls inflateEnd before throwing, so zlib's state is freed.
            inflateEnd(&z);
            throw ENordelDFeException("Erro ao descompactar: dados compactados inválidos");
        }
        const size_t n = sizeof buf - z.avail_out;
        // The check runs before appending. With the default 16 MiB limit (16,777,216 bytes), 1024
        // full 16,384-byte chunks fit exactly, and any further output byte throws. The message
        // then shows limite >> 20, which is 16.
        if (out.size() + n > limite) {
            inflateEnd(&z);
            throw ENordelDFeException("Erro ao descompactar: o conteúdo passa do limite de " +
                                      std::to_string(limite >> 20) + " MB");
        }
        out.append(buf, n);
    } while (rc != Z_STREAM_END && (z.avail_in > 0 || z.avail_out == 0));
    inflateEnd(&z);
    // Input that runs out before the end of the stream is rejected rather than returned as a
    // partial result.
    if (rc != Z_STREAM_END) throw ENordelDFeException("Erro ao descompactar: dados compactados incompletos");
    return out;
}

// The same buffer loop as DescompactarGZip on purpose: deflate and inflate
// take different calls and end on different conditions.
std::string CompactarGZip(const std::string& dados) {
    z_stream z{};
    // 15 + 16 selects a gzip wrapper instead of zlib's.
    if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw ENordelDFeException("Erro ao compactar: zlib");
    gz_header h{};
    // With time 0, operating system 255 and no file name, the header carries no varying field.
    h.time = 0;
    h.os = 255;
    deflateSetHeader(&z, &h);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(dados.data()));
    z.avail_in = static_cast<uInt>(dados.size());
    std::string out;
    char buf[16384];
    int rc;
    do {
        z.next_out = reinterpret_cast<Bytef*>(buf);
        z.avail_out = sizeof buf;
        // Z_FINISH on every call: Z_OK means the buffer filled and more output is pending,
        // Z_STREAM_END ends the loop, and anything else leaves the loop and raises below.
        rc = deflate(&z, Z_FINISH);
        out.append(buf, sizeof buf - z.avail_out);
    } while (rc == Z_OK);
    deflateEnd(&z);
    if (rc != Z_STREAM_END) throw ENordelDFeException("Erro ao compactar: zlib");
    return out;
}

bool TRetDistDFeInt::LerXml() {
    docZip.clear();
    ErroDocZip.clear();
    // The distribution answer has no cUF, so comUF is false, and loteDistDFeInt is blanked so that
    // its documents' fields do not shadow the root's.
    return LerRetorno("retDistDFeInt", {"loteDistDFeInt"}, false, [&](const std::string& raizTxt) {
        ultNSU = Leitor.rStr("ultNSU");
        maxNSU = Leitor.rStr("maxNSU");
        dhResp = dataHora(Leitor, "dhResp");
        for (const auto& e : xml::Todos(raizTxt, "docZip")) {
            TDocZipCollectionItem it;
            it.NSU = xml::Atributo(raizTxt, e, "NSU");
            it.NomeSchema = xml::Atributo(raizTxt, e, "schema");
            it.InfZip = raizTxt.substr(e.conteudo, e.fimConteudo - e.conteudo);
            const std::string& s = it.NomeSchema;
            // The schema is chosen by the prefix of the schema attribute. A name starting with
            // none of these prefixes keeps schErro, so its XML is inflated but no summary is read.
            if (s.rfind("res" + FSufixo, 0) == 0) it.schema = TSchemaDFe::schresMDFe;
            else if (s.rfind("resEvento", 0) == 0) it.schema = TSchemaDFe::schresEvento;
            else if (s.rfind("procEvento" + FSufixo, 0) == 0) it.schema = TSchemaDFe::schprocEventoMDFe;
            else if (s.rfind("proc" + FSufixo, 0) == 0) it.schema = TSchemaDFe::schprocMDFe;
            // The item is stored before decoding, so a docZip whose Base64 fails to decode stays
            // in docZip with an empty XML.
            docZip.push_back(it);
            auto& d = docZip.back();
            auto bin = Base64Decode(d.InfZip);
            if (!bin) continue;
            try {
                d.XML = DescompactarGZip(*bin);
            } catch (const std::exception& e) {
                // ErroDocZip names the NSU, and the rethrow makes LerRetorno return false. Items
                // read before this one keep their data.
                ErroDocZip = "docZip NSU " + d.NSU + " da resposta retDistDFeInt: " + e.what();
                throw;
            }
            // leitorDe sets both Arquivo and Grupo to the whole document, so tags are searched
            // across all of it.
            auto l = leitorDe(d.XML);
            switch (d.schema) {
                case TSchemaDFe::schresMDFe:
                    lerResumo(l, d.resDFe);
                    d.resDFe.xNome = l.rStr("xNome");
                    d.resDFe.IE = l.rStr("IE");
                    d.resDFe.digVal = l.rStr("digVal");
                    d.resDFe.cSitDFe = l.rStr("cSitMDFe");
                    d.resDFe.dhEmi = dataHora(l, "dhEmi");
                    d.resDFe.dhRecbto = dataHora(l, "dhRecbto");
                    break;
                case TSchemaDFe::schresEvento:
                    lerResumo(l, d.resEvento);
                    d.resEvento.cOrgao = l.rInt("cOrgao");
                    d.resEvento.tpEvento = l.rStr("tpEvento");
                    d.resEvento.nSeqEvento = l.rInt("nSeqEvento");
                    d.resEvento.xEvento = l.rStr("xEvento");
                    d.resEvento.dhEvento = dataHora(l, "dhEvento");
                    d.resEvento.dhRecbto = dataHora(l, "dhRecbto");
                    break;
                case TSchemaDFe::schprocEventoMDFe: {
                    events::TRetEventoMDFe r;
                    r.Leitor.Arquivo = d.XML;
                    r.LerXml();
                    d.procEvento = r.InfEvento;
                    // Only the first retEvento of the event is kept.
                    if (!r.retEvento.empty()) d.procEventoRet = r.retEvento.front();
                    break;
                }
                default: break;
            }
        }
    });
}

}  // namespace nordel::dfe
