/*
 * Keeps a log of each MDF-e send in the DBF table G_LOGENV in the suite folder, then starts the
 * suite's uploader program. EnviaVigial derives the times from DadosEnvio and fills a Tdm_update.
 * It then calls CriaTabelaVigial, which creates the table and its CDX index when missing and
 * stores the table path. Only after that does VigialEnvio open that path, append one row unless it
 * is a repeat, and spawn the uploader. Every failure is reported through the Ui message box rather
 * than thrown.
 */
#include "usage/vigial.h"

#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>

#include "db/dbf/dbf_table.h"
#include "log/timing_log.h"
#include "platform/install_settings.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/text.h"

// Passed to posix_spawn so the uploader inherits this process's environment.
extern char** environ;

namespace nordel::usage {

namespace {

namespace fs = std::filesystem;
using platform::trim;

// The layout is used only when the table is created; it has 28 fields. An existing file keeps its
// own layout, and VigialEnvio looks its fields up by name.
const std::vector<db::dbf::FieldDef>& camposG_LOGENV() {
    static const std::vector<db::dbf::FieldDef> f = {
        {"COPIA", 'C', 6},      {"CNPJ_CPF", 'C', 14},   {"TIPO_REG", 'N', 2},   {"NO_REG", 'N', 18},
        {"DT_ENVIO", 'D', 8},   {"TIPO_DOC", 'C', 8},    {"NOME_EMP", 'C', 60},  {"CHAVE", 'C', 44},
        {"TEMPO_CRI", 'C', 12}, {"TEMPO_PRO", 'C', 12},  {"TEMPO_ENV", 'C', 12}, {"TEMPO_CONS", 'C', 12},
        {"TEMPO_TOT", 'C', 12}, {"DOCUMENTO", 'C', 15},  {"SERIE", 'C', 40},     {"LOTE", 'C', 15},
        {"PROTOCOLO", 'C', 40}, {"RECIBO", 'C', 40},     {"DT_EMISS", 'D', 8},   {"DT_AUTO", 'D', 8},
        {"HORA_AUTO", 'C', 8},  {"COD_ENVIO", 'C', 10},  {"MSG_ENVIO", 'C', 200}, {"OBS", 'C', 200},
        {"APP_NOME", 'C', 20},  {"APP_VERS", 'C', 20},   {"USUARIO", 'C', 20},   {"ST_ENVIO", 'C', 1},
    };
    return f;
}

// The key is 14 characters of CNPJ_CPF, then NO_REG right-aligned in 15, then TIPO_REG in 3.
// VigialEnvio builds its seek key in exactly this layout so that the two match.
constexpr const char* kChave01 = "CNPJ_CPF+STR(NO_REG,15)+STR(TIPO_REG,3)";

// An empty path stays empty instead of becoming "/".
std::string comBarra(std::string p) {
    if (!p.empty() && p.back() != '/') p += '/';
    return p;
}

// The error_code overload makes an unreadable path count as missing instead of throwing.
bool existe(const std::string& p) {
    std::error_code ec;
    return fs::exists(p, ec);
}

// Today's local date as dd/mm/yyyy, for DT_ENVIO. tm_mon counts from 0 and tm_year from 1900,
// hence the corrections.
std::string hoje() {
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    char b[40];  // room for any int, so the compiler sees no truncation
    std::snprintf(b, sizeof b, "%02d/%02d/%04d", tm.tm_mday, tm.tm_mon + 1, tm.tm_year + 1900);
    return b;
}

}  // namespace

// Right-aligns the number in at least Total characters with Decimal decimals. For example,
// Strc(42, 15, 0) gives 13 spaces then "42", and Strc(7, 3, 0) gives "  7". Longer numbers are not
// cut.
std::string Strc(double Numero, int Total, int Decimal) {
    char b[64];
    std::snprintf(b, sizeof b, "%*.*f", Total, Decimal, Numero);
    return b;
}

// fabs makes the order of the two instants irrelevant.
std::string ecalculatempo(double data1, double data2) { return log::formatTime(std::fabs(data2 - data1), true); }
std::string eFormataTempo(double data1) { return log::formatTime(data1, true); }
std::string VersaoExe() { return platform::programVersion(); }

void Tdm_update::atipica(const std::string& erro) { ui_.Mensagem("Nordel", kMsgSituacaoAtipica + erro, 1); }

// Returns false only when no system path was given. Otherwise it returns true even when the table
// could not be made, since that failure is only shown. The table path is stored either way.
bool Tdm_update::CriaTabelaVigial() {
    try {
        if (sPathSISTEMA.empty()) {
            ui_.Mensagem("Nordel", "Não foi informado o Path do Sistema", 1);
            return false;
        }
        // The folder needs a trailing slash because file names are appended to it directly.
        sPathSISTEMA = comBarra(sPathSISTEMA);
        if (CriaTabelaG_LOGENVIO("G_LOGENV").empty())
            ui_.Mensagem("Nordel", "Não foi possivel gerar o Arquivo:" + sPathSISTEMA + "G_LOGENV.DBF", 1);
        sNomexDADOS = "G_LOGENV";
        sNomeArqG_LOGENVIO = platform::findExisting(sPathSISTEMA + "G_LOGENV.DBF");
    } catch (const std::exception& e) {
        atipica(e.what());
    }
    return true;
}

// Returns the table name when both the DBF and the CDX exist or were made here. It returns an
// empty string after showing a message otherwise.
std::string Tdm_update::CriaTabelaG_LOGENVIO(const std::string& sNomeDBF) {
    if (sNomeDBF.empty()) {
        ui_.Mensagem("Nordel", "Nome da Tabela Não informada", 1);
        return {};
    }
    const std::string dbf = platform::findExisting(sPathSISTEMA + sNomeDBF + ".DBF");
    const std::string cdx = platform::findExisting(sPathSISTEMA + sNomeDBF + ".CDX");
    // Both files already present: nothing to create.
    if (existe(dbf) && existe(cdx)) return sNomeDBF;
    try {
        if (!existe(dbf)) {
            try {
                db::dbf::DbfTable::create(dbf, camposG_LOGENV(), platform::CodePage::CP1252);
            } catch (const std::exception& e) {
                // Another program of the suite may have created it meanwhile.
                if (!existe(dbf)) {
                    ui_.Mensagem("Nordel", "Erro na criação da tabela " + sNomeDBF + "!", 1);
                    return {};
                }
                // The table made by the other program is taken as it is, without building the
                // index here.
                return sNomeDBF;
            }
        }
        // Each file appears whole; a run ended between the two left the table without its index.
        auto t = db::dbf::DbfTable::open(dbf);
        try {
            // The index is built over the whole table under the tag CHAVE01 with kChave01.
            t->createIndex(cdx, "CHAVE01", kChave01);
        } catch (const std::exception&) {
            // The error is rethrown only when the index is still missing. It then reaches the
            // outer catch, which shows it and returns empty.
            if (!existe(cdx)) throw;  // another program of the suite created it meanwhile: fine
        }
        return sNomeDBF;
    } catch (const std::exception& e) {
        atipica(e.what());
        return {};
    }
}

// Writes one row for the send unless it is already there. The last parameter is ignored. It
// returns false only when the table could not be read or written.
bool Tdm_update::VigialEnvio(const std::string& sChaveDoc, int iTipoReg, long long iNoReg, const std::string& sTEmpoCriar,
                             const std::string& sTempoPro, const std::string& sTempoEnv, const std::string& sTempoCons,
                             const std::string& sTempoTotal, const std::string& sTipoDoc, const std::string& sDocumento,
                             const std::string& sSerie, const std::string& sLote, const std::string& sProtocolo,
                             const std::string& sRecibo, const std::string& sDtEmis, const std::string& sDtEnvio,
                             const std::string& sDtAuto, const std::string& sHoraEnvio, const std::string& sCodEnvio,
                             const std::string& sMsgEnvio, const std::string& sObs, const std::string& sAppNome,
                             const std::string& sAppVersao, const std::string& sUsuario, const std::string&) {
    try {
        auto t = db::dbf::DbfTable::open(sNomeArqG_LOGENVIO);
        // Already queued: the key of CHAVE01, or the last row for the same document.
        bool existe = false;
        std::string cnpj = sCNPJ_CPF.substr(0, 14);
        cnpj.resize(14, ' ');
        // For example, a CNPJ "123" padded by 11 spaces, iNoReg 42 and iTipoReg 5 give "123" + 11
        // spaces + 13 spaces + "42" + "  5", which is 32 characters.
        const std::string chave = cnpj + Strc(double(iNoReg), 15, 0) + Strc(iTipoReg, 3, 0);
        std::string rec;
        for (auto& tag : t->tags()) {
            // Only a tag named CHAVE01, in any letter case, that the table reports usable is
            // searched. A match on a deleted row does not count.
            if (platform::upperAscii(tag.tag->name) != "CHAVE01" || !t->usable(tag)) continue;
            for (uint32_t n : t->seek(tag, chave))
                if (t->read(n, rec) && !db::dbf::DbfTable::deleted(rec.data())) existe = true;
        }
        if (!existe) {
            // The fallback check compares the last row's trimmed DOCUMENTO, TIPO_REG and NO_REG.
            // It catches a repeat of the latest send even when the index cannot be used.
            // recordCount is read as the last record number.
            uint32_t ultimo = t->recordCount();
            if (ultimo > 0 && t->read(ultimo, rec) && !db::dbf::DbfTable::deleted(rec.data())) {
                auto v = [&](const char* f) { return t->value(rec.data(), t->field(f)); };
                existe = trim(v("DOCUMENTO").asText()) == trim(sDocumento) && v("TIPO_REG").asInt() == iTipoReg &&
                         v("NO_REG").asInt() == iNoReg;
            }
        }
        if (!existe) {
            db::dbf::Record r = t->blankRecord();
            // Fields are looked up by name on the opened table. Text longer than a field's width,
            // such as COPIA with 6 characters, is cut to its first 6 before it is set.
            auto set = [&](const char* f, const db::Value& v) { t->setValue(r, t->field(f), v); };
            // A blank date is stored as null. A date text that does not parse is stored as a
            // default Date rather than failing the row.
            auto data = [](const std::string& s) { return trim(s).empty() ? db::Value() : db::Value(db::Date::parse(trim(s)).value_or(db::Date{})); };
            set("COPIA", sTarvoCopia.substr(0, 6));
            set("CNPJ_CPF", sCNPJ_CPF);
            set("NOME_EMP", sNomEmpresa);
            set("TIPO_REG", iTipoReg);
            set("NO_REG", db::Value::integer(iNoReg));
            set("TIPO_DOC", sTipoDoc);
            set("CHAVE", sChaveDoc);
            set("TEMPO_CRI", sTEmpoCriar);
            set("TEMPO_PRO", sTempoPro);
            set("TEMPO_ENV", sTempoEnv);
            set("TEMPO_CONS", sTempoCons);
            set("TEMPO_TOT", sTempoTotal);
            set("DOCUMENTO", sDocumento);
            set("SERIE", sSerie);
            set("LOTE", sLote);
            set("PROTOCOLO", sProtocolo);
            set("RECIBO", sRecibo);
            set("DT_EMISS", data(sDtEmis));
            set("DT_ENVIO", data(sDtEnvio));
            set("DT_AUTO", data(sDtAuto));
            set("HORA_AUTO", sHoraEnvio);
            set("COD_ENVIO", sCodEnvio);
            set("MSG_ENVIO", sMsgEnvio);
            set("OBS", sObs);
            set("APP_NOME", sAppNome);
            set("APP_VERS", sAppVersao);
            set("USUARIO", sUsuario);
            t->append(std::move(r));
        }
    } catch (const std::exception& e) {
        // The table path is added so that the message shows which file failed.
        atipica(std::string(e.what()) + " (" + sNomeArqG_LOGENVIO + ")");
        return false;
    }
    // Even when the row was there: the uploader sends what is still queued.
    EnvioVigialWeb("900", sCNPJ_CPF, Strc(double(iNoReg), 3, 0), Strc(iTipoReg, 15, 0), sPathSISTEMA);
    // Returns true even when the uploader could not be started, because that failure is only
    // shown.
    return true;
}

// Looks for the uploader in the given folder, first with the .exe name and then without it. It
// starts the uploader without waiting for it and returns whether it started.
bool Tdm_update::EnvioVigialWeb(const std::string& sAtalho, const std::string& sCNPJ_CPF, const std::string& sNoReg,
                                const std::string& sTipoReg, const std::string& sPathinst) {
    const std::string pasta = comBarra(sPathinst);
    std::string programa = platform::findExisting(pasta + "TarvoAcessoOnline.exe");
    // On Linux the suite installs the uploader without the Windows extension.
    if (!existe(programa)) programa = platform::findExisting(pasta + "TarvoAcessoOnline");
    if (!existe(programa)) {
        ui_.Mensagem("Nordel", "Arquivo não encontrado:" + pasta + "TarvoAcessoOnline.exe", 1);
        return false;
    }
    // The arguments go as they are, one each, never through a shell.
    std::vector<std::string> args = {programa, sAtalho, sCNPJ_CPF, sNoReg, sTipoReg, sPathinst};
    std::vector<char*> argv;
    // argv points into the strings of args, which stay alive until posix_spawn has copied them.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid;
    // posix_spawn returns the error number itself rather than setting errno, so that number is
    // what strerror gets.
    int rc = ::posix_spawn(&pid, programa.c_str(), nullptr, nullptr, argv.data(), environ);
    if (rc != 0) {
        ui_.Mensagem("Nordel", "Não foi possível iniciar " + programa + ": " + std::strerror(rc), 1);
        return false;
    }
    return true;
}

void EnviaVigial(ui::Ui& ui, const DadosEnvio& d, const std::optional<db::Row>& registro,
                 const std::function<void(const std::string&)>& tempoLog) {
    try {
        Tdm_update up(ui);
        // The copy number comes from the install settings and is trimmed; VigialEnvio keeps its
        // first 6 characters for COPIA.
        up.sTarvoCopia = trim(platform::installSetting("Copia"));
        up.sCNPJ_CPF = d.EmpCNPJ;
        up.sNomEmpresa = d.EmpRazaoSocial;
        up.GTempo_Ini_Envio = d.tempo_inicial;
        up.sVersaoSistema = VersaoExe();

        const std::string criacao = ecalculatempo(d.Tempo_CriarShow, d.tempo_inicial);
        const double total = d.agora;
        // Processing time is the total minus the creation point, less the send time when a send
        // time text was given. For example, 10 − 2 − 3 gives 5. A negative result is shown as
        // zero.
        double proc = total - d.Tempo_CriarShow;
        if (!trim(d.sTempoEnviarXml).empty()) proc -= d.TempoDeEnvio;
        const std::string processamento = log::formatTime(proc < 0 ? 0 : proc, true);
        const std::string envio = d.sTempoEnviarXml;
        // Measured from the start of the send, which is d.tempo_inicial, up to d.agora.
        const std::string tempoTotal = ecalculatempo(up.GTempo_Ini_Envio, total);
        tempoLog("Tempo Total com assinatura " + tempoTotal + "=");
        tempoLog("Tempo Envio XML: " + envio + "=");
        tempoLog("Tempo Processar: " + processamento + "=");

        up.sPathSISTEMA = d.pastaSuite;
        // Stops only when no suite folder was given. With no database record, only the times are
        // logged.
        if (!up.CriaTabelaVigial()) return;
        if (registro) {
            const db::Row& r = *registro;
            ui.ExibeAguardePadrao("Gravando :" + r.text("CHAVE"));
            // A missing or null field counts as 0.
            auto inteiro = [&](const char* f) -> long long {
                const db::Value* v = r.find(f);
                return v && !v->isNull() ? v->asInt() : 0;
            };
            // DT_AUTO stays blank, and so is stored as null, unless DATA_AUTO holds a date.
            const db::Value* dataAuto = r.find("DATA_AUTO");
            std::string dtAuto;
            if (dataAuto)
                if (auto dt = dataAuto->asDate()) dtAuto = dt->dmy();
            // The document type is always "MDF-e". The issue date is left blank and the send date
            // is today.
            up.VigialEnvio(r.text("CHAVE"), int(inteiro("TIPO_REG")), inteiro("NO_REG"), criacao, processamento, envio,
                           "", tempoTotal, "MDF-e", d.numLanc, d.vgSerie, r.text("LOTE"), r.text("PROTOCOLO"),
                           r.text("RECIBO"), "", hoje(), dtAuto, r.text("HORA_AUTO"), d.sCodEnvio,
                           r.text("MENSAGEM"), r.text("MOTIVO"), "Nordel", VersaoExe(), d.mUsuario, "N");
            tempoLog("Depois de enviar Vigial");
        }
    } catch (const std::exception& e) {
        // The same atypical-situation prefix is used as in Tdm_update::atipica.
        ui.Mensagem("Nordel", kMsgSituacaoAtipica + std::string(e.what()), 1);
    }
}

}  // namespace nordel::usage
