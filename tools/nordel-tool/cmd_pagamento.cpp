// nordel-tool pagamento: the payment groups of a manifest (MDFEPAG, MDFEPAGC,
// MDFEPRAZ) as JSON, named after the schema's elements; replaced from a file or removed.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>

#include "assembly/consulta_sql_mdfe.h"
#include "assembly/pagamento.h"
#include "command.h"
#include "document/access_key.h"
#include "platform/errors.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "tool_setup.h"

using namespace nordel;
using namespace nordel::document;
using nlohmann::ordered_json;

namespace {

// Two decimals, as the JSON shows amounts: 12.5 gives "12.50".
std::string dois(double v) {
    char b[40];
    std::snprintf(b, sizeof b, "%.2f", v);
    return b;
}

// Builds one infPag object. `ordered_json` keeps insertion order, so the keys come out in schema
// order.
ordered_json paraJson(const TinfPagCollectionItem& p) {
    ordered_json j;
    if (!p.xNome.empty()) j["xNome"] = p.xNome;
    // `idEstrangeiro` takes priority. Otherwise an 11-character document is written as CPF, and
    // any other length, empty included, as CNPJ.
    if (!p.idEstrangeiro.empty()) j["idEstrangeiro"] = p.idEstrangeiro;
    else if (p.CNPJCPF.size() == 11) j["CPF"] = p.CNPJCPF;
    else j["CNPJ"] = p.CNPJCPF;
    j["Comp"] = ordered_json::array();
    for (const auto& c : p.Comp) {
        ordered_json k{{"tpComp", toCode(c.tpComp)}, {"vComp", dois(c.vComp)}};
        if (!c.xComp.empty()) k["xComp"] = c.xComp;
        j["Comp"].push_back(k);
    }
    j["vContrato"] = dois(p.vContrato);
    // The indicators appear only when set, and `vAdiant` only when non-zero, so a round trip
    // through `deJson` gives back the same defaults.
    if (p.indAltoDesemp == TIndicador::tiSim) j["indAltoDesemp"] = "1";
    j["indPag"] = toCode(p.indPag);
    if (p.vAdiant != 0) j["vAdiant"] = dois(p.vAdiant);
    if (p.indAntecipaAdiant == TIndicador::tiSim) j["indAntecipaAdiant"] = "1";
    if (!p.infPrazo.empty()) {
        j["infPrazo"] = ordered_json::array();
        for (const auto& pr : p.infPrazo) {
            // Instalments use three digits ("001") and dates use YYYY-MM-DD, the formats `deJson`
            // reads back.
            char n[8], d[16];
            std::snprintf(n, sizeof n, "%03d", pr.nParcela);
            std::snprintf(d, sizeof d, "%04d-%02d-%02d", pr.dVenc.year, pr.dVenc.month, pr.dVenc.day);
            j["infPrazo"].push_back({{"nParcela", n}, {"dVenc", d}, {"vParcela", dois(pr.vParcela)}});
        }
    }
    if (p.tpAntecip != TtpAntecip::tanNenhum) j["tpAntecip"] = toCode(p.tpAntecip);
    // Only one bank form is written: PIX, else CNPJIPEF, else bank and agency. The same priority
    // is used when reading.
    ordered_json b = ordered_json::object();
    if (!p.infBanc.PIX.empty()) b["PIX"] = p.infBanc.PIX;
    else if (!p.infBanc.CNPJIPEF.empty()) b["CNPJIPEF"] = p.infBanc.CNPJIPEF;
    else b = {{"codBanco", p.infBanc.codBanco}, {"codAgencia", p.infBanc.codAgencia}};
    j["infBanc"] = b;
    return j;
}

// Text of a value given as a JSON string or number.
std::string texto(const ordered_json& j, const std::string& onde) {
    // Integers come back as written, other numbers with two decimals, and strings as they are: 7
    // gives "7" and 7.5 gives "7.50". Booleans, null, arrays and objects throw.
    if (j.is_string()) return j.get<std::string>();
    if (j.is_number_integer()) return std::to_string(j.get<long long>());
    if (j.is_number()) return dois(j.get<double>());
    throw ENordelDFeException("Valor inválido em " + onde);
}

// The whole text must parse as a number, and negatives are refused. "12,50" stops at the comma and
// throws, so amounts in the file use a dot.
double valor(const ordered_json& j, const std::string& onde) {
    const std::string t = texto(j, onde);
    char* fim = nullptr;
    double v = std::strtod(t.c_str(), &fim);
    if (t.empty() || *fim != '\0' || v < 0) throw ENordelDFeException("Valor inválido em " + onde + ": " + t);
    return v;
}

// Turns a code string into the enum through `fromCode`. An empty or unknown code throws, naming
// where it was found.
template <class E> E codigo(const ordered_json& j, const std::string& onde) {
    const std::string t = texto(j, onde);
    E v{};
    if (t.empty() || !fromCode(t, v)) throw ENordelDFeException("Código desconhecido em " + onde + ": " + t);
    return v;
}

// Removes '.', '/', '-' and spaces, and upper-cases so an alphanumeric CNPJ keeps its letters.
// `CNPJValido` or `CPFValido` must then accept the result.
std::string documento(const std::string& d, const std::string& onde, bool cnpj) {
    std::string s;
    for (char c : d)
        if (c != '.' && c != '/' && c != '-' && c != ' ') s += c;
    s = platform::upperAscii(s);
    const bool ok = cnpj ? CNPJValido(s) : CPFValido(s);
    if (!ok) throw ENordelDFeException((cnpj ? "CNPJ inválido em " : "CPF inválido em ") + onde + ": " + d);
    return s;
}

// `i` is the item's position in the file's list. It shows up in every error path as "infPag[i]".
TinfPagCollectionItem deJson(const ordered_json& j, size_t i) {
    const std::string g = "infPag[" + std::to_string(i) + "]";
    if (!j.is_object()) throw ENordelDFeException(g + " não é um objeto");
    TinfPagCollectionItem p;
    // `indAltoDesemp` defaults to "no", and only the text "1" turns it on.
    p.indAltoDesemp = TIndicador::tiNao;
    if (j.contains("xNome")) p.xNome = texto(j["xNome"], g + "/xNome");
    // The first key present wins: CNPJ, then CPF, then `idEstrangeiro`. One of them is required.
    if (j.contains("CNPJ")) p.CNPJCPF = documento(texto(j["CNPJ"], g + "/CNPJ"), g + "/CNPJ", true);
    else if (j.contains("CPF")) p.CNPJCPF = documento(texto(j["CPF"], g + "/CPF"), g + "/CPF", false);
    else if (j.contains("idEstrangeiro")) p.idEstrangeiro = texto(j["idEstrangeiro"], g + "/idEstrangeiro");
    else throw ENordelDFeException(g + ": informe CNPJ, CPF ou idEstrangeiro");
    if (!j.contains("Comp") || !j["Comp"].is_array() || j["Comp"].empty())
        throw ENordelDFeException(g + ": informe ao menos um Comp");
    for (size_t k = 0; k < j["Comp"].size(); ++k) {
        const auto& c = j["Comp"][k];
        const std::string o = g + "/Comp[" + std::to_string(k) + "]";
        TCompCollectionItem comp;
        // A missing `tpComp` or `vComp` falls back to "", which the parsers refuse, so both are
        // required.
        comp.tpComp = codigo<TComp>(c.value("tpComp", ordered_json("")), o + "/tpComp");
        comp.vComp = valor(c.value("vComp", ordered_json("")), o + "/vComp");
        if (c.contains("xComp")) comp.xComp = texto(c["xComp"], o + "/xComp");
        p.Comp.push_back(comp);
    }
    // `vContrato` and `indPag` are required in the same way.
    p.vContrato = valor(j.value("vContrato", ordered_json("")), g + "/vContrato");
    if (j.contains("indAltoDesemp") && texto(j["indAltoDesemp"], g + "/indAltoDesemp") == "1")
        p.indAltoDesemp = TIndicador::tiSim;
    p.indPag = codigo<TIndPag>(j.value("indPag", ordered_json("")), g + "/indPag");
    if (j.contains("vAdiant")) p.vAdiant = valor(j["vAdiant"], g + "/vAdiant");
    if (j.contains("indAntecipaAdiant") && texto(j["indAntecipaAdiant"], g + "/indAntecipaAdiant") == "1")
        p.indAntecipaAdiant = TIndicador::tiSim;
    if (j.contains("infPrazo"))
        for (size_t k = 0; k < j["infPrazo"].size(); ++k) {
            const auto& pr = j["infPrazo"][k];
            const std::string o = g + "/infPrazo[" + std::to_string(k) + "]";
            TInfPrazoCollectionItem item;
            const std::string n = texto(pr.value("nParcela", ordered_json("")), o + "/nParcela");
            // `nParcela` must be 1 to 3 digits, so "1" and "001" both give 1.
            if (n.empty() || n.size() > 3 || n.find_first_not_of("0123456789") != std::string::npos)
                throw ENordelDFeException("Valor inválido em " + o + "/nParcela: " + n);
            item.nParcela = std::stoi(n);
            const std::string d = texto(pr.value("dVenc", ordered_json("")), o + "/dVenc");
            int y, m, dd;
            // The text must match the pattern and be exactly 10 characters long, so a single-digit
            // month or day is refused.
            if (std::sscanf(d.c_str(), "%4d-%2d-%2d", &y, &m, &dd) != 3 || d.size() != 10)
                throw ENordelDFeException("Data inválida em " + o + "/dVenc: " + d);
            item.dVenc = DateTime::date(y, m, dd);
            item.vParcela = valor(pr.value("vParcela", ordered_json("")), o + "/vParcela");
            p.infPrazo.push_back(item);
        }
    if (j.contains("tpAntecip")) p.tpAntecip = codigo<TtpAntecip>(j["tpAntecip"], g + "/tpAntecip");
    // `infBanc` must be an object with PIX, CNPJIPEF, or both `codBanco` and `codAgencia`, in that
    // priority.
    if (!j.contains("infBanc") || !j["infBanc"].is_object()) throw ENordelDFeException(g + ": informe infBanc");
    const auto& b = j["infBanc"];
    if (b.contains("PIX")) p.infBanc.PIX = texto(b["PIX"], g + "/infBanc/PIX");
    else if (b.contains("CNPJIPEF"))
        p.infBanc.CNPJIPEF = documento(texto(b["CNPJIPEF"], g + "/infBanc/CNPJIPEF"), g + "/infBanc/CNPJIPEF", true);
    else if (b.contains("codBanco") && b.contains("codAgencia")) {
        p.infBanc.codBanco = texto(b["codBanco"], g + "/infBanc/codBanco");
        p.infBanc.codAgencia = texto(b["codAgencia"], g + "/infBanc/codAgencia");
    } else {
        throw ENordelDFeException(g + "/infBanc: informe codBanco e codAgencia, CNPJIPEF ou PIX");
    }
    return p;
}

const char* kUso = "Uso: nordel-tool pagamento <pastaEmpresa> <codigo> <serie> [--json ARQUIVO | --limpar] [--banco nome]\n";

// Words not taken as options count as positional. An unknown flag therefore breaks the count of
// three and ends with the usage text.
int pagamento(const std::vector<std::string>& args) {
    std::vector<std::string> pos;
    std::string banco, arquivo;
    bool limpar = false;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--banco" && i + 1 < args.size()) banco = args[++i];
        else if (args[i] == "--json" && i + 1 < args.size()) arquivo = args[++i];
        else if (args[i] == "--limpar") limpar = true;
        else pos.push_back(args[i]);
    }
    // `--json` and `--limpar` cannot be combined.
    if (pos.size() != 3 || (limpar && !arquivo.empty())) {
        std::cerr << kUso;
        return 2;
    }
    launch::RunContext ctx = tool::ContextoDaEmpresa(pos[0], "4", pos[1], pos[2]);
    auto conn = tool::AbrirBancoDaEmpresa(ctx, banco);
    const std::string serie = platform::trim(pos[2]);
    // DBF tables take the code in `CodigoMDFe9` form. Other storage takes it as a 64-bit integer.
    const db::Value cod = conn->kind() == db::StorageKind::Dbf ? db::Value(assembly::CodigoMDFe9(pos[1]))
                                                                : db::Value(std::stoll(pos[1]));
    try {
        if (limpar) {
            // Writing an empty list is how the payments are removed.
            assembly::GravarPagamentos(*conn, cod, serie, {});
            return 0;
        }
        // Every entry is converted before `GravarPagamentos` is called. One invalid value throws
        // before anything is written.
        if (!arquivo.empty()) {
            std::ifstream in(arquivo);
            if (!in) throw ENordelDFeException("Arquivo não encontrado: " + arquivo);
            ordered_json j;
            try {
                // Parse errors are rethrown with the file name, so the catch below prints a single
                // line.
                j = ordered_json::parse(in);
            } catch (const std::exception& e) {
                throw ENordelDFeException("JSON inválido em " + arquivo + ": " + e.what());
            }
            if (!j.is_array()) throw ENordelDFeException("O arquivo " + arquivo + " deve conter uma lista de infPag");
            std::vector<TinfPagCollectionItem> pags;
            for (size_t i = 0; i < j.size(); ++i) pags.push_back(deJson(j[i], i));
            assembly::GravarPagamentos(*conn, cod, serie, pags);
            return 0;
        }
        // With no option, the stored payments are printed as a JSON array indented by two spaces.
        ordered_json out = ordered_json::array();
        for (const auto& p : assembly::LerPagamentos(*conn, cod, serie)) out.push_back(paraJson(p));
        std::cout << out.dump(2) << "\n";
        return 0;
    } catch (const std::exception& e) {
        std::cerr << e.what() << "\n";
        return 1;
    }
}

}  // namespace

// Registers the "pagamento" command with its summary, help text and handler.
NORDEL_TOOL_COMMAND(
    "pagamento", "mostra ou substitui os pagamentos (infPag) de um MDF-e nas tabelas MDFEPAG/MDFEPAGC/MDFEPRAZ",
    "Uso: nordel-tool pagamento <pastaEmpresa> <codigo> <serie> [--json ARQUIVO | --limpar] [--banco nome]\n"
    "\n"
    "Sem opções, mostra os grupos de pagamento do manifesto em JSON, com os nomes\n"
    "dos elementos do schema (xNome, CNPJ/CPF/idEstrangeiro, Comp [tpComp, vComp,\n"
    "xComp], vContrato, indAltoDesemp, indPag, vAdiant, indAntecipaAdiant,\n"
    "infPrazo [nParcela, dVenc, vParcela], tpAntecip, infBanc {codBanco+codAgencia |\n"
    "CNPJIPEF | PIX}). --json substitui os pagamentos pela lista do arquivo (nada é\n"
    "gravado se um valor for inválido); --limpar remove os pagamentos do manifesto.\n"
    "Código de saída 0 quando feito, 1 em erro, 2 para uso incorreto.\n",
    pagamento);
