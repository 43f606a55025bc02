/*
 * Holds an MDF-e in memory as plain structs that nest like the layout: TMDFe gathers
 * identification, emitter, the four modal groups, the documents per unloading municipality,
 * insurance, totals, protocol and signature. Enumerations stay typed inside the model. Each one
 * has an EnumCodes table whose entries follow declaration order, and toCode and fromCode use that
 * index to turn values into layout codes and back. DateTime keeps a plain calendar value with a
 * shared zero test. Every struct defaults ==, so whole documents and any nested group compare
 * member by member, and vectors compare element by element in order.
 */
#pragma once
// In-memory MDF-e (layout 3.00, with the 1.00 groups the writer still knows).
// Plain data named after the layout's elements; enumerations become layout
// codes only at the XML boundary (toCode / fromCode below).
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace nordel::document {

// Local calendar date and time without zone. All zero means "not set"; the
// Delphi zero date 1899-12-30 00:00:00 is treated the same way.
struct DateTime {
    // Fields keep whatever is assigned; nothing here checks ranges, so month 13 or day 0 is stored
    // as is.
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;

    // date(1899,12,30) builds a value that isZero() reports as unset, the same as a
    // default-constructed DateTime.
    static DateTime date(int y, int m, int d) { return DateTime{y, m, d, 0, 0, 0}; }
    static DateTime at(int y, int m, int d, int hh, int mm, int ss) { return DateTime{y, m, d, hh, mm, ss}; }
    // The date part is unset (year 0 or 1899-12-30).
    bool dateIsZero() const { return year == 0 || (year == 1899 && month == 12 && day == 30); }
    // Unset altogether: zero date and zero time.
    bool isZero() const { return dateIsZero() && hour == 0 && minute == 0 && second == 0; }
    bool isSet() const { return !isZero(); }
    // Defaulted ordering compares year, then month, day, hour, minute and second, so it is
    // chronological for valid values. The 1899-12-30 unset form still orders above the all-zero
    // one, because 1899 > 0.
    auto operator<=>(const DateTime&) const = default;
};

// ---- Enumerations (first value is the initial one) ----
enum class TTipoAmbiente { taProducao, taHomologacao };
enum class TTpEmitenteMDFe { teTransportadora, teTranspCargaPropria, teTranspCTeGlobalizado };
enum class TTransportadorMDFe { ttNenhum, ttETC, ttTAC, ttCTC };
enum class TModalMDFe { moRodoviario, moAereo, moAquaviario, moFerroviario };
// Codes run from 1 to 9 in declaration order, so teOffLine is "9".
enum class TTipoEmissao { teNormal, teContingencia, teSCAN, teDPEC, teFSDA, teSVCAN, teSVCRS, teSVCSP, teOffLine };
enum class TProcessoEmissao { peAplicativoContribuinte, peAvulsaFisco, peAvulsaContribuinte, peContribuinteAplicativoFisco };
enum class TIndicador { tiSim, tiNao };
enum class TTipoRodado { trNaoAplicavel, trTruck, trToco, trCavaloMecanico, trVAN, trUtilitario, trOutros };
enum class TTipoCarroceria { tcNaoAplicavel, tcAberta, tcFechada, tcGraneleira, tcPortaContainer, tcSider };
enum class TProp { tpTACAgregado, tpTACIndependente, tpOutros };
// tvpLeituraPlaca: code "04" that the current official schema accepts besides "01".
enum class TtpValePed { tvpNenhum, tvpTAG, tvpCupom, tvpCartao, tvpLeituraPlaca };
enum class TcategCombVeic {
    tcNenhum, tcVeicCom2Eixos, tcVeicCom3Eixos, tcVeicCom4Eixos, tcVeicCom5Eixos, tcVeicCom6Eixos,
    tcVeicCom7Eixos, tcVeicCom8Eixos, tcVeicCom9Eixos, tcVeicCom10Eixos, tcVeicComAcima10Eixos
};
enum class TTipoNavegacao { tnInterior, tnCabotagem };
enum class TUnidCarga { ucContainer, ucULD, ucPallet, ucOutros };
enum class TUnidTransp { utRodoTracao, utRodoReboque, utNavio, utBalsa, utAeronave, utVagao, utOutros };
enum class TRspSegMDFe { rsEmitente, rsTomadorServico };
// uM3 is both the initial value of Ttot.cUnid and code "00".
enum class TUnidMed { uM3, uKG, uTON, uUNIDADE, uLITROS, uMMBTU };
enum class TCarga {
    tcGranelSolido, tcGranelLiquido, tcFrigorificada, tcConteinerizada, tcCargaGeral, tcNeogranel,
    tcPerigosaGranelSolido, tcPerigosaGranelLiquido, tcPerigosaCargaFrigorificada, tcPerigosaConteinerizada,
    tcPerigosaCargaGeral, tcGranelPressurizada
};
enum class TComp { tcValePedagio, tcImpostos, tcDespesas, tcOutros, tcFrete };
enum class TIndPag { ipVista, ipPrazo };
// Permission to bring instalments forward; tanNenhum leaves the element out.
enum class TtpAntecip { tanNenhum, tanNaoPermite, tanPermite, tanPermiteConfirmacao };
// Codes are "1.00" and "3.00" here; versaoFromNumero reaches the same values from the numbers 1
// and 3.
enum class TVersaoMDFe { ve100, ve300 };

// Layout code of each value, in declaration order ("" = the value has no code).
template <class E> struct EnumCodes;
// Each list must give exactly one code per enumerator, in declaration order. If the tail is
// missing, toCode returns "" for the enumerators past it, and fromCode can never yield them.
#define NORDEL_ENUM_CODES(E, ...)                                              \
    template <> struct EnumCodes<E> {                                          \
        static constexpr std::string_view codes[] = {__VA_ARGS__};             \
    };
// Values index the list: taHomologacao is index 1, so its code is "2".
NORDEL_ENUM_CODES(TTipoAmbiente, "1", "2")
NORDEL_ENUM_CODES(TTpEmitenteMDFe, "1", "2", "3")
NORDEL_ENUM_CODES(TTransportadorMDFe, "0", "1", "2", "3")
NORDEL_ENUM_CODES(TModalMDFe, "1", "2", "3", "4")
NORDEL_ENUM_CODES(TTipoEmissao, "1", "2", "3", "4", "5", "6", "7", "8", "9")
NORDEL_ENUM_CODES(TProcessoEmissao, "0", "1", "2", "3")
NORDEL_ENUM_CODES(TIndicador, "1", "0")
NORDEL_ENUM_CODES(TTipoRodado, "00", "01", "02", "03", "04", "05", "06")
NORDEL_ENUM_CODES(TTipoCarroceria, "00", "01", "02", "03", "04", "05")
NORDEL_ENUM_CODES(TProp, "0", "1", "2")
NORDEL_ENUM_CODES(TtpValePed, "", "01", "02", "03", "04")
NORDEL_ENUM_CODES(TcategCombVeic, "", "02", "04", "06", "07", "08", "10", "11", "12", "13", "14")
NORDEL_ENUM_CODES(TTipoNavegacao, "0", "1")
NORDEL_ENUM_CODES(TUnidCarga, "1", "2", "3", "4")
NORDEL_ENUM_CODES(TUnidTransp, "1", "2", "3", "4", "5", "6", "7")
NORDEL_ENUM_CODES(TRspSegMDFe, "1", "2")
NORDEL_ENUM_CODES(TUnidMed, "00", "01", "02", "03", "04", "05")
NORDEL_ENUM_CODES(TCarga, "01", "02", "03", "04", "05", "06", "07", "08", "09", "10", "11", "12")
NORDEL_ENUM_CODES(TComp, "01", "02", "03", "99", "04")
NORDEL_ENUM_CODES(TIndPag, "0", "1")
NORDEL_ENUM_CODES(TtpAntecip, "", "0", "1", "2")
NORDEL_ENUM_CODES(TVersaoMDFe, "1.00", "3.00")
#undef NORDEL_ENUM_CODES

namespace detail {
// Compares two codes with ASCII-only upper-casing; any other byte, including UTF-8 multibyte ones,
// must match exactly. A length difference returns false before any byte is looked at.
inline bool codeEquals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'a' && x <= 'z') x = char(x - 32);
        if (y >= 'a' && y <= 'z') y = char(y - 32);
        if (x != y) return false;
    }
    return true;
}
}  // namespace detail

