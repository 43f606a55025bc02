#include "report/xml_input.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cstring>
#include <memory>
#include <vector>

#include "platform/errors.h"
#include "platform/files.h"
#include "report/format.h"

namespace nordel::report {

using namespace nordel::document;

namespace {

using Doc = std::unique_ptr<xmlDoc, void (*)(xmlDocPtr)>;

bool nome(xmlNodePtr n, const char* local) {
    return n && n->type == XML_ELEMENT_NODE && std::strcmp(reinterpret_cast<const char*>(n->name), local) == 0;
}

xmlNodePtr filho(xmlNodePtr n, const char* local) {
    if (!n) return nullptr;
    for (xmlNodePtr c = n->children; c; c = c->next)
        if (nome(c, local)) return c;
    return nullptr;
}

std::vector<xmlNodePtr> filhos(xmlNodePtr n, const char* local) {
    std::vector<xmlNodePtr> r;
    if (!n) return r;
    for (xmlNodePtr c = n->children; c; c = c->next)
        if (nome(c, local)) r.push_back(c);
    return r;
}

// First element of that name in the subtree (depth first).
xmlNodePtr achar(xmlNodePtr n, const char* local) {
    for (; n; n = n->next) {
        if (nome(n, local)) return n;
        if (xmlNodePtr f = achar(n->children, local)) return f;
    }
    return nullptr;
}

std::string conteudo(xmlNodePtr n) {
    if (!n) return {};
    xmlChar* c = xmlNodeGetContent(n);
    std::string r = c ? reinterpret_cast<const char*>(c) : "";
    xmlFree(c);
    return Trim(r);
}

std::string s(xmlNodePtr n, const char* local) { return conteudo(filho(n, local)); }
int i(xmlNodePtr n, const char* local) {
    std::string v = s(n, local);
    try {
        return v.empty() ? 0 : std::stoi(v);
    } catch (...) {
        return 0;
    }
}
double d(xmlNodePtr n, const char* local) {
    std::string v = s(n, local);
    try {
        return v.empty() ? 0 : std::stod(v);
    } catch (...) {
        return 0;
    }
}
std::string a(xmlNodePtr n, const char* at) {
    if (!n) return {};
    xmlChar* v = xmlGetProp(n, reinterpret_cast<const xmlChar*>(at));
    std::string r = v ? reinterpret_cast<const char*>(v) : "";
    xmlFree(v);
    return r;
}

// "yyyy-mm-ddThh:nn:ss[offset]" or "yyyy-mm-dd"; the wall-clock time is kept.
DateTime dh(xmlNodePtr n, const char* local) {
    std::string v = s(n, local);
    DateTime r;
    if (v.size() >= 10) std::sscanf(v.c_str(), "%4d-%2d-%2d", &r.year, &r.month, &r.day);
    if (v.size() >= 19) std::sscanf(v.c_str() + 11, "%2d:%2d:%2d", &r.hour, &r.minute, &r.second);
    return r;
}

std::string cnpjcpf(xmlNodePtr n) {
    std::string v = s(n, "CNPJ");
    return v.empty() ? s(n, "CPF") : v;
}

template <class E> E enumDe(xmlNodePtr n, const char* local) {
    E v{};
    fromCode(s(n, local), v);
    return v;
}

Doc abrir(const std::string& texto, const std::string& origem) {
    Doc doc(xmlReadMemory(texto.data(), int(texto.size()), nullptr, nullptr,
                          XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_NOCDATA),
            xmlFreeDoc);
    if (!doc) throw ENordelDFeException("Arquivo XML inválido: " + origem);
    return doc;
}

std::vector<TinfUnidTranspCollectionItem> unidades(xmlNodePtr n) {
    std::vector<TinfUnidTranspCollectionItem> r;
    for (xmlNodePtr u : filhos(n, "infUnidTransp")) {
        TinfUnidTranspCollectionItem t;
        t.tpUnidTransp = enumDe<TUnidTransp>(u, "tpUnidTransp");
        t.idUnidTransp = s(u, "idUnidTransp");
        for (xmlNodePtr l : filhos(u, "lacUnidTransp")) t.lacUnidTransp.push_back({s(l, "nLacre")});
        for (xmlNodePtr c : filhos(u, "infUnidCarga")) {
            TinfUnidCargaCollectionItem k;
            k.tpUnidCarga = enumDe<TUnidCarga>(c, "tpUnidCarga");
            k.idUnidCarga = s(c, "idUnidCarga");
            for (xmlNodePtr l : filhos(c, "lacUnidCarga")) k.lacUnidCarga.push_back({s(l, "nLacre")});
            k.qtdRat = d(c, "qtdRat");
            t.infUnidCarga.push_back(std::move(k));
        }
        t.qtdRat = d(u, "qtdRat");
        r.push_back(std::move(t));
    }
    return r;
}

std::vector<TPeriCollectionItem> peri(xmlNodePtr n) {
    std::vector<TPeriCollectionItem> r;
    for (xmlNodePtr p : filhos(n, "peri"))
        r.push_back({s(p, "nONU"), s(p, "xNomeAE"), s(p, "xClaRisco"), s(p, "grEmb"), s(p, "qTotProd"), s(p, "qVolTipo")});
    return r;
}

Tprop prop(xmlNodePtr p) {
    Tprop r;
    if (!p) return r;
    r.CNPJCPF = cnpjcpf(p);
    r.RNTRC = s(p, "RNTRC");
    r.xNome = s(p, "xNome");
    r.IE = s(p, "IE");
    r.UF = s(p, "UF");
    r.tpProp = enumDe<TProp>(p, "tpProp");
    return r;
}

void valePed(xmlNodePtr v, TvalePed& r) {
    if (!v) return;
    for (xmlNodePtr x : filhos(v, "disp")) {
        TdispCollectionItem t;
        t.CNPJForn = s(x, "CNPJForn");
        t.CNPJPg = s(x, "CNPJPg");
        if (t.CNPJPg.empty()) t.CNPJPg = s(x, "CPFPg");
        t.nCompra = s(x, "nCompra");
        t.vValePed = d(x, "vValePed");
        r.disp.push_back(std::move(t));
    }
}

}  // namespace

TMDFe LerMDFeXMLTexto(const std::string& texto, const std::string& origem) {
    Doc doc = abrir(texto, origem);
    xmlNodePtr raiz = xmlDocGetRootElement(doc.get());
    xmlNodePtr inf = achar(raiz, "infMDFe");
    if (!inf) throw ENordelDFeException("O arquivo não contém um MDF-e: " + origem);
    TMDFe m;
    m.infMDFe.Id = a(inf, "Id");
    try {
        m.infMDFe.versao = std::stod(a(inf, "versao"));
    } catch (...) {
        m.infMDFe.versao = 0;
    }
    xmlNodePtr ide = filho(inf, "ide");
    auto& I = m.Ide;
    I.cUF = i(ide, "cUF");
    I.tpAmb = enumDe<TTipoAmbiente>(ide, "tpAmb");
    I.tpEmit = enumDe<TTpEmitenteMDFe>(ide, "tpEmit");
    I.tpTransp = enumDe<TTransportadorMDFe>(ide, "tpTransp");
    I.modelo = s(ide, "mod");
    I.serie = i(ide, "serie");
    I.nMDF = i(ide, "nMDF");
    I.cMDF = i(ide, "cMDF");
    I.cDV = i(ide, "cDV");
    I.modal = enumDe<TModalMDFe>(ide, "modal");
    I.dhEmi = dh(ide, "dhEmi");
    I.tpEmis = enumDe<TTipoEmissao>(ide, "tpEmis");
    I.procEmi = enumDe<TProcessoEmissao>(ide, "procEmi");
    I.verProc = s(ide, "verProc");
    I.UFIni = s(ide, "UFIni");
    I.UFFim = s(ide, "UFFim");
    for (xmlNodePtr x : filhos(ide, "infMunCarrega")) I.infMunCarrega.push_back({i(x, "cMunCarrega"), s(x, "xMunCarrega")});
    for (xmlNodePtr x : filhos(ide, "infPercurso")) I.infPercurso.push_back({s(x, "UFPer")});
    I.dhIniViagem = dh(ide, "dhIniViagem");

    xmlNodePtr emit = filho(inf, "emit");
    m.emit.CNPJCPF = cnpjcpf(emit);
    m.emit.IE = s(emit, "IE");
    m.emit.xNome = s(emit, "xNome");
    m.emit.xFant = s(emit, "xFant");
    xmlNodePtr en = filho(emit, "enderEmit");
    auto& E = m.emit.enderEmit;
    E.xLgr = s(en, "xLgr");
    E.nro = s(en, "nro");
    E.xCpl = s(en, "xCpl");
    E.xBairro = s(en, "xBairro");
    E.cMun = i(en, "cMun");
    E.xMun = s(en, "xMun");
    E.CEP = i(en, "CEP");
    E.UF = s(en, "UF");
    E.fone = s(en, "fone");
    E.email = s(en, "email");

    xmlNodePtr modal = filho(inf, "infModal");
    if (xmlNodePtr r = achar(modal ? modal->children : nullptr, "rodo")) {
        auto& R = m.rodo;
        R.RNTRC = s(r, "RNTRC");
        R.CIOT = s(r, "CIOT");
        R.codAgPorto = s(r, "codAgPorto");
        if (xmlNodePtr antt = filho(r, "infANTT")) {
            R.infANTT.RNTRC = s(antt, "RNTRC");
            for (xmlNodePtr c : filhos(antt, "infCIOT")) R.infANTT.infCIOT.push_back({s(c, "CIOT"), cnpjcpf(c)});
            valePed(filho(antt, "valePed"), R.infANTT.valePed);
            for (xmlNodePtr c : filhos(antt, "infContratante"))
                R.infANTT.infContratante.push_back({s(c, "xNome"), cnpjcpf(c), s(c, "idEstrangeiro")});
        }
        valePed(filho(r, "valePed"), R.valePed);
        if (xmlNodePtr v = filho(r, "veicTracao")) {
            auto& V = R.veicTracao;
            V.cInt = s(v, "cInt");
            V.placa = s(v, "placa");
            V.RENAVAM = s(v, "RENAVAM");
            V.tara = i(v, "tara");
            V.capKG = i(v, "capKG");
            V.capM3 = i(v, "capM3");
            V.prop = prop(filho(v, "prop"));
            for (xmlNodePtr c : filhos(v, "condutor")) V.condutor.push_back({s(c, "xNome"), s(c, "CPF")});
            V.UF = s(v, "UF");
        }
        for (xmlNodePtr v : filhos(r, "veicReboque")) {
            TveicReboqueCollectionItem b;
            b.cInt = s(v, "cInt");
            b.placa = s(v, "placa");
            b.RENAVAM = s(v, "RENAVAM");
            b.tara = i(v, "tara");
            b.capKG = i(v, "capKG");
            b.capM3 = i(v, "capM3");
            b.prop = prop(filho(v, "prop"));
            b.UF = s(v, "UF");
            R.veicReboque.push_back(std::move(b));
        }
        for (xmlNodePtr l : filhos(r, "lacRodo")) R.lacRodo.push_back({s(l, "nLacre")});
    }
    if (xmlNodePtr x = achar(modal ? modal->children : nullptr, "aereo")) {
        m.aereo = {s(x, "nac"), s(x, "matr"), s(x, "nVoo"), s(x, "cAerEmb"), s(x, "cAerDes"), dh(x, "dVoo")};
    }
    if (xmlNodePtr x = achar(modal ? modal->children : nullptr, "aquav")) {
        auto& A = m.aquav;
        A.CNPJAgeNav = s(x, "CNPJAgeNav");
        A.irin = s(x, "irin");
        A.tpEmb = s(x, "tpEmb");
        A.cEmbar = s(x, "cEmbar");
        A.xEmbar = s(x, "xEmbar");
        A.nViagem = s(x, "nViag");
        A.cPrtEmb = s(x, "cPrtEmb");
        A.cPrtDest = s(x, "cPrtDest");
        A.prtTrans = s(x, "prtTrans");
        A.tpNav = enumDe<TTipoNavegacao>(x, "tpNav");
        for (xmlNodePtr t : filhos(x, "infTermCarreg")) A.infTermCarreg.push_back({s(t, "cTermCarreg"), s(t, "xTermCarreg")});
        for (xmlNodePtr t : filhos(x, "infTermDescarreg"))
            A.infTermDescarreg.push_back({s(t, "cTermDescarreg"), s(t, "xTermDescarreg")});
        for (xmlNodePtr t : filhos(x, "infEmbComb")) A.infEmbComb.push_back({s(t, "cEmbComb"), s(t, "xBalsa")});
        for (xmlNodePtr t : filhos(x, "infUnidCargaVazia"))
            A.infUnidCargaVazia.push_back({s(t, "idUnidCargaVazia"), enumDe<TUnidCarga>(t, "tpUnidCargaVazia")});
        for (xmlNodePtr t : filhos(x, "infUnidTranspVazia"))
            A.infUnidTranspVazia.push_back({s(t, "idUnidTranspVazia"), enumDe<TUnidTransp>(t, "tpUnidTranspVazia")});
    }
    if (xmlNodePtr x = achar(modal ? modal->children : nullptr, "ferrov")) {
        auto& F = m.ferrov;
        xmlNodePtr trem = filho(x, "trem");
        F.xPref = s(trem, "xPref");
        F.dhTrem = dh(trem, "dhTrem");
        F.xOri = s(trem, "xOri");
        F.xDest = s(trem, "xDest");
        F.qVag = i(trem, "qVag");
        for (xmlNodePtr v : filhos(x, "vag")) {
            TvagCollectionItem w;
            w.pesoBC = d(v, "pesoBC");
            w.pesoR = d(v, "pesoR");
            w.tpVag = s(v, "tpVag");
            w.serie = s(v, "serie");
            w.nVag = i(v, "nVag");
            w.nSeq = i(v, "nSeq");
            w.TU = d(v, "TU");
            F.vag.push_back(std::move(w));
        }
    }

    for (xmlNodePtr mun : filhos(filho(inf, "infDoc"), "infMunDescarga")) {
        TinfMunDescargaCollectionItem md;
        md.cMunDescarga = i(mun, "cMunDescarga");
        md.xMunDescarga = s(mun, "xMunDescarga");
        for (xmlNodePtr x : filhos(mun, "infCTe")) {
            TinfCTeCollectionItem c;
            c.chCTe = s(x, "chCTe");
            c.SegCodBarra = s(x, "SegCodBarra");
            c.indReentrega = s(x, "indReentrega");
            c.infUnidTransp = unidades(x);
            c.peri = peri(x);
            md.infCTe.push_back(std::move(c));
        }
        for (xmlNodePtr x : filhos(mun, "infCT")) {
            TinfCTCollectionItem c;
            c.nCT = s(x, "nCT");
            c.serie = i(x, "serie");
            c.subser = i(x, "subser");
            c.dEmi = dh(x, "dEmi");
            c.vCarga = d(x, "vCarga");
            c.infUnidTransp = unidades(x);
            md.infCT.push_back(std::move(c));
        }
        for (xmlNodePtr x : filhos(mun, "infNFe")) {
            TinfNFeCollectionItem c;
            c.chNFe = s(x, "chNFe");
            c.SegCodBarra = s(x, "SegCodBarra");
            c.indReentrega = s(x, "indReentrega");
            c.infUnidTransp = unidades(x);
            c.peri = peri(x);
            md.infNFe.push_back(std::move(c));
        }
        for (xmlNodePtr x : filhos(mun, "infNF")) {
            TinfNFCollectionItem c;
            xmlNodePtr emi = filho(x, "emi");
            c.CNPJ = s(emi ? emi : x, "CNPJ");
            c.UF = s(emi ? emi : x, "UF");
            c.nNF = i(x, "nNF");
            c.serie = i(x, "serie");
            c.dEmi = dh(x, "dEmi");
            c.vNF = d(x, "vNF");
            c.PIN = i(x, "PIN");
            c.infUnidTransp = unidades(x);
            md.infNF.push_back(std::move(c));
        }
        for (xmlNodePtr x : filhos(mun, "infMDFeTransp")) {
            TinfMDFeTranspCollectionItem c;
            c.chMDFe = s(x, "chMDFe");
            c.indReentrega = s(x, "indReentrega");
            c.infUnidTransp = unidades(x);
            c.peri = peri(x);
            md.infMDFeTransp.push_back(std::move(c));
        }
        m.infDoc.infMunDescarga.push_back(std::move(md));
    }

    for (xmlNodePtr x : filhos(inf, "seg")) {
        TSegCollectionItem sg;
        xmlNodePtr resp = filho(x, "infResp");
        sg.respSeg = enumDe<TRspSegMDFe>(resp, "respSeg");
        sg.CNPJCPF = cnpjcpf(resp);
        xmlNodePtr is = filho(x, "infSeg");
        sg.xSeg = s(is, "xSeg");
        sg.CNPJ = s(is, "CNPJ");
        sg.nApol = s(x, "nApol");
        for (xmlNodePtr av : filhos(x, "nAver")) sg.aver.push_back({conteudo(av)});
        m.seg.push_back(std::move(sg));
    }
    xmlNodePtr tot = filho(inf, "tot");
    m.tot.qCTe = i(tot, "qCTe");
    m.tot.qCT = i(tot, "qCT");
    m.tot.qNFe = i(tot, "qNFe");
    m.tot.qNF = i(tot, "qNF");
    m.tot.qMDFe = i(tot, "qMDFe");
    m.tot.vCarga = d(tot, "vCarga");
    m.tot.cUnid = enumDe<TUnidMed>(tot, "cUnid");
    m.tot.qCarga = d(tot, "qCarga");
    for (xmlNodePtr l : filhos(inf, "lacres")) m.lacres.push_back({s(l, "nLacre")});
    for (xmlNodePtr l : filhos(inf, "autXML")) m.autXML.push_back({cnpjcpf(l)});
    xmlNodePtr adic = filho(inf, "infAdic");
    m.infAdic.infAdFisco = s(adic, "infAdFisco");
    m.infAdic.infCpl = s(adic, "infCpl");
    if (xmlNodePtr supl = achar(raiz, "infMDFeSupl")) m.infMDFeSupl.qrCodMDFe = s(supl, "qrCodMDFe");
    if (xmlNodePtr prot = achar(raiz, "infProt")) {
        auto& P = m.procMDFe;
        P.tpAmb = enumDe<TTipoAmbiente>(prot, "tpAmb");
        P.verAplic = s(prot, "verAplic");
        P.chMDFe = s(prot, "chMDFe");
        P.dhRecbto = dh(prot, "dhRecbto");
        P.nProt = s(prot, "nProt");
        P.digVal = s(prot, "digVal");
        P.cStat = i(prot, "cStat");
        P.xMotivo = s(prot, "xMotivo");
    }
    return m;
}

TMDFe LerMDFeXML(const std::string& caminho) {
    auto t = platform::readFile(caminho);
    if (!t) throw ENordelDFeException("Não foi possível ler o arquivo " + caminho);
    return LerMDFeXMLTexto(*t, caminho);
}

TEventoDAMDFe LerEventoXMLTexto(const std::string& texto, const std::string& origem) {
    Doc doc = abrir(texto, origem);
    xmlNodePtr raiz = xmlDocGetRootElement(doc.get());
    xmlNodePtr ev = achar(raiz, "eventoMDFe");
    xmlNodePtr inf = ev ? achar(ev->children, "infEvento") : nullptr;
    if (!inf) throw ENordelDFeException("O arquivo não contém um evento de MDF-e: " + origem);
    TEventoDAMDFe e;
    e.Id = a(inf, "Id");
    e.cOrgao = i(inf, "cOrgao");
    e.tpAmb = enumDe<TTipoAmbiente>(inf, "tpAmb");
    e.CNPJCPF = cnpjcpf(inf);
    e.chMDFe = s(inf, "chMDFe");
    e.dhEvento = dh(inf, "dhEvento");
    e.tpEvento = s(inf, "tpEvento");
    e.nSeqEvento = i(inf, "nSeqEvento");
    xmlNodePtr det = filho(inf, "detEvento");
    e.versaoEvento = a(det, "versaoEvento");
    xmlNodePtr g = nullptr;
    if (det)
        for (xmlNodePtr c = det->children; c; c = c->next)
            if (c->type == XML_ELEMENT_NODE) { g = c; break; }
    if (g) {
        e.descEvento = s(g, "descEvento");
        e.nProt = s(g, "nProt");
        e.dtEnc = dh(g, "dtEnc");
        e.cUF = i(g, "cUF");
        e.cMun = i(g, "cMun");
        e.xJust = s(g, "xJust");
        xmlNodePtr cond = filho(g, "condutor");
        e.xNome = s(cond, "xNome");
        e.CPF = s(cond, "CPF");
    }
    xmlNodePtr ret = achar(raiz, "retEventoMDFe");
    if (!ret) ret = achar(raiz, "retEnvEvento");
    if (xmlNodePtr ri = ret ? achar(ret->children, "infEvento") : nullptr) {
        e.cStat = i(ri, "cStat");
        e.xMotivo = s(ri, "xMotivo");
        e.nProtRet = s(ri, "nProt");
        e.dhRegEvento = dh(ri, "dhRegEvento");
    }
    return e;
}

TEventoDAMDFe LerEventoXML(const std::string& caminho) {
    auto t = platform::readFile(caminho);
    if (!t) throw ENordelDFeException("Não foi possível ler o arquivo " + caminho);
    return LerEventoXMLTexto(*t, caminho);
}

}  // namespace nordel::report
