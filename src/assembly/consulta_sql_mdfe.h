#pragma once
// Reading one manifest of the suite (SIMDFE and the rows it points to) and
// the checks made before anything is built.
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "db/company_data.h"
#include "db/data_sources.h"
#include "document/mdfe_model.h"

namespace nordel::assembly {

// Ends the action without a message of its own: the caller shows `mensagem`.
class EAbortaMontagem : public std::runtime_error {
public:
    EAbortaMontagem() : std::runtime_error("montagem interrompida") {}
};

// The state the assembly shares with the operation that runs it.
struct ContextoMontagem {
    ContextoMontagem(db::DataSources& ds, const db::DadosEmpresa& emp) : ds(ds), emp(emp) {}

    db::DataSources& ds;               // dsConsultaMDFe, dsCarregamento, dsMotorista are filled here
    // One row per document in the manifest query's order, with only what each
    // document adds (its key, vehicle plate and unit type): the manifest's own
    // columns are read once, in dsConsultaMDFe (its first and last rows).
    std::vector<db::Row> documentos;
    const db::DadosEmpresa& emp;
    std::string GerarRNTRC;            // "S": owner group also for the company's own vehicle
    std::string VersaoExe = "1.0.0.0";  // verProc
    // Message boxes that do not stop the assembly.
    std::function<void(const std::string&)> caixaMensagem;
    // Company bank data ([PAGAMENTO] of ConfigTarvo.ini) for a payment derived from the suite's CT-e.
    document::TinfBanc bancoPagamento;

    // Outputs.
    std::string MsgErroSQL;
    std::string mensagem;
    std::string TipoDoc;  // "8" when the manifest carries typed CT-e keys

    bool dbf() const { return ds.kind() == db::StorageKind::Dbf; }
};

// "1" -> "000000001": the manifest code as the suite's DBF tables keep it.
std::string CodigoMDFe9(const std::string& codigo);

// Opens the manifest, loading-place and driver queries; classifies the
// documents; checks the emitter type (DBF kind). With rows, checks the
// vehicle (may throw EAbortaMontagem); without, leaves the reason in mensagem.
void ConsultaSqlMDFe(ContextoMontagem& ctx, const std::string& codigo, const std::string& serie);

// Vehicle data of the current (first) row of the manifest query.
void ValidarVeiculoMDFe(ContextoMontagem& ctx);

// Eight different digits from 0 to 8.
std::string GeraChaveAleatoria();

// The numeric code kept in SIMDFE.CODCHAVE; drawn and stored there when empty,
// so every later run gives the same key.
std::string ChaveAleatoriaDoManifesto(ContextoMontagem& ctx, const std::string& codigo, const std::string& serie);

inline constexpr const char* kMsgTipoEmitente = "Tipo de Emitente diferente do tipo de documento informado no MDF-e!";
inline constexpr const char* kMsgMDFeNaoEncontrado =
    "Erro ao enviar MDF-e\r\rMDF-e não encontrado. Favor verificar se os cadastros estão corretos.";
inline constexpr const char* kMsgCEPCarregamento =
    "Erro ao enviar MDF-e\r\rFavor Verificar os cadastros de CEP do município de carregamento/descarregamento!";
inline constexpr const char* kMsgNenhumMDFe = "\rNenhum MDF-e encontrado.";

}  // namespace nordel::assembly