// Value -> layout code.
template <class E> std::string toCode(E value) {
    // The enumerator's underlying value indexes the table: TUnidMed::uKG is 1 and yields "01".
    const auto& c = EnumCodes<E>::codes;
    auto i = static_cast<size_t>(value);
    // A value cast from outside the table's range gets the empty string instead of reading past
    // the array.
    return i < std::size(c) ? std::string(c[i]) : std::string();
}

// Layout code -> value, ignoring letter case. On no match `value` becomes the
// first value and the result is false.
template <class E> bool fromCode(std::string_view code, E& value) {
    // The scan is linear and the first matching entry wins, with letter case ignored through
    // codeEquals.
    const auto& c = EnumCodes<E>::codes;
    for (size_t i = 0; i < std::size(c); ++i)
        if (detail::codeEquals(code, c[i])) { value = static_cast<E>(i); return true; }
    // On no match the first enumerator is stored, which is tiSim for TIndicador and tvpNenhum for
    // TtpValePed. Callers must check the result rather than trust the value.
    value = static_cast<E>(0);
    return false;
}
template <class E> std::pair<E, bool> fromCode(std::string_view code) {
    // v starts as the zero enumerator, and fromCode overwrites it on both paths.
    E v{};
    bool ok = fromCode(code, v);
    return {v, ok};
}

