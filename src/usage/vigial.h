#pragma once
// Usage reporting: each authorised manifest is queued in the suite folder's
// G_LOGENV.DBF (shared with the suite's other programs) and the suite's
// uploader is started to transmit the queue.
#include <optional>
#include <string>

#include "db/connection.h"
#include "ui/ui.h"

namespace nordel::usage {

inline constexpr const char* kMsgSituacaoAtipica = "Situação Atípica encontrada no Sistema.\r\r\r";

// Number with `Decimal` decimals, left-padded with blanks to at least `Total` characters.
std::string Strc(double Numero, int Total, int Decimal);
// |data2 - data1| (day counts) as "hh:mm:ss:zzz".
std::string ecalculatempo(double data1, double data2);
// A duration (day count) as "hh:mm:ss:zzz".
std::string eFormataTempo(double data1);
// The program version "a.b.c.d".
std::string VersaoExe();

// The data module of the report.
class Tdm_update {
public:
    explicit Tdm_update(ui::Ui& ui) : ui_(ui) {}

    std::string sTarvoCopia;  // installation copy identifier (setting Copia)
    std::string sCNPJ_CPF;
    std::string sNomEmpresa;
    double GTempo_Ini_Envio = 0;
    std::string sPathSISTEMA;  // suite folder (local path)
    std::string sNomexDADOS;
    std::string sNomeArqG_LOGENVIO;
    std::string sVersaoSistema;

    bool CriaTabelaVigial();
    std::string CriaTabelaG_LOGENVIO(const std::string& sNomeDBF);
    bool VigialEnvio(const std::string& sChaveDoc, int iTipoReg, long long iNoReg, const std::string& sTEmpoCriar,
                     const std::string& sTempoPro, const std::string& sTempoEnv, const std::string& sTempoCons,
                     const std::string& sTempoTotal, const std::string& sTipoDoc, const std::string& sDocumento,
                     const std::string& sSerie, const std::string& sLote, const std::string& sProtocolo,
                     const std::string& sRecibo, const std::string& sDtEmis, const std::string& sDtEnvio,
                     const std::string& sDtAuto, const std::string& sHoraEnvio, const std::string& sCodEnvio,
                     const std::string& sMsgEnvio, const std::string& sObs, const std::string& sAppNome,
                     const std::string& sAppVersao, const std::string& sUsuario, const std::string& sStatusEnvio);
    // Starts the uploader (no shell, no wait). False when it is missing or did not start.
    bool EnvioVigialWeb(const std::string& sAtalho, const std::string& sCNPJ_CPF, const std::string& sNoReg,
                        const std::string& sTipoReg, const std::string& sPathinst);

private:
    void atipica(const std::string& erro);
    ui::Ui& ui_;
};

// What EnviaVigial takes from the run.
struct DadosEnvio {
    std::string numLanc, vgSerie, mUsuario, sCodEnvio;
    std::string EmpCNPJ, EmpRazaoSocial;
    std::string pastaSuite;  // vgDirBase as a local path ("" when argument 1 has no "\FIRMA")
    double tempo_inicial = 0, Tempo_CriarShow = 0, TempoDeEnvio = 0, agora = 0;
    std::string sTempoEnviarXml;
};

// The whole report of one authorisation; `registro` is the manifest's
// SIMDFEREG row (none: nothing is queued). Never throws: failures end in a
// message box and the calling operation goes on.
void EnviaVigial(ui::Ui& ui, const DadosEnvio& d, const std::optional<db::Row>& registro,
                 const std::function<void(const std::string&)>& tempoLog);

}  // namespace nordel::usage
