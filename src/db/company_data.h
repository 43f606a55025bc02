#pragma once
// The issuing company as the suite keeps it (DADOSSIS, one row), with the
// IBGE code of its city from SICEP. Filled once per run by the set-up.
#include <string>

namespace nordel::db {

struct DadosEmpresa {
    std::string EmpCNPJ;
    std::string EmpAmbienteMDFe;  // "P" production, anything else homologation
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
    std::string FusoHorario;  // DBF kind only
    std::string MOD_MDFE;     // DBF kind only: DAMDFE layout
    std::string EmpCodCidade;
};

}  // namespace nordel::db