// indAltoDesemp has no code for "no".
inline std::string toCodeAltoDesemp(TIndicador v) { return v == TIndicador::tiSim ? "1" : ""; }
// Only an exact "1" or the empty code succeeds. "0", which TIndicador's own table uses for tiNao,
// fails here and leaves tiSim.
inline bool fromCodeAltoDesemp(std::string_view code, TIndicador& v) {
    if (code == "1") { v = TIndicador::tiSim; return true; }
    if (code.empty()) { v = TIndicador::tiNao; return true; }
    v = TIndicador::tiSim;
    return false;
}
// Printed insurance responsibility ("EMITENTE", "TOMADOR SERVICO").
std::string descricaoRespSeg(TRspSegMDFe v);
// Layout version from a number: 1 -> ve100, 3 -> ve300, anything else fails.
bool versaoFromNumero(double numero, TVersaoMDFe& v);

// ---- Groups ----
struct TinfMDFe {
    std::string Id;
    // Zero by default, which VersaoStr prints as 1.00.
    double versao = 0;
    // versao="3.00" (1.00 when versao <= 0).
    std::string VersaoStr() const;
    bool operator==(const TinfMDFe&) const = default;
};

struct TinfMunCarregaCollectionItem {
    int cMunCarrega = 0;
    std::string xMunCarrega;
    bool operator==(const TinfMunCarregaCollectionItem&) const = default;
};
struct TinfPercursoCollectionItem {
    std::string UFPer;
    bool operator==(const TinfPercursoCollectionItem&) const = default;
};

