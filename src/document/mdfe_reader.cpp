/*
 * Fills a TMDFe from the XML text held in Leitor.Arquivo. LerXml checks the infMDFe Id and versao
 * attributes, then calls one reader per group. Each reader finds its group with rExtrai at a
 * nesting level, reads child elements with rStr, rInt, rDec and the date readers, and calls grupo
 * between sibling lookups. Repeated elements are read by counting an index from 1 until rExtrai
 * returns empty, and lists are cleared right before their loops. fusoEmissao_ is set while reading
 * ide and used later to convert the protocol's receipt time.
 */
#include "document/mdfe_reader.h"

#include <cmath>

#include "document/access_key.h"
#include "document/time_zone.h"
#include "platform/errors.h"

namespace nordel::document {

namespace {

using TC = TTipoCampo;

// Turns the text of tag into an enum E through fromCode; parada is passed on to rStr unchanged,
// and v starts value-initialized, so fromCode has a defined value to keep.
template <class E> E codigo(const TLeitor& l, std::string_view tag, std::string_view parada = {}) {
    E v{};
    fromCode(l.rStr(tag, parada), v);  // unknown code: first value
    return v;
}

void removerTodos(std::string& s, std::string_view what) {
    // Erases every occurrence of what. After an erase the search resumes at the same position,
    // because the text that followed has moved into it: removing "]]>" from "a]]>b]]>" leaves
    // "ab".
    for (size_t p = s.find(what); p != std::string::npos; p = s.find(what, p)) s.erase(p, what.size());
}

// Text of the element right after a position, e.g. <UF> after </tpCar>.
std::string elementoApos(const std::string& g, size_t de, std::string_view tag) {
    // Finds the first opening tag at or after de and its closing tag, then reads the value through
    // a TLeitor whose Grupo is just that element, so an earlier element of the same name cannot be
    // found. Either tag missing gives an empty string.
    std::string abre = "<" + std::string(tag) + ">", fecha = "</" + std::string(tag) + ">";
    size_t a = g.find(abre, de);
    if (a == std::string::npos) return {};
    size_t b = g.find(fecha, a);
    if (b == std::string::npos) return {};
    TLeitor l;
    l.Grupo = g.substr(a, b + fecha.size() - a);
    return l.rStr(tag);
}

// The prefix of the XML-DSig elements ("ds:" when the signer wrote
// <ds:Signature>); empty for the default namespace.
std::string prefixoAssinatura(const std::string& t) {
    for (size_t p = t.find(":Signature"); p != std::string::npos; p = t.find(":Signature", p + 1)) {
        // k indexes the character just past the 10 characters of ":Signature".
        const size_t k = p + 10;
        // Rejects matches such as ":SignatureValue": the next character must be a blank, a tab, a
        // line break or '>'.
        if (k >= t.size() || !(t[k] == ' ' || t[k] == '>' || t[k] == '\t' || t[k] == '\r' || t[k] == '\n')) continue;
        size_t a = p;
        while (a > 0 && t[a - 1] != '<' && t[a - 1] != ' ' && t[a - 1] != '>') --a;
        // Walks back to the start of the tag name and accepts the match only if a '<' opens it and
        // the prefix is not empty. In "<ds:Signature xmlns=...>" a stops at 'd' and "ds:" is
        // returned, colon included, so callers can glue it to a local name.
        if (a > 0 && t[a - 1] == '<' && a < p) return t.substr(a, p - a + 1);
    }
    return {};
}

// A whole number of the identification; other text is refused rather than
// read as 0 (the number and series name the document).
int inteiroIde(const TLeitor& l, std::string_view tag) {
    const std::string v = l.rStr(tag);
    // Every character must be a decimal digit, so text such as "12a" or "-1" throws with the tag
    // and the text in the message instead of reaching rInt.
    for (char c : v)
        if (c < '0' || c > '9')
            throw ENordelMDFeException("Conteúdo inválido em <" + std::string(tag) + ">: \"" + v +
                                       "\" não é um número");
    return l.rInt(tag);
}

}  // namespace

// The groups below read rows that look alike but fill other fields each; only
// groups with the same fields share code.
bool TMDFeR::LerXml() {
    TMDFe& m = *mdfe_;
    // Attribute lookups start from the whole file.
    Leitor.Grupo = Leitor.Arquivo;

    m.infMDFe.Id = Leitor.rAtributo("Id=", "infMDFe");
    // An Id with no digits is refused: text such as "MDFeX" is reported as malformed, while an
    // empty or blank Id is reported as missing.
    if (SomenteNumeros(m.infMDFe.Id).empty()) {
        if (m.infMDFe.Id.find_first_not_of(" \t\r\n") != std::string::npos)
            throw ENordelMDFeException("Atributo Id de infMDFe malformado: \"" + m.infMDFe.Id +
                                       "\" (esperado \"MDFe\" seguido da chave de 44 dígitos)");
        throw ENordelMDFeException("Não encontrei o atributo: Id");
    }
    std::string versao = Leitor.rAtributo("versao=", "infMDFe");
    double v = versao.empty() ? -1 : TextoParaDecimal(versao);
    // A versao that is absent, zero or negative becomes -1; that value is still stored in
    // infMDFe.versao before the read fails.
    if (versao.empty() || v <= 0) v = -1;
    m.infMDFe.versao = v;
    if (v == -1) throw ENordelMDFeException("Não encontrei o atributo: versao");

    lerIde();
    lerEmit();
    lerInfModal();
    lerInfDoc();
    // seg and prodPred, like infRespTec below, are read only when v3() holds.
    if (v3()) {
        lerSeg();
        lerProdPred();
    }
    lerTot();
    lerLacres();
    lerAutXML();
    lerInfAdic();
    if (v3()) lerInfRespTec();
    lerAssinatura();
    lerSupl();
    lerProtocolo();
    return true;
}

void TMDFeR::lerIde() {
    TIde& ide = mdfe_->Ide;
    auto& l = Leitor;
    // Without an ide group every Ide field keeps its earlier value, including the two lists below,
    // which are not cleared in that case.
    if (l.rExtrai(1, "ide").empty()) return;
    // cUF, serie, nMDF and cMDF go through inteiroIde and throw on non-digit text; cDV is read
    // with rInt directly.
    ide.cUF = inteiroIde(l, "cUF");
    ide.tpAmb = codigo<TTipoAmbiente>(l, "tpAmb");
    ide.tpEmit = codigo<TTpEmitenteMDFe>(l, "tpEmit");
    if (v3()) ide.tpTransp = codigo<TTransportadorMDFe>(l, "tpTransp");
    ide.modelo = l.rStr("mod");
    ide.serie = inteiroIde(l, "serie");
    ide.nMDF = inteiroIde(l, "nMDF");
    ide.cMDF = inteiroIde(l, "cMDF");
    ide.cDV = l.rInt("cDV");
    ide.modal = codigo<TModalMDFe>(l, "modal");
    ide.dhEmi = l.rDatHor("dhEmi");
    // The offset written in dhEmi is kept in fusoEmissao_, so lerProtocolo can express dhRecbto in
    // the same zone.
    fusoEmissao_ = DeslocamentoDoTexto(l.rStr("dhEmi"));
    ide.tpEmis = codigo<TTipoEmissao>(l, "tpEmis");
    ide.procEmi = codigo<TProcessoEmissao>(l, "procEmi");
    ide.verProc = l.rStr("verProc");
    ide.UFIni = l.rStr("UFIni");
    ide.UFFim = l.rStr("UFFim");
    ide.dhIniViagem = l.rDatHor("dhIniViagem");
    if (v3()) {
        // Only the text "1" gives tiSim; an absent element or any other value gives tiNao.
        ide.indCanalVerde = l.rStr("indCanalVerde") == "1" ? TIndicador::tiSim : TIndicador::tiNao;
        ide.indCarregaPosterior = l.rStr("indCarregaPosterior") == "1" ? TIndicador::tiSim : TIndicador::tiNao;
    }
    ide.infMunCarrega.clear();
    // Each pass extracts the i-th infMunCarrega at level 2; the loop ends at the first index for
    // which rExtrai finds nothing.
    for (int i = 1; !l.rExtrai(2, "infMunCarrega", "", i).empty(); ++i)
        ide.infMunCarrega.push_back({l.rInt("cMunCarrega"), l.rStr("xMunCarrega")});
    ide.infPercurso.clear();
    for (int i = 1; !l.rExtrai(2, "infPercurso", "", i).empty(); ++i) ide.infPercurso.push_back({l.rStr("UFPer")});
}

void TMDFeR::lerEmit() {
    Temit& e = mdfe_->emit;
    auto& l = Leitor;
    if (l.rExtrai(1, "emit").empty()) return;
    e.CNPJCPF = l.rCampoCNPJCPF();
    e.IE = l.rStr("IE");
    e.xNome = l.rStr("xNome");
    e.xFant = l.rStr("xFant");
    // Without enderEmit the address keeps its earlier values while the identification fields above
    // are already set.
    if (l.rExtrai(2, "enderEmit").empty()) return;
    TenderEmit& a = e.enderEmit;
    a.xLgr = l.rStr("xLgr");
    a.nro = l.rStr("nro");
    a.xCpl = l.rStr("xCpl");
    a.xBairro = l.rStr("xBairro");
    a.cMun = l.rInt("cMun");
    a.xMun = l.rStr("xMun");
    a.CEP = l.rInt("CEP");
    a.UF = l.rStr("UF");
    a.fone = l.rStr("fone");
    a.email = l.rStr("email");
}

void TMDFeR::lerInfModal() {
    auto& l = Leitor;
    if (l.rExtrai(1, "infModal").empty()) return;
    if (!l.rExtrai(2, "rodo").empty()) lerRodo();
    // grupo(1) is needed here because lerRodo, unlike lerAereo, lerAquav and lerFerrov, does not
    // end with grupo(1) itself.
    grupo(1);
    if (!l.rExtrai(2, "aereo").empty()) lerAereo();
    if (!l.rExtrai(2, "aquav").empty()) lerAquav();
    if (!l.rExtrai(2, "ferrov").empty()) lerFerrov();
}

void TMDFeR::lerRodo() {
    Trodo& r = mdfe_->rodo;
    auto& l = Leitor;
    // Two layouts: without v3() the RNTRC, CIOT and valePed sit directly in rodo; with v3() they
    // are nested in infANTT with more fields.
    if (!v3()) {
        // The owner's RNTRC lies further on, inside prop.
        r.RNTRC = l.rStr("RNTRC", "prop");
        r.CIOT = l.rStr("CIOT", "prop");
        if (!l.rExtrai(3, "valePed").empty()) {
            r.valePed.disp.clear();
            for (int i = 1; !l.rExtrai(4, "disp", "", i).empty(); ++i) {
                TdispCollectionItem d;
                d.CNPJForn = l.rStr("CNPJForn");
                d.CNPJPg = l.rStr("CNPJPg");
                d.nCompra = l.rStr("nCompra");
                r.valePed.disp.push_back(d);
            }
        }
        grupo(2);
    } else if (!l.rExtrai(3, "infANTT").empty()) {
        TinfANTT& a = r.infANTT;
        a.RNTRC = l.rStr("RNTRC", "infCIOT");
        a.infCIOT.clear();
        for (int i = 1; !l.rExtrai(4, "infCIOT", "", i).empty(); ++i)
            a.infCIOT.push_back({l.rStr("CIOT"), l.rCampoCNPJCPF()});
        // grupo(3) comes before each sibling lookup under infANTT (valePed, infContratante,
        // infPag), so each list is sought from that level again.
        grupo(3);
        if (!l.rExtrai(4, "valePed").empty()) {
            a.valePed.categCombVeic = codigo<TcategCombVeic>(l, "categCombVeic");
            a.valePed.disp.clear();
            for (int i = 1; !l.rExtrai(5, "disp", "", i).empty(); ++i) {
                TdispCollectionItem d;
                d.CNPJForn = l.rStr("CNPJForn");
                d.CNPJPg = l.rStr("CNPJPg");
                // A payer given by CPF fills the same CNPJPg field when no CNPJPg is present.
                if (d.CNPJPg.empty()) d.CNPJPg = l.rStr("CPFPg");
                d.nCompra = l.rStr("nCompra");
                d.vValePed = l.rDec("vValePed");
                d.tpValePed = codigo<TtpValePed>(l, "tpValePed");
                a.valePed.disp.push_back(d);
            }
        }
        grupo(3);
        a.infContratante.clear();
        for (int i = 1; !l.rExtrai(4, "infContratante", "", i).empty(); ++i)
            a.infContratante.push_back({l.rStr("xNome"), l.rCampoCNPJCPF(), l.rStr("idEstrangeiro")});
        grupo(3);
        a.infPag.clear();
        for (int i = 1; !l.rExtrai(4, "infPag", "", i).empty(); ++i) {
            TinfPagCollectionItem p;
            p.xNome = l.rStr("xNome", "Comp");
            p.idEstrangeiro = l.rStr("idEstrangeiro", "Comp");
            p.CNPJCPF = l.rCampoCNPJCPF("Comp");
            p.vContrato = l.rDec("vContrato");
            fromCodeAltoDesemp(l.rStr("indAltoDesemp"), p.indAltoDesemp);
            p.indPag = codigo<TIndPag>(l, "indPag");
            p.vAdiant = l.rDec("vAdiant");
            fromCodeAltoDesemp(l.rStr("indAntecipaAdiant"), p.indAntecipaAdiant);
            p.tpAntecip = codigo<TtpAntecip>(l, "tpAntecip");
            // Comp and infPrazo start empty in each new item, so they need no clear; grupo(4)
            // returns to the infPag level between these lists.
            for (int k = 1; !l.rExtrai(5, "Comp", "", k).empty(); ++k) {
                TCompCollectionItem c;
                c.tpComp = codigo<TComp>(l, "tpComp");
                c.vComp = l.rDec("vComp");
                c.xComp = l.rStr("xComp");
                p.Comp.push_back(c);
            }
            grupo(4);
            for (int k = 1; !l.rExtrai(5, "infPrazo", "", k).empty(); ++k) {
                TInfPrazoCollectionItem pr;
                pr.nParcela = l.rInt("nParcela");
                pr.dVenc = l.rDat("dVenc");
                pr.vParcela = l.rDec("vParcela");
                p.infPrazo.push_back(pr);
            }
            grupo(4);
            if (!l.rExtrai(5, "infBanc").empty()) {
                p.infBanc.codBanco = l.rStr("codBanco");
                p.infBanc.codAgencia = l.rStr("codAgencia");
                p.infBanc.CNPJIPEF = l.rStr("CNPJIPEF");
                p.infBanc.PIX = l.rStr("PIX");
            }
            a.infPag.push_back(p);
        }
    }

    // Traction vehicle: veicTracao, or veicPrincipal in older documents.
    grupo(2);
    // Older documents name the traction vehicle veicPrincipal; grupo(2) before the second try
    // restarts the search from rodo.
    bool temTracao = !l.rExtrai(3, "veicTracao").empty();
    if (!temTracao) {
        grupo(2);
        temTracao = !l.rExtrai(3, "veicPrincipal").empty();
    }
    // What the traction vehicle and a trailer share.
    auto veiculo = [&](auto& v) {
        v.cInt = l.rStr("cInt");
        v.placa = l.rStr("placa");
        v.RENAVAM = l.rStr("RENAVAM");
        v.tara = l.rInt("tara");
        v.capKG = l.rInt("capKG");
        v.capM3 = l.rInt("capM3");
        v.tpCar = codigo<TTipoCarroceria>(l, "tpCar");
        lerVeiculo(3, v.UF, v.prop);
    };
    if (temTracao) {
        TveicTracao& v = r.veicTracao;
        // tpRod and condutor exist only on the traction vehicle, so they stay outside the lambda.
        v.tpRod = codigo<TTipoRodado>(l, "tpRod");
        veiculo(v);
        v.condutor.clear();
        for (int i = 1; !l.rExtrai(4, "condutor", "", i).empty(); ++i)
            v.condutor.push_back({l.rStr("xNome"), l.rStr("CPF")});
    }
    grupo(2);
    r.veicReboque.clear();
    // Trailers are each extracted at level 3, the same level as the traction vehicle, which is why
    // the lambda can pass 3 to lerVeiculo.
    for (int i = 1; !l.rExtrai(3, "veicReboque", "", i).empty(); ++i) {
        TveicReboqueCollectionItem v;
        veiculo(v);
        r.veicReboque.push_back(v);
    }
    grupo(2);
    r.codAgPorto = l.rStr("codAgPorto");
    if (v3()) {
        r.lacRodo.clear();
        // Outside v3() lacRodo is neither cleared nor read.
        for (int i = 1; !l.rExtrai(3, "lacRodo", "", i).empty(); ++i) r.lacRodo.push_back({l.rStr("nLacre")});
    }
}

// The vehicle's own UF and its owner. Both carry a UF element; the vehicle's
// is the one after </tpCar>, wherever blanks or line breaks put it.
void TMDFeR::lerVeiculo(int nivel, std::string& UF, Tprop& prop) {
    auto& l = Leitor;
    const std::string veiculo = l.Nivel(nivel);
    // When a prop group is present, its UF could be the one found first, so the vehicle's UF is
    // taken from after </tpCar>; without </tpCar> it is left empty.
    if (veiculo.find("<prop>") != std::string::npos) {
        size_t p = veiculo.find("</tpCar>");
        UF = p == std::string::npos ? std::string() : elementoApos(veiculo, p, "UF");
    } else {
        // Without prop the only UF in the vehicle group is its own.
        UF = l.rStr("UF");
    }
    if (!l.rExtrai(nivel + 1, "prop").empty()) {
        prop.CNPJCPF = l.rCampoCNPJCPF();
        prop.RNTRC = l.rStr("RNTRC");
        prop.xNome = l.rStr("xNome");
        prop.IE = l.rStr("IE");
        prop.UF = l.rStr("UF");
        prop.tpProp = codigo<TProp>(l, "tpProp");
    }
    // Restores level nivel, so the caller's next lookups, such as condutor, run inside the vehicle
    // again.
    grupo(nivel);
}

void TMDFeR::lerAereo() {
    Taereo& a = mdfe_->aereo;
    auto& l = Leitor;
    a.nac = l.rStr("nac");
    a.matr = l.rStr("matr");
    a.nVoo = l.rStr("nVoo");
    a.cAerEmb = l.rStr("cAerEmb");
    a.cAerDes = l.rStr("cAerDes");
    a.dVoo = l.rDat("dVoo");
    grupo(1);
}

void TMDFeR::lerAquav() {
    Taquav& a = mdfe_->aquav;
    auto& l = Leitor;
    a.CNPJAgeNav = l.rStr("CNPJAgeNav");
    a.irin = l.rStr("irin");
    a.tpEmb = l.rStr("tpEmb");
    a.cEmbar = l.rStr("cEmbar");
    a.xEmbar = l.rStr("xEmbar");
    // The element is nViag while the field is nViagem.
    a.nViagem = l.rStr("nViag");
    a.cPrtEmb = l.rStr("cPrtEmb");
    a.cPrtDest = l.rStr("cPrtDest");
    if (v3()) {
        a.prtTrans = l.rStr("prtTrans");
        a.tpNav = codigo<TTipoNavegacao>(l, "tpNav");
    }
    a.infTermCarreg.clear();
    for (int i = 1; !l.rExtrai(3, "infTermCarreg", "", i).empty(); ++i)
        a.infTermCarreg.push_back({l.rStr("cTermCarreg"), l.rStr("xTermCarreg")});
    grupo(2);
    a.infTermDescarreg.clear();
    for (int i = 1; !l.rExtrai(3, "infTermDescarreg", "", i).empty(); ++i)
        a.infTermDescarreg.push_back({l.rStr("cTermDescarreg"), l.rStr("xTermDescarreg")});
    grupo(2);
    a.infEmbComb.clear();
    for (int i = 1; !l.rExtrai(3, "infEmbComb", "", i).empty(); ++i)
        a.infEmbComb.push_back({l.rStr("cEmbComb"), v3() ? l.rStr("xBalsa") : std::string()});
    grupo(2);
    a.infUnidCargaVazia.clear();
    for (int i = 1; !l.rExtrai(3, "infUnidCargaVazia", "", i).empty(); ++i)
        a.infUnidCargaVazia.push_back({l.rStr("idUnidCargaVazia"), codigo<TUnidCarga>(l, "tpUnidCargaVazia")});
    grupo(2);
    a.infUnidTranspVazia.clear();
    // Without v3() the list stays empty after the clear.
    if (v3())
        for (int i = 1; !l.rExtrai(3, "infUnidTranspVazia", "", i).empty(); ++i)
            a.infUnidTranspVazia.push_back(
                {l.rStr("idUnidTranspVazia"), codigo<TUnidTransp>(l, "tpUnidTranspVazia")});
    grupo(1);
    // MMSI is read after grupo(1), from the aquav level rather than from the last list item.
    a.MMSI = l.rStr("MMSI");
}

void TMDFeR::lerFerrov() {
    Tferrov& f = mdfe_->ferrov;
    auto& l = Leitor;
    // Train data is read only when trem exists; otherwise those fields keep their earlier values.
    if (!l.rExtrai(3, "trem").empty()) {
        f.xPref = l.rStr("xPref");
        f.dhTrem = l.rDatHor("dhTrem");
        f.xOri = l.rStr("xOri");
        f.xDest = l.rStr("xDest");
        f.qVag = l.rInt("qVag");
    }
    grupo(2);
    f.vag.clear();
    for (int i = 1; !l.rExtrai(3, "vag", "", i).empty(); ++i) {
        TvagCollectionItem v;
        // The weights and wagon type are read only when v3() holds; otherwise they keep the
        // defaults of a new item.
        if (v3()) {
            v.pesoBC = l.rDec("pesoBC");
            v.pesoR = l.rDec("pesoR");
            v.tpVag = l.rStr("tpVag");
        }
        v.serie = l.rStr("serie");
        v.nVag = l.rInt("nVag");
        v.nSeq = l.rInt("nSeq");
        v.TU = l.rDec("TU");
        f.vag.push_back(v);
    }
    grupo(1);
}

// Reads the infUnidTransp list at level nivel with its seals, nested load units and proration, and
// ends with grupo(nivel - 1), so the caller's next sibling search starts from the enclosing
// document element.
void TMDFeR::lerUnidTransp(int nivel, std::vector<TinfUnidTranspCollectionItem>& itens) {
    auto& l = Leitor;
    itens.clear();
    for (int i = 1; !l.rExtrai(nivel, "infUnidTransp", "", i).empty(); ++i) {
        TinfUnidTranspCollectionItem u;
        u.tpUnidTransp = codigo<TUnidTransp>(l, "tpUnidTransp");
        u.idUnidTransp = l.rStr("idUnidTransp");
        // The unit's own qtdRat is its last one, unless that belongs to the
        // last load unit inside it.
        const std::string unidade = l.Nivel(nivel);
        // Example: in "...<infUnidCarga>...<qtdRat>2</qtdRat></infUnidCarga><qtdRat>1.5</qtdRat>"
        // the last </qtdRat> lies after the last </infUnidCarga>, so 1.5 belongs to the unit. With
        // the outer element missing, the last </qtdRat> falls inside the load unit and qtdRat
        // keeps its default.
        size_t fimCarga = TLeitor::PosLast("</infUnidCarga>", unidade);
        size_t fimQtd = TLeitor::PosLast("</qtdRat>", unidade);
        size_t iniQtd = TLeitor::PosLast("<qtdRat>", unidade);
        if (fimQtd != std::string::npos && iniQtd != std::string::npos && iniQtd < fimQtd &&
            (fimCarga == std::string::npos || fimCarga < fimQtd)) {
            // 8 is the length of "<qtdRat>", so the substring is exactly the text between the two
            // tags.
            double q = TextoParaDecimal(unidade.substr(iniQtd + 8, fimQtd - iniQtd - 8));
            // Rounded to four decimals: 1.23456 gives 12345.6, rounds to 12346 and is stored as
            // 1.2346.
            u.qtdRat = std::round(q * 10000) / 10000;
        }
        for (int k = 1; !l.rExtrai(nivel + 1, "lacUnidTransp", "", k).empty(); ++k)
            u.lacUnidTransp.push_back({l.rStr("nLacre")});
        // grupo(nivel) returns to the unit before its load units are sought, since the seal loop
        // searched one level deeper.
        grupo(nivel);
        for (int k = 1; !l.rExtrai(nivel + 1, "infUnidCarga", "", k).empty(); ++k) {
            TinfUnidCargaCollectionItem c;
            c.tpUnidCarga = codigo<TUnidCarga>(l, "tpUnidCarga");
            c.idUnidCarga = l.rStr("idUnidCarga");
            // Load units take their qtdRat through rDec, without the rounding applied to the
            // unit's own value.
            c.qtdRat = l.rDec("qtdRat");
            for (int j = 1; !l.rExtrai(nivel + 2, "lacUnidCarga", "", j).empty(); ++j)
                c.lacUnidCarga.push_back({l.rStr("nLacre")});
            u.infUnidCarga.push_back(c);
        }
        itens.push_back(u);
    }
    grupo(nivel - 1);
}

void TMDFeR::lerPeri(int nivel, std::vector<TPeriCollectionItem>& itens) {
    auto& l = Leitor;
    itens.clear();
    // Without v3() the list is left empty, and the early return also skips the grupo(nivel - 1) at
    // the end.
    if (!v3()) return;
    for (int i = 1; !l.rExtrai(nivel, "peri", "", i).empty(); ++i) {
        TPeriCollectionItem p;
        p.nONU = l.rStr("nONU");
        p.xNomeAE = l.rStr("xNomeAE");
        p.xClaRisco = l.rStr("xClaRisco");
        p.grEmb = l.rStr("grEmb");
        p.qTotProd = l.rStr("qTotProd");
        p.qVolTipo = l.rStr("qVolTipo");
        itens.push_back(p);
    }
    grupo(nivel - 1);
}

void TMDFeR::lerInfDoc() {
    auto& l = Leitor;
    auto& lista = mdfe_->infDoc.infMunDescarga;
    lista.clear();
    // The list is cleared before this check, so a document without infDoc ends with no discharge
    // municipalities.
    if (l.rExtrai(1, "infDoc").empty()) return;
    // What a CT-e, an NF-e and a carried MDF-e share after their key.
    auto documento = [&](auto& d) {
        if (v3()) d.indReentrega = l.rStr("indReentrega");
        lerUnidTransp(4, d.infUnidTransp);
        lerPeri(4, d.peri);
    };
    for (int i = 1; !l.rExtrai(2, "infMunDescarga", "", i).empty(); ++i) {
        TinfMunDescargaCollectionItem md;
        md.cMunDescarga = l.rInt("cMunDescarga");
        md.xMunDescarga = l.rStr("xMunDescarga");
        for (int k = 1; !l.rExtrai(3, "infCTe", "", k).empty(); ++k) {
            TinfCTeCollectionItem d;
            d.chCTe = l.rStr("chCTe");
            d.SegCodBarra = l.rStr("SegCodBarra");
            documento(d);
            // Partial delivery is read only for a CT-e and only with v3(); its quantities keep
            // their defaults otherwise.
            if (v3() && !l.rExtrai(4, "infEntregaParcial").empty()) {
                d.infEntregaParcial.qtdTotal = l.rDec("qtdTotal");
                d.infEntregaParcial.qtdParcial = l.rDec("qtdParcial");
            }
            md.infCTe.push_back(d);
        }
        // grupo(2) returns to the infMunDescarga level before each further document list.
        grupo(2);
        for (int k = 1; !l.rExtrai(3, "infCT", "", k).empty(); ++k) {
            TinfCTCollectionItem d;
            d.nCT = l.rStr("nCT");
            d.serie = l.rInt("serie");
            d.subser = l.rInt("subser");
            d.dEmi = l.rDat("dEmi");
            d.vCarga = l.rDec("vCarga");
            // infCT and infNF have transport units but no indReentrega or peri here, so they call
            // lerUnidTransp directly instead of using the lambda.
            lerUnidTransp(4, d.infUnidTransp);
            md.infCT.push_back(d);
        }
        grupo(2);
        for (int k = 1; !l.rExtrai(3, "infNFe", "", k).empty(); ++k) {
            TinfNFeCollectionItem d;
            d.chNFe = l.rStr("chNFe");
            d.SegCodBarra = l.rStr("SegCodBarra");
            documento(d);
            md.infNFe.push_back(d);
        }
        grupo(2);
        for (int k = 1; !l.rExtrai(3, "infNF", "", k).empty(); ++k) {
            TinfNFCollectionItem d;
            d.CNPJ = l.rStr("CNPJ");
            d.UF = l.rStr("UF");
            d.nNF = l.rInt("nNF");
            d.serie = l.rInt("serie");
            d.dEmi = l.rDat("dEmi");
            d.vNF = l.rDec("vNF");
            d.PIN = l.rInt("PIN");
            lerUnidTransp(4, d.infUnidTransp);
            md.infNF.push_back(d);
        }
        grupo(2);
        for (int k = 1; !l.rExtrai(3, "infMDFeTransp", "", k).empty(); ++k) {
            TinfMDFeTranspCollectionItem d;
            d.chMDFe = l.rStr("chMDFe");
            documento(d);
            md.infMDFeTransp.push_back(d);
        }
        lista.push_back(md);
    }
}

void TMDFeR::lerSeg() {
    auto& l = Leitor;
    auto& lista = mdfe_->seg;
    lista.clear();
    // seg repeats at level 1; grupo(1) between its children restarts each lookup from the seg
    // item.
    for (int i = 1; !l.rExtrai(1, "seg", "", i).empty(); ++i) {
        TSegCollectionItem s;
        s.nApol = l.rStr("nApol");
        for (int k = 1; !l.rExtrai(2, "nAver", "", k).empty(); ++k) s.aver.push_back({l.rStr("nAver")});
        grupo(1);
        // Without infResp or infSeg, the matching fields keep the defaults of a new item.
        if (!l.rExtrai(2, "infResp").empty()) {
            s.respSeg = codigo<TRspSegMDFe>(l, "respSeg");
            s.CNPJCPF = l.rCampoCNPJCPF();
        }
        grupo(1);
        if (!l.rExtrai(2, "infSeg").empty()) {
            s.xSeg = l.rStr("xSeg");
            s.CNPJ = l.rStr("CNPJ");
        }
        lista.push_back(s);
    }
}

void TMDFeR::lerProdPred() {
    auto& l = Leitor;
    TprodPred& p = mdfe_->prodPred;
    if (l.rExtrai(1, "prodPred").empty()) return;
    p.tpCarga = codigo<TCarga>(l, "tpCarga");
    p.xProd = l.rStr("xProd");
    p.cEAN = l.rStr("cEAN");
    p.NCM = l.rStr("NCM");
    // Without infLotacao both places keep their earlier values.
    if (l.rExtrai(2, "infLotacao").empty()) return;
    // grupo(2) before each place makes the unloading place sought from infLotacao rather than from
    // inside the loading place.
    auto local = [&](const char* tag, TinfLocal& loc) {
        grupo(2);
        if (l.rExtrai(3, tag).empty()) return;
        loc.CEP = l.rInt("CEP");
        loc.latitude = l.rDec("latitude");
        loc.longitude = l.rDec("longitude");
    };
    local("infLocalCarrega", p.infLocalCarrega);
    local("infLocalDescarrega", p.infLocalDescarrega);
}

void TMDFeR::lerTot() {
    auto& l = Leitor;
    Ttot& t = mdfe_->tot;
    if (l.rExtrai(1, "tot").empty()) return;
    t.qCTe = l.rInt("qCTe");
    t.qCT = l.rInt("qCT");
    t.qNFe = l.rInt("qNFe");
    t.qNF = l.rInt("qNF");
    t.qMDFe = l.rInt("qMDFe");
    t.vCarga = l.rDec("vCarga");
    t.cUnid = codigo<TUnidMed>(l, "cUnid");
    t.qCarga = l.rDec("qCarga");
}

void TMDFeR::lerLacres() {
    auto& l = Leitor;
    mdfe_->lacres.clear();
    for (int i = 1; !l.rExtrai(1, "lacres", "", i).empty(); ++i) mdfe_->lacres.push_back({l.rStr("nLacre")});
}

void TMDFeR::lerAutXML() {
    auto& l = Leitor;
    mdfe_->autXML.clear();
    for (int i = 1; !l.rExtrai(1, "autXML", "", i).empty(); ++i) mdfe_->autXML.push_back({l.rCampoCNPJCPF()});
}

void TMDFeR::lerInfAdic() {
    auto& l = Leitor;
    if (l.rExtrai(1, "infAdic").empty()) return;
    mdfe_->infAdic.infAdFisco = l.rStr("infAdFisco");
    mdfe_->infAdic.infCpl = l.rStr("infCpl");
}

void TMDFeR::lerInfRespTec() {
    auto& l = Leitor;
    if (l.rExtrai(1, "infRespTec").empty()) return;
    TinfRespTec& r = mdfe_->infRespTec;
    r.CNPJ = l.rStr("CNPJ");
    r.xContato = l.rStr("xContato");
    r.email = l.rStr("email");
    r.fone = l.rStr("fone");
    r.idCSRT = l.rInt("idCSRT");
    r.hashCSRT = l.rStr("hashCSRT");
}

// Runs after every group reader, so the reset of Grupo below does not disturb them.
void TMDFeR::lerAssinatura() {
    auto& l = Leitor;
    // The search restarts from the whole file, since the signature is looked up outside the groups
    // read so far.
    l.Grupo = l.Arquivo;
    TSignature& s = mdfe_->signature;
    // An unprefixed SignatureValue means the default namespace; otherwise the prefix found, such
    // as "ds:", is glued to every name, giving "ds:DigestValue".
    const std::string px = l.rStr("SignatureValue").empty() ? prefixoAssinatura(l.Arquivo) : std::string();
    s.URI = l.rAtributo("URI=", px + "Reference");
    s.DigestValue = l.rStr(px + "DigestValue");
    s.SignatureValue = l.rStr(px + "SignatureValue");
    s.X509Certificate = l.rStr(px + "X509Certificate");
}

void TMDFeR::lerSupl() {
    auto& l = Leitor;
    if (l.rExtrai(1, "infMDFeSupl").empty()) return;
    std::string qr = l.ConteudoTag("qrCodMDFe");
    // A CDATA-wrapped URL has only its markers removed, wherever they occur, and its text is kept
    // as written.
    if (qr.find("<![CDATA[") != std::string::npos) {
        removerTodos(qr, "<![CDATA[");
        removerTodos(qr, "]]>");
    } else {
        // Emitters that escape the URL instead of wrapping it in CDATA.
        qr = DecodificarEntidades(qr);
    }
    mdfe_->infMDFeSupl.qrCodMDFe = qr;
}

void TMDFeR::lerProtocolo() {
    auto& l = Leitor;
    if (l.rExtrai(1, "protMDFe").empty()) return;
    TProcMDFe& p = mdfe_->procMDFe;
    p.tpAmb = codigo<TTipoAmbiente>(l, "tpAmb");
    p.verAplic = l.rStr("verAplic");
    p.chMDFe = l.rStr("chMDFe");
    p.dhRecbto = l.rDatHor("dhRecbto");
    // One zone for every instant of the document: its own dhEmi's.
    if (auto f = DeslocamentoDoTexto(l.rStr("dhRecbto")); f && fusoEmissao_)
        p.dhRecbto = MudarFuso(p.dhRecbto, *f, *fusoEmissao_);
    p.nProt = l.rStr("nProt");
    p.digVal = l.rStr("digVal");
    p.cStat = l.rInt("cStat");
    p.xMotivo = l.rStr("xMotivo");
    p.cMsg = l.rInt("cMsg");
    p.xMsg = l.rStr("xMsg");
}

}  // namespace nordel::document
