/*
 * Keeps the program's own DBF tables for the manifest and writes authorization records and
 * document marks in either storage kind. programTables lists the layouts that CriaTabela creates
 * under a per-folder lock. CriaTabela also adds CDX indexes for the payment tables and, through
 * CriaIndices, for SIMDFE and SIMDFEREG. The hooks in RegistryHooks carry messages, timing marks
 * and the suite version, and each is skipped when unset. GravaSIMDFEREG appends to the DBF data
 * source itself but hands the other kind to InsereSIMDFEREG, and AlteraDocumentosFiscais delegates
 * to MarcaDocumentosFiscais.
 */
#include "db/registry.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "db/registry_sql.h"
#include "platform/paths.h"
#include "platform/text.h"

namespace nordel::db {

namespace {

using dbf::FieldDef;

// Turns each layout's brace list into a vector inside the table initializer below.
std::vector<FieldDef> F(std::initializer_list<FieldDef> l) { return l; }

// Hooks may be unset, and calling through these wrappers makes a missing hook do nothing.
void show(const RegistryHooks& h, const std::string& m) {
    if (h.showInfo) h.showInfo(m);
}
void timing(const RegistryHooks& h, const std::string& m) {
    if (h.timing) h.timing(m);
}

// The path is resolved with findExisting before the existence test, as every file check in
// CriaTabela is.
bool existsCi(const std::string& folder, const std::string& file) {
    return std::filesystem::exists(platform::findExisting(platform::joinPath({folder, file})));
}

// These three tables get a CODIGO_MD+SERIE_MD index in CriaTabela.
bool isPayment(const std::string& table) {
    return table == "MDFEPAG" || table == "MDFEPAGC" || table == "MDFEPRAZ";
}

// These three tables are created with code page 850, the rest with 1252.
bool isOem(const std::string& table) { return table == "SIMDFE" || table == "SIMDFEREG" || table == "MDFEAVERB"; }

}  // namespace

// The list is built once, on the first call. Its order is the creation order in CriaTabela, so
// SIMDFE and SIMDFEREG come first, and an index failure on them stops the loop. Each field is a
// name, a dBase type ('C' text, 'N' numeric, 'D' date), a width and, for numbers, the decimals,
// e.g. vCarga 'N' 13,2.
const std::vector<TableLayout>& programTables() {
    static const std::vector<TableLayout> t = {
        {"SIMDFE", F({{"CODIGO_MD", 'C', 9},   {"TP_EMIT", 'N', 1},    {"SERIE", 'C', 3},      {"CODCHAVE", 'C', 8},
                      {"DV", 'N', 1},          {"STATUS", 'C', 1},     {"MODAL", 'N', 1},      {"DT_EMI", 'D', 8},
                      {"HS_EMI", 'C', 8},      {"FORMA_EMI", 'N', 1},  {"VERSAO", 'C', 20},    {"UF_INI", 'C', 2},
                      {"UF_FIM", 'C', 2},      {"COD_EMIT", 'C', 10},  {"qCTe", 'N', 4},       {"qCT", 'N', 4},
                      {"qNFe", 'N', 4},        {"qNF", 'N', 4},        {"qMDFe", 'N', 4},      {"vCarga", 'N', 13, 2},
                      {"cUnid", 'C', 2},       {"qCarga", 'N', 15, 4}, {"infAdic", 'C', 2000}, {"infCpl", 'C', 5000},
                      {"RECIBO_MD", 'C', 40},  {"CD_RET_MD", 'C', 4},  {"COD_MOTOR", 'C', 5},  {"UF_PERCUS", 'C', 15},
                      {"COMUNDES", 'C', 7},    {"COMUNCAR", 'C', 7},   {"SEG_AVERB", 'C', 9},  {"C_TPCAR", 'N', 2},
                      {"C_xProd", 'C', 120},   {"C_cEAN", 'C', 14},    {"C_NCM", 'C', 8},      {"C_LCAR_CEP", 'C', 9},
                      {"C_LCAR_LAT", 'N', 10, 6}, {"C_LCAR_LOG", 'N', 10, 6}, {"C_LDES_CEP", 'C', 9},
                      {"C_LDES_LAT", 'N', 10, 6}, {"C_LDES_LOG", 'N', 10, 6}})},
        {"SIMDFEREG", F({{"TIPO_REG", 'N', 2},   {"NO_REG", 'N', 15},   {"CODIGO_MD", 'C', 9},  {"SERIE_MD", 'C', 3},
                         {"CHAVE", 'C', 44},     {"CHAVE_MDFE", 'C', 8}, {"PROTOCOLO", 'C', 20}, {"LOTE", 'C', 10},
                         {"RECIBO", 'C', 40},    {"DATA_AUTO", 'D', 8}, {"HORA_AUTO", 'C', 8},  {"MENSAGEM", 'C', 80},
                         {"CANCELADA", 'C', 1},  {"MOTIVO", 'C', 80},   {"ASSINAT", 'C', 40},   {"PROT_CAN", 'C', 20},
                         {"DATA_CAN", 'D', 8}})},
        {"MDFELAC", F({{"CODIGO", 'C', 6}, {"codigo_md", 'C', 9}, {"nLacre", 'C', 20}})},
        {"MDFEAVERB", F({{"CODIGO", 'C', 6}, {"CODIGO_MD", 'C', 9}, {"SERIE_MD", 'C', 3}, {"SEG_AVERB", 'C', 40},
                         {"XSEG", 'C', 30}, {"CNPJ", 'C', 14}, {"nAPOL", 'C', 20}, {"infResp", 'N', 1},
                         {"RespCont", 'C', 5}, {"USUARIO", 'C', 24}})},
        {"MDFECIOT", F({{"CODIGO", 'C', 6}, {"COD_MD", 'C', 9}, {"SERIE_MD", 'C', 3}, {"CIOT", 'C', 20}, {"USUARIO", 'C', 24}})},
        {"MDFECONT", F({{"CODIGO", 'C', 6}, {"COD_MD", 'C', 9}, {"SERIE_MD", 'C', 3}, {"CPF", 'C', 20}, {"CNPJ", 'C', 20},
                        {"idEstr", 'C', 20}, {"USUARIO", 'C', 24}})},
        {"MDFEDOC", F({{"CODIGO_MD", 'C', 9}, {"TP_DOC", 'N', 1}, {"COD_DOC", 'C', 6}, {"SERIE_DOC", 'C', 3},
                       {"REM_DOC", 'C', 5}, {"DEST_DOC", 'C', 5}, {"VR_DOC", 'N', 12, 2}, {"PESO_DOC", 'N', 12, 2},
                       {"SERIE_MD", 'C', 3}, {"CNPJ_DOC", 'C', 14}, {"UF_DOC", 'C', 2}, {"DATA_DOC", 'D', 8},
                       {"CHAVE_NFE", 'C', 44}, {"TRANSP_NFE", 'C', 5}, {"FORN_NFE", 'C', 5}})},
        {"SIUNTRDOC", F({{"CODIGO", 'C', 6}, {"TP_DOC", 'N', 1}, {"CODIGO_DOC", 'C', 6}, {"SERIE_DOC", 'C', 3},
                         {"TPUNTRA", 'N', 1}, {"IDUNTRA", 'C', 20}, {"QTDRAT", 'N', 3, 2}})},
        {"SILACUNT", F({{"CODIGO", 'C', 6}, {"COD_UNTR", 'C', 6}, {"nLacre", 'C', 20}})},
        {"SIUNCUNT", F({{"CODIGO", 'C', 6}, {"COD_UNTR", 'C', 6}, {"TPUNCAR", 'N', 1}, {"IDUNCAR", 'C', 20}, {"QTDRAT", 'N', 3, 2}})},
        {"SILACUNC", F({{"CODIGO", 'C', 6}, {"COD_UNCR", 'C', 6}, {"nLacre", 'C', 20}})},
        // Payment groups of a manifest (infANTT/infPag), their components and instalments.
        {"MDFEPAG", F({{"CODIGO_MD", 'C', 9}, {"SERIE_MD", 'C', 3}, {"SEQ", 'N', 2}, {"XNOME", 'C', 60},
                       {"CNPJCPF", 'C', 14}, {"IDESTRANG", 'C', 20}, {"VCONTRATO", 'N', 15, 2}, {"INDPAG", 'N', 1},
                       {"VADIANT", 'N', 15, 2}, {"INDANTECIP", 'N', 1}, {"TPANTECIP", 'N', 1}, {"INDALTODES", 'N', 1},
                       {"CODBANCO", 'C', 5}, {"CODAGENCIA", 'C', 10}, {"CNPJIPEF", 'C', 14}, {"PIX", 'C', 60}})},
        {"MDFEPAGC", F({{"CODIGO_MD", 'C', 9}, {"SERIE_MD", 'C', 3}, {"SEQ", 'N', 2}, {"TPCOMP", 'C', 2},
                        {"VCOMP", 'N', 15, 2}, {"XCOMP", 'C', 60}})},
        {"MDFEPRAZ", F({{"CODIGO_MD", 'C', 9}, {"SERIE_MD", 'C', 3}, {"SEQ", 'N', 2}, {"NPARCELA", 'C', 3},
                        {"DVENC", 'D', 8}, {"VPARCELA", 'N', 15, 2}})},
    };
    return t;
}

// Reads only the first line of Tolvia7.versao, trimmed. A missing file gives an empty string,
// because getline on the unopened stream leaves linha empty.
std::string versaoTolvia7(const std::string& suiteFolder) {
    std::ifstream in(platform::findExisting(platform::joinPath({suiteFolder, "Tolvia7.versao"})));
    std::string linha;
    std::getline(in, linha);
    return platform::trim(linha);
}

bool versionLower(const std::string& a, const std::string& b) {
    auto parts = [](const std::string& s) {
        std::vector<long> p;
        size_t i = 0;
        // The test is <= so that the part after the last dot is read even when it is empty: "7."
        // gives [7,0] and "" gives [0].
        while (i <= s.size()) {
            size_t j = s.find('.', i);
            if (j == std::string::npos) j = s.size();
            p.push_back(std::atol(s.substr(i, j - i).c_str()));
            i = j + 1;
        }
        return p;
    };
    auto pa = parts(a), pb = parts(b);
    size_t n = std::max(pa.size(), pb.size());
    pa.resize(n, 0);
    pb.resize(n, 0);
    // The shorter list is padded with zeros above, so the vectors' lexicographic < is the
    // part-by-part order.
    return pa < pb;
}

// Returns false both when the CDX already exists and when creation fails. Only a failure shows a
// message.
bool CriaIndices(const std::string& companyFolder, const std::string& sTabela, const std::string& sIndice,
                 const std::string& sChave, const RegistryHooks& hooks) {
    std::string folder = platform::findExisting(companyFolder);
    if (existsCi(folder, sIndice + ".CDX")) return false;
    try {
        auto t = dbf::DbfTable::open(platform::joinPath({folder, sTabela + ".DBF"}));
        // The index file is named after the tag: tag sIndice, key expression sChave.
        t->createIndex(platform::joinPath({folder, sIndice + ".CDX"}), sIndice, sChave);
        return true;
    } catch (const std::exception& e) {
        show(hooks, "Situação Atípica.\r\rErro ao criar o indice " + sIndice + "\r Na tabela " + sTabela + ".\r\r(" + e.what() + ")");
        return false;
    }
}

// Creates each missing program table and its index. Returns false if any table or payment index
// failed. Returns false at once when the SIMDFE or SIMDFEREG index cannot be made.
bool CriaTabela(const std::string& companyFolder, const RegistryHooks& hooks) {
    std::string b = platform::findExisting(companyFolder);
    // The folder must exist, because the DBF files are created inside it and open() below needs a
    // directory.
    if (!std::filesystem::is_directory(b)) {
        show(hooks, "Erro na criação do arquivo SIMDFE.DBF");
        return false;
    }
    // Runs the suite starts in parallel would race to create the same files:
    // one at a time per company folder.
    int lockFd = ::open(b.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // flock on the directory's own descriptor serializes the runs. If open fails, the work goes on
    // without the lock.
    if (lockFd >= 0) ::flock(lockFd, LOCK_EX);
    // Closing the descriptor releases the flock on every return path, including the early return
    // after an index failure.
    struct FolderUnlock {
        int fd;
        ~FolderUnlock() {
            if (fd >= 0) ::close(fd);
        }
    } unlock{lockFd};
    bool allCreated = true;
    for (auto& t : programTables()) {
        std::string file = t.name + ".DBF";
        if (!existsCi(b, file)) {
            try {
                dbf::DbfTable::create(platform::joinPath({b, file}), t.fields,
                                      isOem(t.name) ? platform::CodePage::CP850 : platform::CodePage::CP1252);
            } catch (const std::exception&) {
                show(hooks, "Erro na criação do arquivo " + file);
                allCreated = false;  // the others are still tried, but the run must not go on as if all were there
            }
        }
        // Checked apart from table creation, so a table already on disk from an earlier run still
        // gets its index.
        if (isPayment(t.name) && !existsCi(b, t.name + ".CDX")) {
            try {
                auto tab = dbf::DbfTable::open(platform::joinPath({b, file}));
                tab->createIndex(platform::joinPath({b, t.name + ".CDX"}), "CODIGO_MD", "CODIGO_MD+SERIE_MD");
            } catch (const std::exception& e) {
                show(hooks, "Situação Atípica.\r\rErro ao criar o indice CODIGO_MD\r Na tabela " + t.name + ".\r\r(" +
                                e.what() + ")");
                allCreated = false;
            }
        }
        // SIMDFE and SIMDFEREG are indexed by CODIGO_MD alone. A failure here returns at once, so
        // the tables later in the list are not created in this call.
        if ((t.name == "SIMDFE" || t.name == "SIMDFEREG") && !existsCi(b, t.name + ".CDX")) {
            if (!CriaIndices(b, t.name, t.name, "CODIGO_MD", hooks)) {
                std::string v = hooks.suiteVersion ? hooks.suiteVersion() : std::string();
                if (versionLower(v, "7.4.4.9")) show(hooks, "Versão recomendada do Tolvia7 é 7.4.4.9");
                return false;
            }
        }
    }
    return allCreated;
}

// Records an authorized manifest (TIPO_REG 99) only when a protocol came back. An empty protocolo
// writes nothing but the two timing marks.
void GravaSIMDFEREG(DataSources& ds, const std::string& chave, const std::string& recibo, const std::string& protocolo,
                    const std::string& msgRetorno, const std::string& assinaturaXML, const std::string& dataAuto,
                    const std::string& horaAuto, const std::string& codigoMDFe, const std::string& serieMDFe,
                    const std::string& noReg, const RegistryHooks& hooks) {
    timing(hooks, "Antes GravaSIMDFEREG");
    if (!protocolo.empty()) {
        if (ds.kind() == StorageKind::Dbf) {
            // Characters 35 to 42 of the access key go to CHAVE_MDFE. A key of 35 characters or
            // fewer leaves the field empty, and a 40-character key gives only 5 characters.
            std::string chaveMDFe = chave.size() > 35 ? chave.substr(35, 8) : std::string();
            // The same values as the SQL kind: the date checked, a blank one left empty.
            const Value data = DataAutorizacao(dataAuto);
            std::string codigo = codigoMDFe;
            // Left-pads the code with zeros to the field's 9 characters: "123" becomes
            // "000000123". Longer codes are kept as they are.
            if (codigo.size() < 9) codigo.insert(0, 9 - codigo.size(), '0');
            // LOTE is written as the number 10, and MENSAGEM is cut to kLarguraMensagem characters
            // by subChars.
            ds["dsSIMDFEREG"].append({{"NO_REG", noReg},
                                      {"TIPO_REG", "99"},
                                      {"CODIGO_MD", codigo},
                                      {"SERIE_MD", serieMDFe},
                                      {"LOTE", 10},
                                      {"CHAVE_MDFE", chaveMDFe},
                                      {"CHAVE", chave},
                                      {"MENSAGEM", platform::subChars(msgRetorno, 0, kLarguraMensagem)},
                                      {"RECIBO", recibo},
                                      {"PROTOCOLO", protocolo},
                                      {"ASSINAT", assinaturaXML},
                                      {"DATA_AUTO", data},
                                      {"HORA_AUTO", horaAuto},
                                      {"CANCELADA", "N"}});
        } else {
            // Other kinds pass the raw arguments to InsereSIMDFEREG on the data sources'
            // connection.
            InsereSIMDFEREG(ds.connection(), chave, recibo, protocolo, msgRetorno, assinaturaXML, dataAuto, horaAuto,
                            codigoMDFe, serieMDFe, noReg);
        }
    }
    timing(hooks, "Fim GravaSIMDFEREG");
}

// Unlike the Firebird variant, the code goes in as a plain Value rather than through numberOrText.
// The count returned by MarcaDocumentosFiscais is not passed on.
void AlteraDocumentosFiscais(DataSources& ds, const std::string& codigo, const std::string& serie) {
    MarcaDocumentosFiscais(ds.connection(), codigo, serie, Value(codigo));
}

}  // namespace nordel::db