// In the identification group, dhEmi and dhIniViagem start as the all-zero DateTime (unset), and
// both indicator flags start at tiNao.
struct TIde {
    int cUF = 0;
    TTipoAmbiente tpAmb = TTipoAmbiente::taProducao;
    TTpEmitenteMDFe tpEmit = TTpEmitenteMDFe::teTransportadora;
    TTransportadorMDFe tpTransp = TTransportadorMDFe::ttNenhum;
    std::string modelo;
    int serie = 0;
    int nMDF = 0;
    int cMDF = 0;
    int cDV = 0;
    TModalMDFe modal = TModalMDFe::moRodoviario;
    DateTime dhEmi;
    TTipoEmissao tpEmis = TTipoEmissao::teNormal;
    TProcessoEmissao procEmi = TProcessoEmissao::peAplicativoContribuinte;
    std::string verProc;
    std::string UFIni;
    std::string UFFim;
    // Loading municipalities and route states keep insertion order, and the defaulted == depends
    // on that order.
    std::vector<TinfMunCarregaCollectionItem> infMunCarrega;
    std::vector<TinfPercursoCollectionItem> infPercurso;
    DateTime dhIniViagem;
    TIndicador indCanalVerde = TIndicador::tiNao;
    TIndicador indCarregaPosterior = TIndicador::tiNao;
    bool operator==(const TIde&) const = default;
};

struct TenderEmit {
    std::string xLgr, nro, xCpl, xBairro;
    int cMun = 0;
    std::string xMun;
    // CEP is an int, so a postal code's leading zeros are not kept in this field.
    int CEP = 0;
    std::string UF, fone, email;
    bool operator==(const TenderEmit&) const = default;
};

struct Temit {
    std::string CNPJCPF, IE, xNome, xFant;
    TenderEmit enderEmit;
    bool operator==(const Temit&) const = default;
};

struct TinfCIOTCollectionItem {
    std::string CIOT, CNPJCPF;
    bool operator==(const TinfCIOTCollectionItem&) const = default;
};
struct TinfContratanteCollectionItem {
    std::string xNome, CNPJCPF, idEstrangeiro;
    bool operator==(const TinfContratanteCollectionItem&) const = default;
};
struct TdispCollectionItem {
    std::string CNPJForn, CNPJPg, nCompra;
    double vValePed = 0;
    TtpValePed tpValePed = TtpValePed::tvpNenhum;
    bool operator==(const TdispCollectionItem&) const = default;
};
struct TvalePed {
    std::vector<TdispCollectionItem> disp;
    TcategCombVeic categCombVeic = TcategCombVeic::tcNenhum;
    bool operator==(const TvalePed&) const = default;
};
struct TCompCollectionItem {
    TComp tpComp = TComp::tcValePedagio;
    double vComp = 0;
    std::string xComp;
    bool operator==(const TCompCollectionItem&) const = default;
};
struct TInfPrazoCollectionItem {
    int nParcela = 0;
    DateTime dVenc;
    double vParcela = 0;
    bool operator==(const TInfPrazoCollectionItem&) const = default;
};
struct TinfBanc {
    std::string codBanco, codAgencia, CNPJIPEF, PIX;
    bool operator==(const TinfBanc&) const = default;
};
struct TinfPagCollectionItem {
    std::string xNome, CNPJCPF, idEstrangeiro;
    std::vector<TCompCollectionItem> Comp;
    double vContrato = 0;
    // Defaults to tiSim, whose indAltoDesemp code is "1"; tiNao maps to the empty code through
    // toCodeAltoDesemp.
    TIndicador indAltoDesemp = TIndicador::tiSim;
    TIndPag indPag = TIndPag::ipVista;
    double vAdiant = 0;  // 0: element left out
    TIndicador indAntecipaAdiant = TIndicador::tiNao;
    std::vector<TInfPrazoCollectionItem> infPrazo;
    TtpAntecip tpAntecip = TtpAntecip::tanNenhum;
    TinfBanc infBanc;
    bool operator==(const TinfPagCollectionItem&) const = default;
};
struct TinfANTT {
    std::string RNTRC;
    std::vector<TinfCIOTCollectionItem> infCIOT;
    std::vector<TinfContratanteCollectionItem> infContratante;
    TvalePed valePed;
    std::vector<TinfPagCollectionItem> infPag;
    bool operator==(const TinfANTT&) const = default;
};

