#pragma once
#include <optional>
#include <string>

#include "db/connection.h"

namespace nordel::db::firebird {

// The company fields read at start-up, Firebird kind (FusoHorario and
// MOD_MDFE are not read in this kind and stay empty).
struct DadosEmpresa {
    std::string EmpCNPJ;
    std::string EmpAmbienteMDFe;
    std::string EmpInsEstadual;
    std::string EmpRazaoSocial;
    std::string EmpCEP;
    std::string EmpLogradouro;
    std::string EmpNumero;
    std::string EmpCompl;
    std::string EmpBairro;
    std::string EmpCidade;
    std::string EmpUF;
    std::string EmpFone;
    std::string EmpEmail;
    std::string EmpRNTRC;
    std::string EmpTipoMDFe;
    std::string FusoHorario;
    std::string MOD_MDFE;
    std::string EmpCodCidade;
};

// The company row joined to its postal code.
inline constexpr const char* kSqlDadosEmpresa =
    " SELECT *  FROM DADOSSIS EMP  INNER JOIN SICEP CEPEMP ON CEPEMP.COCEP = SUBSTRING(EMP.CEP FROM 1 FOR 5) ";

// Lines of the result window when the company row is missing; the start-up
// then goes on with empty company data.
inline constexpr const char* kErroDadosEmpresaTitulo = "                    Manifesto Eletrônico de Documentos Fiscais";
inline constexpr const char* kErroDadosEmpresa = " Erro ao ler dos dados da empresa!";

// CarregaDadosEmpresa, Firebird kind: the first row of kSqlDadosEmpresa, or
// nothing when the query has no row. Statement errors raise EDatabaseError.
std::optional<DadosEmpresa> CarregaDadosEmpresa(Connection& conn);

}  // namespace nordel::db::firebird
