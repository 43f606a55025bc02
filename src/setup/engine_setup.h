#pragma once
// Start-up configuration of the MDF-e engine from the run context, the
// company data and the settings, and the two checks that can stop a run:
// the certificate's expiry and the libraries in use.
#include <chrono>
#include <string>

#include "setup/company.h"
#include "db/connection.h"
#include "engine/nordel_mdfe.h"
#include "config/settings.h"
#include "ui/ui.h"

namespace nordel::setup {

// What the engine set-up takes from the run: the program's and the company's
// folders (local paths ending with "/"), the action and two start-up settings.
// The program fills it from its run context.
struct DadosExecucao {
    std::string vgDrive;     // the drive folder ("" = the installation setting)
    std::string vgDirFirma;  // argument 1, unchanged ("\\FIRMA01")
    std::string vgDirBase;   // the suite folder part of argument 1 (empty: none)
    std::string vgDirExe;
    std::string vgDirReport;
    std::string acao;
    std::string caminhoFirma, caminhoXML, caminhoPDF, caminhoEvento, caminhoEnviados, caminhoLog;
    std::string vgbSSLType, vgbCripto;
    config::SettingsFiles arquivos;  // ConfigTarvo.ini and Tolvia.ini of the run
};

// What ConfiguraNordelMDFe leaves for the rest of the run.
struct ResultadoConfiguracao {
    std::string GerarRNTRC;         // SIPARCOD CHAVE 158, OPCAO
    std::string verssaomdfe = "3";
    // DAMDFE choice from MOD_MDFE, for the report module to apply.
    enum class TipoDAMDFE { Nenhum, FastReport, Alternativo } tipoDAMDFE = TipoDAMDFE::Nenhum;
    std::string modeloDAMDFE;        // main template (FastReport)
    std::string modeloEventos;       // event template (FastReport)
    std::string logo;                // first existing logo file, or empty
    std::string pastaPDF;
};

inline constexpr const char* kTituloMDFe = "MDF-e";
inline constexpr const char* kMsgSchemasNaoEncontrados =
    "MDFe configurado para 3.0 Schemas não encontrados!\r\nFavor atualizar os Schemas.";

// A process whose local zone has offset 0 (a server left on UTC) takes the
// emitter's state's zone ("-03:00" for most states), so that dhEmi, the
// events, the printouts and "authorised today" agree with SEFAZ's instants;
// the timing log says so once. Returns the zone adopted, "" when none was.
std::string AdotarFusoDoEstado(const std::string& uf);

// The technical responsible from the installation settings RespTecCNPJ,
// RespTecContato, RespTecEmail, RespTecFone, IdCSRT and CSRT. Without a CNPJ
// the manifests carry no infRespTec. Throws ENordelDFeException naming the
// setting when a value is not acceptable.
dfe::TRespTecConf LerResponsavelTecnico();
// Why these values cannot go into infRespTec ("" when they can).
std::string ProblemaNoResponsavelTecnico(const dfe::TRespTecConf& r, const std::string& idCSRTTexto);

// The message of a schema folder without the 3.00 answer schemas: the
// suite's text, the folder and the setting that names it.
std::string MensagemSchemasAusentes(const std::string& pasta);

// The message of a run without a certificate: the file looked for and the
// settings that choose it, or where to configure one.
std::string MensagemSemCertificado(const dfe::TNordelMDFe& motor);

// Configures the engine, in the order the program relies on. The
// certificate columns are read on `conn`, the connection of the storage kind
// in use. Throws ENordelDFeException for a non-numeric TLS choice or MOD_MDFE,
// and for a schema folder without the 3.00 schemas.
ResultadoConfiguracao ConfiguraNordelMDFe(dfe::TNordelMDFe& motor, const DadosExecucao& ctx,
                                          const DadosEmpresa& emp, db::Connection& conn, ui::Ui& ui);

// The folder of the company certificates (PKCS#12 files, ending with "/"):
// the installation setting PastaCertificados when set, else the suite
// folder's "certificados" (vgDirBase; empty: the drive's root).
std::string PastaCertificadosSistema(const DadosExecucao& ctx);

// Schema folder: the installation setting Schemas when set, else the
// drive's "\Tarvo\schemas\MDFe" when it holds the 3.00 answer schemas, else
// "\Tarvo\MDFe\Schemas".
std::string PastaSchemasInstalacao(const DadosExecucao& ctx);

using Relogio = std::chrono::system_clock::time_point (*)();

// Why the last VerificaVencimentoCertificado refused, one line for the
// run's summary on standard error (absent, unreadable or expired).
const std::string& MotivoRecusaCertificado();

// Checks the certificate before a web-service call. Absent, expired or
// unreadable: the result window, and false (the caller ends the run). Within
// diasAviso days of expiry: an information box, and true.
bool VerificaVencimentoCertificado(dfe::TNordelMDFe& motor, ui::Ui& ui, int diasAviso,
                                   std::chrono::system_clock::time_point agora = std::chrono::system_clock::now());

// The library versions a run uses, and the ones the build was made with.
struct VersoesBibliotecas {
    unsigned long cryptoEmUso = 0, cryptoEsperada = 0;  // OpenSSL major/minor as 0xMMNN0000
    int xmlEmUso = 0, xmlEsperada = 0;                  // libxml2 as 20914
    static VersoesBibliotecas Atuais();
};

// [MDFE] CRIPTOGRAFIA "1" of ConfigTarvo.ini: true without looking.
// Otherwise the crypto and XML libraries in use must be the ones the build
// expects (same OpenSSL major and minor, libxml2 not older); a message box
// lists the ones that are not, and the result is false.
bool checaDLLOpen(const DadosExecucao& ctx, ui::Ui& ui,
                  const VersoesBibliotecas& versoes = VersoesBibliotecas::Atuais());

}  // namespace nordel::setup