struct Tprop {
    std::string CNPJCPF, RNTRC, xNome, IE, UF;
    TProp tpProp = TProp::tpTACAgregado;
    bool operator==(const Tprop&) const = default;
};
struct TcondutorCollectionItem {
    std::string xNome, CPF;
    bool operator==(const TcondutorCollectionItem&) const = default;
};
struct TveicTracao {
    std::string cInt, placa, RENAVAM;
    int tara = 0, capKG = 0, capM3 = 0;
    Tprop prop;
    std::vector<TcondutorCollectionItem> condutor;
    TTipoRodado tpRod = TTipoRodado::trNaoAplicavel;
    TTipoCarroceria tpCar = TTipoCarroceria::tcNaoAplicavel;
    std::string UF;
    bool operator==(const TveicTracao&) const = default;
};
struct TveicReboqueCollectionItem {
    std::string cInt, placa, RENAVAM;
    int tara = 0, capKG = 0, capM3 = 0;
    Tprop prop;
    TTipoCarroceria tpCar = TTipoCarroceria::tcNaoAplicavel;
    std::string UF;
    bool operator==(const TveicReboqueCollectionItem&) const = default;
};
struct TlacresCollectionItem {
    std::string nLacre;
    bool operator==(const TlacresCollectionItem&) const = default;
};

// RNTRC, CIOT and valePed exist both here and inside infANTT. They are separate fields, and
// nothing in the model keeps them in step.
struct Trodo {
    std::string RNTRC;
    std::string CIOT;
    TinfANTT infANTT;
    TveicTracao veicTracao;
    std::vector<TveicReboqueCollectionItem> veicReboque;
    TvalePed valePed;
    std::string codAgPorto;
    std::vector<TlacresCollectionItem> lacRodo;
    bool operator==(const Trodo&) const = default;
};

struct Taereo {
    std::string nac, matr, nVoo, cAerEmb, cAerDes;
    DateTime dVoo;
    bool operator==(const Taereo&) const = default;
};

struct TinfTermCarregCollectionItem {
    std::string cTermCarreg, xTermCarreg;
    bool operator==(const TinfTermCarregCollectionItem&) const = default;
};
struct TinfTermDescarregCollectionItem {
    std::string cTermDescarreg, xTermDescarreg;
    bool operator==(const TinfTermDescarregCollectionItem&) const = default;
};
struct TinfEmbCombCollectionItem {
    std::string cEmbComb, xBalsa;
    bool operator==(const TinfEmbCombCollectionItem&) const = default;
};
struct TinfUnidCargaVaziaCollectionItem {
    std::string idUnidCargaVazia;
    TUnidCarga tpUnidCargaVazia = TUnidCarga::ucContainer;
    bool operator==(const TinfUnidCargaVaziaCollectionItem&) const = default;
};
struct TinfUnidTranspVaziaCollectionItem {
    std::string idUnidTranspVazia;
    TUnidTransp tpUnidTranspVazia = TUnidTransp::utRodoTracao;
    bool operator==(const TinfUnidTranspVaziaCollectionItem&) const = default;
};
// tpNav defaults to tnInterior, whose code is "0".
struct Taquav {
    std::string CNPJAgeNav, irin, tpEmb, cEmbar, xEmbar;
    std::string nViagem;  // element "nViag"
    std::string cPrtEmb, cPrtDest, prtTrans;
    TTipoNavegacao tpNav = TTipoNavegacao::tnInterior;
    std::vector<TinfTermCarregCollectionItem> infTermCarreg;
    std::vector<TinfTermDescarregCollectionItem> infTermDescarreg;
    std::vector<TinfEmbCombCollectionItem> infEmbComb;
    std::vector<TinfUnidCargaVaziaCollectionItem> infUnidCargaVazia;
    std::vector<TinfUnidTranspVaziaCollectionItem> infUnidTranspVazia;
    std::string MMSI;
    bool operator==(const Taquav&) const = default;
};

