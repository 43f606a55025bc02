#pragma once
// Filling one Manifesto of the engine's collection from the manifest query
// that ConsultaSqlMDFe left open.
#include <string>

#include "assembly/consulta_sql_mdfe.h"
#include "engine/nordel_mdfe.h"

namespace nordel::assembly {

// Adds a Manifesto to motor.Manifestos and fills its document. Throws
// EAbortaMontagem (mensagem set) when a municipality code is missing, and
// the conversion error of a field that does not convert. The technical
// responsible comes from motor.Configuracoes.RespTec (none without a CNPJ).
void GerarMDFe(ContextoMontagem& ctx, dfe::TNordelMDFe& motor, const std::string& codigo, const std::string& serie,
               const std::string& chaveAleatoria);

inline constexpr const char* kMsgMunicipioCarregamento = " Código do Município de Carregamento não encontrado! ";
inline constexpr const char* kMsgConverterDados = "Favor converter os dados da empresa";
inline constexpr const char* kMsgSemContratante = "Não possui o campo cd_cont (Contratante), na tabela simdfe ";

}  // namespace nordel::assembly
