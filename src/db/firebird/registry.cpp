#include "db/firebird/registry.h"

#include "db/registry_sql.h"
#include "log/timing_log.h"

namespace nordel::db::firebird {
void GravaSIMDFEREG(Connection& conn, const std::string& chave, const std::string& recibo, const std::string& protocolo,
                    const std::string& msgRetorno, const std::string& assinaturaXML, const std::string& dataAuto,
                    const std::string& horaAuto, const std::string& codigoMDFe, const std::string& serieMDFe,
                    const std::string& noReg, log::TimingLog* log) {
    if (log) log->AdicionaTempoLog("Antes GravaSIMDFEREG");
    if (!protocolo.empty())
        InsereSIMDFEREG(conn, chave, recibo, protocolo, msgRetorno, assinaturaXML, dataAuto, horaAuto, codigoMDFe,
                        serieMDFe, noReg);
    if (log) log->AdicionaTempoLog("Fim GravaSIMDFEREG");
}

int AlteraDocumentosFiscais(Connection& conn, const std::string& codigo, const std::string& serie) {
    return MarcaDocumentosFiscais(conn, codigo, serie, numberOrText(codigo));
}

}  // namespace nordel::db::firebird