struct TvagCollectionItem {
    double pesoBC = 0, pesoR = 0;
    std::string tpVag, serie;
    int nVag = 0, nSeq = 0;
    double TU = 0;
    bool operator==(const TvagCollectionItem&) const = default;
};
struct Tferrov {
    std::string xPref;
    DateTime dhTrem;
    std::string xOri, xDest;
    int qVag = 0;
    std::vector<TvagCollectionItem> vag;
    bool operator==(const Tferrov&) const = default;
};

struct TinfUnidCargaCollectionItem {
    TUnidCarga tpUnidCarga = TUnidCarga::ucContainer;
    std::string idUnidCarga;
    std::vector<TlacresCollectionItem> lacUnidCarga;
    double qtdRat = 0;
    bool operator==(const TinfUnidCargaCollectionItem&) const = default;
};
struct TinfUnidTranspCollectionItem {
    TUnidTransp tpUnidTransp = TUnidTransp::utRodoTracao;
    std::string idUnidTransp;
    std::vector<TlacresCollectionItem> lacUnidTransp;
    std::vector<TinfUnidCargaCollectionItem> infUnidCarga;
    double qtdRat = 0;
    bool operator==(const TinfUnidTranspCollectionItem&) const = default;
};
// Every dangerous-goods field, quantities included, is kept as text, so the model does no numeric
// conversion on them.
struct TPeriCollectionItem {
    std::string nONU, xNomeAE, xClaRisco, grEmb, qTotProd, qVolTipo;
    bool operator==(const TPeriCollectionItem&) const = default;
};
// Both quantities are zero by default.
struct TinfEntregaParcial {
    double qtdTotal = 0, qtdParcial = 0;
    bool operator==(const TinfEntregaParcial&) const = default;
};
// indReentrega is a plain string, not a TIndicador, so its text is stored exactly as given.
struct TinfCTeCollectionItem {
    std::string chCTe, SegCodBarra, indReentrega;
    std::vector<TinfUnidTranspCollectionItem> infUnidTransp;
    std::vector<TPeriCollectionItem> peri;
    TinfEntregaParcial infEntregaParcial;
    bool operator==(const TinfCTeCollectionItem&) const = default;
};
struct TinfCTCollectionItem {
    std::string nCT;
    int serie = 0, subser = 0;
    DateTime dEmi;
    double vCarga = 0;
    std::vector<TinfUnidTranspCollectionItem> infUnidTransp;
    bool operator==(const TinfCTCollectionItem&) const = default;
};
struct TinfNFeCollectionItem {
    std::string chNFe, SegCodBarra, indReentrega;
    std::vector<TinfUnidTranspCollectionItem> infUnidTransp;
    std::vector<TPeriCollectionItem> peri;
    bool operator==(const TinfNFeCollectionItem&) const = default;
};
struct TinfNFCollectionItem {
    std::string CNPJ, UF;
    int nNF = 0, serie = 0;
    DateTime dEmi;
    double vNF = 0;
    int PIN = 0;
    std::vector<TinfUnidTranspCollectionItem> infUnidTransp;
    bool operator==(const TinfNFCollectionItem&) const = default;
};
struct TinfMDFeTranspCollectionItem {
    std::string chMDFe, indReentrega;
    std::vector<TinfUnidTranspCollectionItem> infUnidTransp;
    std::vector<TPeriCollectionItem> peri;
    bool operator==(const TinfMDFeTranspCollectionItem&) const = default;
};
// Each unloading municipality carries its own lists of CT-e, CT, NF-e, NF and transported MDF-e
// documents.
struct TinfMunDescargaCollectionItem {
    int cMunDescarga = 0;
    std::string xMunDescarga;
    std::vector<TinfCTeCollectionItem> infCTe;
    std::vector<TinfCTCollectionItem> infCT;
    std::vector<TinfNFeCollectionItem> infNFe;
    std::vector<TinfNFCollectionItem> infNF;
    std::vector<TinfMDFeTranspCollectionItem> infMDFeTransp;
    bool operator==(const TinfMunDescargaCollectionItem&) const = default;
};
struct TinfDoc {
    std::vector<TinfMunDescargaCollectionItem> infMunDescarga;
    bool operator==(const TinfDoc&) const = default;
};

