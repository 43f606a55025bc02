/*
 * Turns a parsed manifest and a list of events into named tables of rows that the report templates
 * read. CriarDataSets declares every table and its columns once. CarregaDados then clears the
 * manifest tables and refills them block by block: parameters, identification, loading places,
 * route, emitter, documents, the one modal block, then the layout 3.00 extras. CarregaDadosEventos
 * fills Eventos alone. Because LimpaDados spares Eventos, events loaded first survive a later
 * CarregaDados. Each row is started with Append and its columns written with Set, as display text,
 * integers, money, dates, memos or blobs.
 */
#include "report/damdfe_data.h"

#include <cmath>
#include <cstdio>

#include "platform/files.h"
#include "platform/paths.h"
#include "report/format.h"

namespace nordel::report {

using namespace nordel::document;
namespace {
// Line break used inside memo values: payment components, observations, insurance endorsements and
// the road modal lists are joined with it.
const char* const CRLF = "\r\n";

bool v300(const TMDFe& m) { return std::lround(m.infMDFe.versao * 100) == 300; }

// Label for an empty cargo unit's type; any value not listed falls to the default label.
std::string tipoUnidCarga(TUnidCarga t) {
    switch (t) {
        case TUnidCarga::ucContainer: return "1 - Container";
        case TUnidCarga::ucULD: return "2 - Carreta";
        case TUnidCarga::ucPallet: return "3 - Pallet";
        default: return "4 - Outros";
    }
}
// Only the traction type gets the first label; every other transport unit type gets the second.
std::string tipoUnidTransp(TUnidTransp t) { return t == TUnidTransp::utRodoTracao ? "1 - Caminhão" : "2 - Carreta"; }

// Description used both in the Comp memo and in each PagamentoComp row; a value outside the switch
// gives an empty text.
std::string descricaoComp(TComp t) {
    switch (t) {
        case TComp::tcValePedagio: return "Vale Pedágio";
        case TComp::tcImpostos: return "Impostos, taxas e contribuições";
        case TComp::tcDespesas: return "Despesas (bancárias, meios de pagamento, outras)";
        case TComp::tcFrete: return "Frete";
        case TComp::tcOutros: return "Outros";
    }
    return "";
}

// tanNenhum, like any value not listed, gives an empty description, so tpAntecipStr is left blank.
std::string descricaoAntecip(TtpAntecip t) {
    switch (t) {
        case TtpAntecip::tanNaoPermite: return "Não permite antecipar";
        case TtpAntecip::tanPermite: return "Permite antecipar as parcelas";
        case TtpAntecip::tanPermiteConfirmacao: return "Permite antecipar as parcelas mediante confirmação";
        case TtpAntecip::tanNenhum: break;
    }
    return "";
}

// Payment groups of the ANTT data; components and instalments point at their
// group by nPag (1-based), so a template can list them under it.
void carregaPagamentos(TDataSets& ds, const TMDFe& m) {
    // Three tables are filled together: one Pagamento row per payment group, plus child rows in
    // PagamentoComp and PagamentoPrazo that carry the same nPag.
    auto& d = ds["Pagamento"];
    auto& dc = ds["PagamentoComp"];
    auto& dp = ds["PagamentoPrazo"];
    // Group counter, raised before use, so the first group gets nPag 1 and the third gets 3.
    int n = 0;
    for (auto& p : m.rodo.infANTT.infPag) {
        ++n;
        d.Append();
        d.Set("nPag", TValor::Inteiro(n));
        d.Set("xNome", TValor::Texto(p.xNome));
        d.Set("CNPJCPF", TValor::Texto(FormatarCNPJouCPF(p.CNPJCPF)));
        d.Set("idEstrangeiro", TValor::Texto(p.idEstrangeiro));
        d.Set("vContrato", TValor::Dinheiro(p.vContrato));
        d.Set("indAltoDesemp", TValor::Texto(toCodeAltoDesemp(p.indAltoDesemp)));
        // indPag is reduced to 1 for payment by instalments and 0 for anything else, with a
        // matching text in indPagStr.
        d.Set("indPag", TValor::Inteiro(p.indPag == TIndPag::ipPrazo ? 1 : 0));
        d.Set("indPagStr", TValor::Texto(p.indPag == TIndPag::ipPrazo ? "Pagamento a prazo" : "Pagamento à vista"));
        // Left out of the XML when zero: printed blank, not as 0,00.
        if (p.vAdiant != 0) d.Set("vAdiant", TValor::Dinheiro(p.vAdiant));
        d.Set("indAntecipaAdiant", TValor::Texto(toCodeAltoDesemp(p.indAntecipaAdiant)));
        d.Set("tpAntecip", TValor::Texto(std::string(toCode(p.tpAntecip))));
        d.Set("tpAntecipStr", TValor::Texto(descricaoAntecip(p.tpAntecip)));
        d.Set("codBanco", TValor::Texto(p.infBanc.codBanco));
        d.Set("codAgencia", TValor::Texto(p.infBanc.codAgencia));
        d.Set("CNPJIPEF", TValor::Texto(FormatarCNPJ(p.infBanc.CNPJIPEF)));
        d.Set("PIX", TValor::Texto(p.infBanc.PIX));
        // One memo line per component: code, description, value with two decimals and, when xComp
        // is present, xComp in parentheses. Lines after the first are preceded by CRLF.
        std::string comp;
        for (auto& c : p.Comp) {
            const std::string desc = descricaoComp(c.tpComp);
            comp += (comp.empty() ? "" : CRLF) + std::string(toCode(c.tpComp)) + " - " + desc + ": " +
                    FormatarDecimal(c.vComp, 2) + (c.xComp.empty() ? "" : " (" + c.xComp + ")");
            // Besides the memo line, each component also becomes its own row, linked to its group
            // by nPag.
            dc.Append();
            dc.Set("nPag", TValor::Inteiro(n));
            dc.Set("tpComp", TValor::Texto(std::string(toCode(c.tpComp))));
            dc.Set("xTpComp", TValor::Texto(desc));
            dc.Set("vComp", TValor::Dinheiro(c.vComp));
            dc.Set("xComp", TValor::Texto(c.xComp));
        }
        d.Set("Comp", TValor::Memo(comp));
        // The writer sends instalments only for payment by instalments.
        if (p.indPag != TIndPag::ipPrazo) continue;
        for (auto& x : p.infPrazo) {
            char parcela[16];
            // Instalment number padded to three digits, e.g. 2 becomes "002".
            std::snprintf(parcela, sizeof parcela, "%03d", x.nParcela);
            dp.Append();
            dp.Set("nPag", TValor::Inteiro(n));
            dp.Set("nParcela", TValor::Texto(parcela));
            dp.Set("dVenc", TValor::DataHora(x.dVenc));
            dp.Set("vParcela", TValor::Dinheiro(x.vParcela));
        }
    }
}
}  // namespace

// Short event description by type code; an unknown code gives an empty text. Both 610611 and
// 310611 map to the same cancellation text.
std::string DescEventoDe(const std::string& t) {
    if (t == "110111") return "Cancelamento";
    if (t == "110112") return "Encerramento";
    if (t == "110114") return "Inclusao Condutor";
    if (t == "110115") return "Inclusao DF-e";
    if (t == "110116") return "Pagamento Operacao MDF-e";
    if (t == "110117") return "Confirmacao Servico Transporte";
    if (t == "110118") return "Alteracao Pagamento Servico MDFe";
    if (t == "310112") return "Encerramento Fisco";
    if (t == "610610") return "MDF-e Autorizado";
    if (t == "610611" || t == "310611") return "MDF-e Cancelado";
    return "";
}

// Same codes as DescEventoDe, with the titles shown on the event report; unknown codes give "Não
// Definido" instead of an empty text.
std::string DescricaoTipoEventoDe(const std::string& t) {
    if (t == "110111") return "CANCELAMENTO DO MDF-e";
    if (t == "110112") return "ENCERRAMENTO";
    if (t == "110114") return "INCLUSAO CONDUTOR";
    if (t == "110115") return "INCLUSAO DF-e";
    if (t == "110116") return "Pagamento Operacao MDF-e";
    if (t == "110117") return "CONFIRMACAO SERVICO TRANSPORTE";
    if (t == "110118") return "ALTERACAO PAGAMENTO SERVICO MDFe";
    if (t == "310112") return "ENCERRAMENTO FISCO";
    if (t == "610610") return "MDF-e Autorizado";
    if (t == "610611" || t == "310611") return "MDF-e Cancelado";
    return "Não Definido";
}

// Declares each table with its column names. The names passed to Set in this file must match these
// lists. Called before any load.
void CriarDataSets(TDataSets& ds) {
    ds.Add("Identificacao", {"Id", "Chave", "Protocolo", "tpAmb", "tpEmit", "Modelo", "serie", "nMDF", "modal", "dhEmi",
                             "tpEmis", "UFIni", "UFFim", "OBS", "qCTe", "qCT", "qNFe", "qNF", "qMDFe", "qCarga",
                             "dhIniViagem", "Lacres", "vCarga", "URL"});
    ds.Add("Emitente", {"CNPJ", "IE", "xNome", "xFant", "xLgr", "Nro", "xCpl", "xBairro", "CMun", "xMun", "UF", "CEP",
                        "Fone", "email", "site"});
    ds.Add("MunCarrega", {"xMunCarrega"});
    ds.Add("Percurso", {"UFPer"});
    ds.Add("Documentos", {"Tipo", "cMunDescarga", "xMunDescarga", "Chave", "idUnidTransp", "idUnidCarga"});
    ds.Add("ModalRodo", {"RNTRC", "CIOT", "CNPJForn", "CNPJPg", "nCompra", "vValePed", "placa", "RNTRCProp", "RENAVAM",
                         "CNPJCPFProp", "xNome", "CPF", "infCIOT_CIOT", "infCIOT_CNPJCPF", "codAgPorto"});
    ds.Add("ModalAereo", {"nac", "matr", "nVoo", "cAerEmb", "cAerDes", "dVoo"});
    ds.Add("ModalAqua", {"CNPJAgeNav", "tpEmb", "cEmbar", "xEmbar", "nViag", "cPrtEmb", "cPrtDest", "MMSI"});
    ds.Add("ModalFerrov", {"xPref", "dhTrem", "xOri", "xDest", "qVag"});
    ds.Add("ModalFerrovVagoes", {"serie", "nVag", "nSeq", "TU"});
    ds.Add("TermCarrega", {"cTermCarreg", "xTermCarreg"});
    ds.Add("TermDescarrega", {"cTermDescarreg", "xTermDescarreg"});
    ds.Add("EmbarcaComboio", {"cEmbComb"});
    ds.Add("InfUnidCargaVazia", {"idUnidCargaVazia", "tpUnidCargaVazia"});
    ds.Add("InfUnidTranspVazia", {"idUnidTranspVazia", "tpUnidTranspVazia"});
    ds.Add("Seg", {"infResp_respSeg", "infResp_respSegStr", "infResp_CNPJCPF", "infSeg_xSeg", "infSeg_CNPJ", "nApol",
                   "nAver"});
    ds.Add("Contratantes", {"CNPJCPF"});
    ds.Add("Pagamento", {"nPag", "xNome", "CNPJCPF", "idEstrangeiro", "Comp", "vContrato", "indAltoDesemp", "indPag",
                         "indPagStr", "vAdiant", "indAntecipaAdiant", "tpAntecip", "tpAntecipStr", "codBanco",
                         "codAgencia", "CNPJIPEF", "PIX"});
    ds.Add("PagamentoComp", {"nPag", "tpComp", "xTpComp", "vComp", "xComp"});
    ds.Add("PagamentoPrazo", {"nPag", "nParcela", "dVenc", "vParcela"});
    ds.Add("Peri", {"Chave", "nONU", "xNomeAE", "xClaRisco", "grEmb", "qTotProd", "qVolTipo"});
    ds.Add("Parametros", {"Versao", "Imagem", "Sistema", "Usuario", "LogoCarregado"});
    ds.Add("Eventos", {"DescricaoTipoEvento", "Modelo", "Serie", "Numero", "MesAno", "Barras", "ChaveAcesso", "cOrgao",
                       "tpAmb", "dhEvento", "TipoEvento", "DescEvento", "nSeqEvento", "versaoEvento", "cStat", "xMotivo",
                       "nProt", "dhRegEvento", "xJust", "xNome", "CPF", "nProtEvento", "dtEnc", "cUf", "cMun"});
}

// Clears every table except Eventos, compared without regard to ASCII case. Events loaded by
// CarregaDadosEventos therefore stay when CarregaDados runs afterwards.
void LimpaDados(TDataSets& ds) {
    for (auto& n : ds.Nomes())
        if (!platform::iequalsAscii(n, "Eventos")) ds[n].Clear();
}

// Only tonnes are converted, e.g. 1.5 t gives 1500 kg; any other unit is returned as stored.
double PesoEmKg(const TMDFe& m) {
    return m.tot.cUnid == TUnidMed::uTON ? m.tot.qCarga * 1000 : m.tot.qCarga;
}

std::string TextoProtocolo(const TMDFe& m, const std::string& protocoloMDFe) {
    const std::string nProt = Trim(m.procMDFe.nProt);
    // A contingency emission with no protocol from either source gets the 168-hour warning,
    // stamped with the emission time.
    if (m.Ide.tpEmis != TTipoEmissao::teNormal && Trim(protocoloMDFe).empty() && nProt.empty())
        return "Impressão em contingência. Obrigatória a autorização em 168 horas após esta impressão (" +
               FormatarDataHora(m.Ide.dhEmi, "dd/mm/yyyy hh:nn:ss") + ")";
    // Without a protocol from the caller, the manifest's own nProt is used, followed by three
    // spaces and the receipt time. With neither protocol, a no-authorization notice is returned.
    if (protocoloMDFe.empty()) {
        if (nProt.empty()) return "MDFe sem Autorização de Uso da SEFAZ";
        return nProt + "   " + FormatarDataHora(m.procMDFe.dhRecbto);
    }
    // A non-empty protocol from the caller wins over nProt, even when both exist.
    return protocoloMDFe;
}

static void carregaParametros(TDataSets& ds, const TMDFe& m, const TDadosImpressao& p) {
    auto& d = ds["Parametros"];
    d.Append();
    // Imagem keeps the path. LogoCarregado gets the file bytes when the file exists and is read;
    // otherwise it gets the Logo text itself.
    if (!p.Logo.empty()) {
        d.Set("Imagem", TValor::Texto(p.Logo));
        auto bytes = platform::fileExists(p.Logo) ? platform::readFile(platform::findExisting(p.Logo)) : std::nullopt;
        d.Set("LogoCarregado", TValor::Blob(bytes ? *bytes : p.Logo));
    }
    char versao[32];
    // Version with two decimals, e.g. 3 becomes "3.00".
    std::snprintf(versao, sizeof versao, "%.2f", m.infMDFe.versao);
    d.Set("Versao", TValor::Texto(versao));
    // kSistemaPadrao is used when no system name is given.
    d.Set("Sistema", TValor::Texto(p.Sistema.empty() ? kSistemaPadrao : p.Sistema));
    d.Set("Usuario", TValor::Texto(p.Usuario));
}

static void carregaIdentificacao(TDataSets& ds, const TMDFe& m, const TDadosImpressao& p) {
    auto& d = ds["Identificacao"];
    d.Append();
    // Id keeps the plain key returned by ChaveAlfanumerica; Chave holds the same key formatted for
    // display.
    const std::string id = ChaveAlfanumerica(m.infMDFe.Id);
    d.Set("Id", TValor::Texto(id));
    d.Set("Chave", TValor::Texto(FormatarChave(id)));
    // The enum codes are turned into integers with std::stoi, which throws when a code is not
    // numeric text.
    d.Set("tpAmb", TValor::Inteiro(std::stoi(toCode(m.Ide.tpAmb))));
    d.Set("tpEmit", TValor::Inteiro(std::stoi(toCode(m.Ide.tpEmit))));
    d.Set("Modelo", TValor::Texto(m.Ide.modelo));
    char serie[16];
    // Series padded to three digits, e.g. 1 becomes "001".
    std::snprintf(serie, sizeof serie, "%03d", m.Ide.serie);
    d.Set("serie", TValor::Texto(serie));
    d.Set("nMDF", TValor::Texto(FormatarNumero9(m.Ide.nMDF)));
    d.Set("modal", TValor::Inteiro(std::stoi(toCode(m.Ide.modal))));
    d.Set("dhEmi", TValor::DataHora(m.Ide.dhEmi));
    d.Set("tpEmis", TValor::Inteiro(std::stoi(toCode(m.Ide.tpEmis))));
    d.Set("UFIni", TValor::Texto(m.Ide.UFIni));
    d.Set("UFFim", TValor::Texto(m.Ide.UFFim));
    // The protocol text depends on the emission type, on the protocol passed in by the component
    // and on the manifest's nProt (see TextoProtocolo).
    d.Set("Protocolo", TValor::Texto(TextoProtocolo(m, p.ProtocoloMDFe)));
    d.Set("qCTe", TValor::Inteiro(m.tot.qCTe));
    d.Set("qCT", TValor::Inteiro(m.tot.qCT));
    d.Set("qNFe", TValor::Inteiro(m.tot.qNFe));
    d.Set("qNF", TValor::Inteiro(m.tot.qNF));
    d.Set("qMDFe", TValor::Inteiro(m.tot.qMDFe));
    // Weight always goes in kilograms, whatever unit the manifest used.
    d.Set("qCarga", TValor::Dinheiro(PesoEmKg(m)));
    d.Set("vCarga", TValor::Dinheiro(m.tot.vCarga));
    d.Set("URL", TValor::Texto(p.URLConsulta));
    std::string obs;
    // Splits infCpl at each ';' into CRLF-separated lines, each trimmed. For "a; b" the first pass
    // adds "a" and the second adds CRLF then "b". The a > 0 test keeps the break after an empty
    // first piece, so ";b" gives an empty line followed by "b". A blank infCpl leaves OBS empty.
    if (!Trim(m.infAdic.infCpl).empty()) {
        const std::string& t = m.infAdic.infCpl;
        size_t a = 0;
        while (true) {
            size_t b = t.find(';', a);
            if (!obs.empty() || a > 0) obs += CRLF;
            obs += Trim(t.substr(a, b == std::string::npos ? std::string::npos : b - a));
            if (b == std::string::npos) break;
            a = b + 1;
        }
    }
    d.Set("OBS", TValor::Memo(obs));
    d.Set("dhIniViagem", TValor::DataHora(m.Ide.dhIniViagem));
    std::string lacres;
    // Seal numbers are joined with "; ", e.g. seals 10 and 11 give "10; 11".
    for (auto& l : m.lacres) lacres += (lacres.empty() ? "" : "; ") + l.nLacre;
    d.Set("Lacres", TValor::Memo(lacres));
}

static void carregaEmitente(TDataSets& ds, const TMDFe& m, const TDadosImpressao& p) {
    auto& d = ds["Emitente"];
    const auto& e = m.emit;
    d.Append();
    // An 11-character document is shown as CPF, anything else as CNPJ.
    d.Set("CNPJ", TValor::Texto(e.CNPJCPF.size() == 11 ? FormatarCPF(e.CNPJCPF) : FormatarCNPJ(e.CNPJCPF)));
    d.Set("IE", TValor::Texto(e.IE));
    d.Set("xNome", TValor::Texto(e.xNome));
    d.Set("xFant", TValor::Texto(e.xFant));
    d.Set("xLgr", TValor::Texto(e.enderEmit.xLgr));
    d.Set("Nro", TValor::Texto(e.enderEmit.nro));
    d.Set("xCpl", TValor::Texto(e.enderEmit.xCpl));
    d.Set("xBairro", TValor::Texto(e.enderEmit.xBairro));
    d.Set("CMun", TValor::Texto(std::to_string(e.enderEmit.cMun)));
    // City name goes through MaiusculasSemAcento.
    d.Set("xMun", TValor::Texto(MaiusculasSemAcento(e.enderEmit.xMun)));
    d.Set("UF", TValor::Texto(e.enderEmit.UF));
    d.Set("CEP", TValor::Texto(FormatarCEP(e.enderEmit.CEP)));
    d.Set("Fone", TValor::Texto(FormatarFone(e.enderEmit.fone)));
    d.Set("email", TValor::Texto(e.enderEmit.email));
    // The site comes from the print settings, not from the manifest.
    d.Set("site", TValor::Texto(p.Site));
}

// The transport units of a document: the first goes on the document's own
// row, each further one on a row of its own; cargo units likewise inside.
static void unidades(TDataSet& d, const std::vector<TinfUnidTranspCollectionItem>& us) {
    // Writes into the row the caller just appended. For a document with units T1{C1,C2} and
    // T2{C3}, the rows come out as [doc, T1, C1], [C2], [T2, C3]. Each extra transport unit and
    // each extra cargo unit starts a new row, on which this code sets only that unit's own column.
    bool primeiraT = true;
    for (auto& u : us) {
        if (!primeiraT) d.Append();
        primeiraT = false;
        d.Set("idUnidTransp", TValor::Texto(u.idUnidTransp));
        bool primeiraC = true;
        // primeiraC restarts for each transport unit, so a unit's first cargo unit shares that
        // transport unit's row.
        for (auto& c : u.infUnidCarga) {
            if (!primeiraC) d.Append();
            primeiraC = false;
            d.Set("idUnidCarga", TValor::Texto(c.idUnidCarga));
        }
    }
}

static void carregaDocumentos(TDataSets& ds, const TMDFe& m) {
    // Rows go municipality by municipality and, within each, in the order CT-e, CT, NF-e, NF,
    // MDF-e.
    auto& d = ds["Documentos"];
    // Paper CT and NF have no access key. Their Chave column is built from the emitter's formatted
    // document, eight spaces, then series-number.
    const std::string emit = FormatarCNPJouCPF(m.emit.CNPJCPF);
    for (auto& mun : m.infDoc.infMunDescarga) {
        // Appends the document row that unidades then writes its first units into, so linha must
        // run before unidades for each document.
        auto linha = [&](const char* tipo, const std::string& chave) {
            d.Append();
            d.Set("Tipo", TValor::Texto(tipo));
            d.Set("cMunDescarga", TValor::Inteiro(mun.cMunDescarga));
            d.Set("xMunDescarga", TValor::Texto(mun.xMunDescarga));
            d.Set("Chave", TValor::Texto(chave));
        };
        for (auto& x : mun.infCTe) { linha("CTe", FormatarChave(x.chCTe)); unidades(d, x.infUnidTransp); }
        for (auto& x : mun.infCT) {
            linha("CT", emit + "        " + std::to_string(x.serie) + "-" + x.nCT);
            unidades(d, x.infUnidTransp);
        }
        for (auto& x : mun.infNFe) { linha("NFe", FormatarChave(x.chNFe)); unidades(d, x.infUnidTransp); }
        for (auto& x : mun.infNF) {
            linha("NF", emit + "        " + std::to_string(x.serie) + "-" + std::to_string(x.nNF));
            unidades(d, x.infUnidTransp);
        }
        for (auto& x : mun.infMDFeTransp) { linha("MDF-e", FormatarChave(x.chMDFe)); unidades(d, x.infUnidTransp); }
    }
}

static void carregaRodo(TDataSets& ds, const TMDFe& m) {
    auto& d = ds["ModalRodo"];
    const auto& r = m.rodo;
    d.Append();
    // From version 3 on, the RNTRC is read from the ANTT group, before that from the road group.
    // This value also stands as the traction vehicle's owner RNTRC when the owner has none.
    const std::string rntrc = m.infMDFe.versao >= 3 ? r.infANTT.RNTRC : r.RNTRC;
    d.Set("RNTRC", TValor::Texto(rntrc));
    d.Set("CIOT", TValor::Texto(r.CIOT));
    // Vehicle and driver data are written only when the traction vehicle has a non-blank plate.
    if (!Trim(r.veicTracao.placa).empty()) {
        const auto& v = r.veicTracao;
        d.Set("placa", TValor::Memo(FormatarPlaca(v.placa) + " / " + v.UF));
        d.Set("RENAVAM", TValor::Memo(v.RENAVAM));
        d.Set("RNTRCProp", TValor::Memo(v.prop.RNTRC.empty() ? rntrc : v.prop.RNTRC));
        d.Set("CNPJCPFProp", TValor::Memo(v.prop.CNPJCPF));
        // Each driver's CPF and name are passed to Acrescentar with a trailing CRLF, one entry per
        // driver.
        for (auto& c : v.condutor) {
            d.Acrescentar("CPF", FormatarCPF(c.CPF) + CRLF);
            d.Acrescentar("xNome", c.xNome + CRLF);
        }
    }
    // Trailer entries carry a leading CRLF, so they follow the traction vehicle's plate, RENAVAM,
    // RNTRC and owner lines.
    for (auto& rb : r.veicReboque) {
        d.Acrescentar("placa", std::string(CRLF) + FormatarPlaca(rb.placa) + " / " + rb.UF);
        d.Acrescentar("RENAVAM", std::string(CRLF) + rb.RENAVAM);
        d.Acrescentar("RNTRCProp", std::string(CRLF) + (rb.prop.RNTRC.empty() ? r.RNTRC : rb.prop.RNTRC));
        d.Acrescentar("CNPJCPFProp", std::string(CRLF) + rb.prop.CNPJCPF);
    }
    // Toll vouchers come from the road group when it has any, otherwise from the ANTT group. Only
    // the ANTT branch supplies vValePed.
    if (!r.valePed.disp.empty()) {
        for (auto& v : r.valePed.disp) {
            d.Acrescentar("CNPJForn", FormatarCNPJ(v.CNPJForn) + CRLF);
            d.Acrescentar("CNPJPg", FormatarCNPJ(v.CNPJPg) + CRLF);
            d.Acrescentar("nCompra", v.nCompra + CRLF);
        }
    } else {
        for (auto& v : r.infANTT.valePed.disp) {
            d.Acrescentar("CNPJForn", FormatarCNPJ(v.CNPJForn) + CRLF);
            d.Acrescentar("CNPJPg", FormatarCNPJ(v.CNPJPg) + CRLF);
            d.Acrescentar("nCompra", v.nCompra + CRLF);
            d.Acrescentar("vValePed", FormatarDecimal(v.vValePed, 2) + CRLF);
        }
    }
    // Each CIOT of the ANTT group adds its code and its formatted document, each with a trailing
    // CRLF.
    for (auto& c : r.infANTT.infCIOT) {
        d.Acrescentar("infCIOT_CIOT", c.CIOT + CRLF);
        d.Acrescentar("infCIOT_CNPJCPF", FormatarCNPJouCPF(c.CNPJCPF) + CRLF);
    }
    d.Set("codAgPorto", TValor::Texto(r.codAgPorto));
}

// Clears the manifest tables and reloads them from m, so loading the same manifest twice gives the
// same rows.
void CarregaDados(TDataSets& ds, const TMDFe& m, const TDadosImpressao& p) {
    LimpaDados(ds);
    carregaParametros(ds, m, p);
    carregaIdentificacao(ds, m, p);
    for (auto& x : m.Ide.infMunCarrega) {
        ds["MunCarrega"].Append();
        ds["MunCarrega"].Set("xMunCarrega", TValor::Texto(x.xMunCarrega));
    }
    for (auto& x : m.Ide.infPercurso) {
        ds["Percurso"].Append();
        ds["Percurso"].Set("UFPer", TValor::Texto(x.UFPer));
    }
    carregaEmitente(ds, m, p);
    carregaDocumentos(ds, m);
    // Only the table of the manifest's own modal is filled; the other modal tables stay empty
    // after LimpaDados.
    switch (m.Ide.modal) {
        case TModalMDFe::moRodoviario: carregaRodo(ds, m); break;
        case TModalMDFe::moAereo: {
            auto& d = ds["ModalAereo"];
            const auto& a = m.aereo;
            d.Append();
            d.Set("nac", TValor::Texto(a.nac));
            d.Set("matr", TValor::Texto(a.matr));
            d.Set("nVoo", TValor::Texto(a.nVoo));
            d.Set("cAerEmb", TValor::Texto(a.cAerEmb));
            d.Set("cAerDes", TValor::Texto(a.cAerDes));
            d.Set("dVoo", TValor::DataHora(a.dVoo));
            break;
        }
        case TModalMDFe::moAquaviario: {
            auto& d = ds["ModalAqua"];
            const auto& a = m.aquav;
            d.Append();
            d.Set("CNPJAgeNav", TValor::Texto(FormatarCNPJ(a.CNPJAgeNav)));
            d.Set("tpEmb", TValor::Texto(a.tpEmb));
            d.Set("cEmbar", TValor::Texto(a.cEmbar));
            d.Set("xEmbar", TValor::Texto(a.xEmbar));
            d.Set("nViag", TValor::Texto(a.nViagem));
            d.Set("cPrtEmb", TValor::Texto(a.cPrtEmb));
            d.Set("cPrtDest", TValor::Texto(a.cPrtDest));
            d.Set("MMSI", TValor::Texto(a.MMSI));
            break;
        }
        case TModalMDFe::moFerroviario: {
            auto& d = ds["ModalFerrov"];
            const auto& f = m.ferrov;
            d.Append();
            d.Set("xPref", TValor::Texto(f.xPref));
            d.Set("dhTrem", TValor::DataHora(f.dhTrem));
            d.Set("xOri", TValor::Texto(f.xOri));
            d.Set("xDest", TValor::Texto(f.xDest));
            d.Set("qVag", TValor::Inteiro(f.qVag));
            // Each wagon becomes its own ModalFerrovVagoes row, with TU written as money.
            auto& w = ds["ModalFerrovVagoes"];
            for (auto& v : f.vag) {
                w.Append();
                w.Set("serie", TValor::Texto(v.serie));
                w.Set("nVag", TValor::Inteiro(v.nVag));
                w.Set("nSeq", TValor::Inteiro(v.nSeq));
                w.Set("TU", TValor::Dinheiro(v.TU));
            }
            break;
        }
    }
    // Terminal, convoy and empty-unit lists are read from the waterway group, whatever the modal.
    const auto& a = m.aquav;
    for (auto& x : a.infTermCarreg) {
        ds["TermCarrega"].Append();
        ds["TermCarrega"].Set("cTermCarreg", TValor::Texto(x.cTermCarreg));
        ds["TermCarrega"].Set("xTermCarreg", TValor::Texto(x.xTermCarreg));
    }
    for (auto& x : a.infTermDescarreg) {
        ds["TermDescarrega"].Append();
        ds["TermDescarrega"].Set("cTermDescarreg", TValor::Texto(x.cTermDescarreg));
        ds["TermDescarrega"].Set("xTermDescarreg", TValor::Texto(x.xTermDescarreg));
    }
    for (auto& x : a.infEmbComb) {
        ds["EmbarcaComboio"].Append();
        ds["EmbarcaComboio"].Set("cEmbComb", TValor::Texto(x.cEmbComb));
    }
    for (auto& x : a.infUnidCargaVazia) {
        ds["InfUnidCargaVazia"].Append();
        ds["InfUnidCargaVazia"].Set("idUnidCargaVazia", TValor::Texto(x.idUnidCargaVazia));
        ds["InfUnidCargaVazia"].Set("tpUnidCargaVazia", TValor::Texto(tipoUnidCarga(x.tpUnidCargaVazia)));
    }
    for (auto& x : a.infUnidTranspVazia) {
        ds["InfUnidTranspVazia"].Append();
        ds["InfUnidTranspVazia"].Set("idUnidTranspVazia", TValor::Texto(x.idUnidTranspVazia));
        ds["InfUnidTranspVazia"].Set("tpUnidTranspVazia", TValor::Texto(tipoUnidTransp(x.tpUnidTranspVazia)));
    }
    // The tables below are filled only for layout 3.00 (see v300); for other versions they stay
    // empty.
    if (!v300(m)) return;
    for (auto& s : m.seg) {
        auto& d = ds["Seg"];
        d.Append();
        // respSeg is reduced to 1 for the emitter and 2 for any other responsible party.
        const bool emit = s.respSeg == TRspSegMDFe::rsEmitente;
        d.Set("infResp_respSeg", TValor::Inteiro(emit ? 1 : 2));
        d.Set("infResp_respSegStr", TValor::Texto(emit ? "EMITENTE" : "TOMADOR SERVICO"));
        d.Set("infResp_CNPJCPF", TValor::Texto(FormatarCNPJouCPF(s.CNPJCPF)));
        d.Set("infSeg_xSeg", TValor::Texto(s.xSeg));
        d.Set("infSeg_CNPJ", TValor::Texto(FormatarCNPJ(s.CNPJ)));
        d.Set("nApol", TValor::Texto(s.nApol));
        std::string aver;
        // Endorsement numbers are joined one per line with CRLF.
        for (auto& x : s.aver) aver += (aver.empty() ? "" : CRLF) + x.nAver;
        d.Set("nAver", TValor::Memo(aver));
    }
    for (auto& c : m.rodo.infANTT.infContratante) {
        ds["Contratantes"].Append();
        // An 11-character document prints as CPF, any other as CNPJ.
        ds["Contratantes"].Set("CNPJCPF", TValor::Texto(c.CNPJCPF.size() == 11 ? FormatarCPF(c.CNPJCPF) : FormatarCNPJ(c.CNPJCPF)));
    }
    carregaPagamentos(ds, m);
    for (auto& mun : m.infDoc.infMunDescarga) {
        // Dangerous goods of CT-e and NF-e only, one Peri row each, keyed by the unformatted
        // access key.
        auto peri = [&](const std::string& chave, const std::vector<TPeriCollectionItem>& ps) {
            for (auto& p : ps) {
                auto& d = ds["Peri"];
                d.Append();
                d.Set("Chave", TValor::Texto(chave));
                d.Set("nONU", TValor::Texto(p.nONU));
                d.Set("xNomeAE", TValor::Texto(p.xNomeAE));
                d.Set("xClaRisco", TValor::Texto(p.xClaRisco));
                d.Set("grEmb", TValor::Texto(p.grEmb));
                d.Set("qTotProd", TValor::Texto(p.qTotProd));
                d.Set("qVolTipo", TValor::Texto(p.qVolTipo));
            }
        };
        for (auto& x : mun.infCTe) peri(x.chCTe, x.peri);
        for (auto& x : mun.infNFe) peri(x.chNFe, x.peri);
    }
}

// Replaces the Eventos rows with one row per event. Returns whether any event is from the
// homologation environment.
bool CarregaDadosEventos(TDataSets& ds, const std::vector<TEventoDAMDFe>& eventos) {
    auto& d = ds["Eventos"];
    d.Clear();
    bool homologacao = false;
    for (auto& e : eventos) {
        d.Append();
        // k holds only the digits of the key. sub takes n characters from a 1-based position and
        // returns an empty text when the key is too short to reach that position.
        const std::string k = Digitos(e.chMDFe);
        auto sub = [&](size_t a, size_t n) { return a - 1 < k.size() ? k.substr(a - 1, n) : std::string(); };
        d.Set("DescricaoTipoEvento", TValor::Texto(DescricaoTipoEventoDe(e.tpEvento)));
        // Model, series and number are read at fixed key positions: 2 digits from 21, 3 from 23
        // and 9 from 26.
        d.Set("Modelo", TValor::Texto(sub(21, 2)));
        d.Set("Serie", TValor::Texto(sub(23, 3)));
        d.Set("Numero", TValor::Texto(sub(26, 9)));
        // Month/year are taken from positions 5 and 3, so digits 2405 at positions 3 to 6 give
        // "05/24".
        d.Set("MesAno", TValor::Texto(sub(5, 2) + "/" + sub(3, 2)));
        d.Set("Barras", TValor::Texto(k));
        d.Set("ChaveAcesso", TValor::Texto(FormatarChave(k)));
        d.Set("cOrgao", TValor::Inteiro(e.cOrgao));
        const bool h = e.tpAmb == TTipoAmbiente::taHomologacao;
        // Once one event is from homologation, the result stays true for the rest of the loop.
        homologacao = homologacao || h;
        d.Set("tpAmb", TValor::Texto(h ? "HOMOLOGAÇÃO - SEM VALOR FISCAL" : "PRODUÇÃO"));
        d.Set("dhEvento", TValor::DataHora(e.dhEvento));
        d.Set("TipoEvento", TValor::Texto(e.tpEvento));
        d.Set("DescEvento", TValor::Texto(DescEventoDe(e.tpEvento)));
        d.Set("nSeqEvento", TValor::Inteiro(e.nSeqEvento));
        d.Set("versaoEvento", TValor::Texto(e.versaoEvento));
        // An event without SEFAZ's answer has no status to show.
        d.Set("cStat", e.cStat ? TValor::Inteiro(e.cStat) : TValor::Texto(""));
        d.Set("xMotivo", TValor::Texto(e.xMotivo));
        d.Set("nProt", TValor::Texto(e.nProtRet));
        d.Set("dhRegEvento", TValor::DataHora(e.dhRegEvento));
        // The justification is passed as a blob rather than as text.
        d.Set("xJust", TValor::Blob(e.xJust));
        d.Set("xNome", TValor::Texto(e.xNome));
        // CPF is set only when non-blank; otherwise the column is left untouched.
        if (!Trim(e.CPF).empty()) d.Set("CPF", TValor::Texto(FormatarCPF(e.CPF)));
        d.Set("nProtEvento", TValor::Texto(e.nProt));
        d.Set("dtEnc", TValor::DataHora(e.dtEnc));
        d.Set("cUf", TValor::Inteiro(e.cUF));
        d.Set("cMun", TValor::Inteiro(e.cMun));
    }
    return homologacao;
}

}  // namespace nordel::report