struct TAverCollectionItem {
    std::string nAver;
    bool operator==(const TAverCollectionItem&) const = default;
};
struct TSegCollectionItem {
    TRspSegMDFe respSeg = TRspSegMDFe::rsEmitente;
    std::string CNPJCPF, xSeg, CNPJ, nApol;
    std::vector<TAverCollectionItem> aver;
    bool operator==(const TSegCollectionItem&) const = default;
};

// The counts and cargo totals are plain fields; nothing in the model derives them from infDoc.
struct Ttot {
    int qCTe = 0, qCT = 0, qNFe = 0, qNF = 0, qMDFe = 0;
    double vCarga = 0;
    TUnidMed cUnid = TUnidMed::uM3;
    double qCarga = 0;
    bool operator==(const Ttot&) const = default;
};

struct TautXMLCollectionItem {
    std::string CNPJCPF;
    bool operator==(const TautXMLCollectionItem&) const = default;
};
struct TinfAdic {
    std::string infAdFisco, infCpl;
    bool operator==(const TinfAdic&) const = default;
};
// idCSRT defaults to 0, the same initial value as IdCSRT in TOpcoesGeracaoMDFe.
struct TinfRespTec {
    std::string CNPJ, xContato, email, fone;
    int idCSRT = 0;
    std::string hashCSRT;
    bool operator==(const TinfRespTec&) const = default;
};
struct TinfMDFeSupl {
    std::string qrCodMDFe;
    bool operator==(const TinfMDFeSupl&) const = default;
};
struct TinfLocal {
    int CEP = 0;
    double latitude = 0, longitude = 0;
    bool operator==(const TinfLocal&) const = default;
};
struct TprodPred {
    TCarga tpCarga = TCarga::tcGranelSolido;
    std::string xProd, cEAN, NCM;
    TinfLocal infLocalCarrega, infLocalDescarrega;
    bool operator==(const TprodPred&) const = default;
};

// Authorisation protocol; the path and text inputs serve the processed-file builder.
struct TProcMDFe {
    // tpAmb defaults to taProducao and cStat to 0. Manifesto reports cStat and xMotivo as its
    // status and message.
    TTipoAmbiente tpAmb = TTipoAmbiente::taProducao;
    std::string verAplic, chMDFe;
    DateTime dhRecbto;
    std::string nProt, digVal;
    int cStat = 0;
    std::string xMotivo, Versao;
    int cMsg = 0;
    std::string xMsg;
    std::string PathMDFe, PathRetConsReciMDFe, PathRetConsSitMDFe, XML_MDFe, XML_Prot;
    bool operator==(const TProcMDFe&) const = default;
};

struct TSignature {
    std::string URI, DigestValue, SignatureValue, X509Certificate;
    bool operator==(const TSignature&) const = default;
};

// All four modal groups exist at once whatever Ide.modal says. Every member is a value, so copying
// a TMDFe copies each nested list.
struct TMDFe {
    TinfMDFe infMDFe;
    TIde Ide;
    Temit emit;
    Trodo rodo;
    Taereo aereo;
    Taquav aquav;
    Tferrov ferrov;
    TinfDoc infDoc;
    std::vector<TSegCollectionItem> seg;
    Ttot tot;
    std::vector<TlacresCollectionItem> lacres;
    std::vector<TautXMLCollectionItem> autXML;
    TinfAdic infAdic;
    TinfRespTec infRespTec;
    TinfMDFeSupl infMDFeSupl;
    TprodPred prodPred;
    TProcMDFe procMDFe;
    TSignature signature;
    // Equality also covers procMDFe and signature. Two documents with the same content compare
    // unequal once only their protocol or signature fields differ.
    bool operator==(const TMDFe&) const = default;
};

}  // namespace nordel::document
