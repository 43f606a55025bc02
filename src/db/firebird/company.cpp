/*
 * Reads the first row of the company query and copies its columns, each as text, into
 * DadosEmpresa; a query without rows gives an empty optional.
 */
#include "db/firebird/company.h"

namespace nordel::db::firebird {

std::optional<DadosEmpresa> CarregaDadosEmpresa(Connection& conn) {
    auto row = conn.queryOne(kSqlDadosEmpresa);
    if (!row) return std::nullopt;
    // Reads the named column of that single row as text.
    auto f = [&](const char* name) { return (*row)[name].asText(); };
    DadosEmpresa e;
    e.EmpCNPJ = f("CGC");
    e.EmpAmbienteMDFe = f("CFG_MDFE");
    e.EmpInsEstadual = f("INSEST");
    e.EmpRazaoSocial = f("EMPRESA");
    e.EmpCEP = f("CEP");
    e.EmpLogradouro = f("ENDERECO");
    e.EmpNumero = f("NUMERO");
    e.EmpCompl = f("COMPL");
    e.EmpBairro = f("BAIRRO");
    e.EmpCidade = f("CIDADE");
    e.EmpUF = f("UF");
    e.EmpFone = f("TELEFONE");
    e.EmpEmail = f("EMAIL");
    e.EmpRNTRC = f("RNTRC");
    e.EmpTipoMDFe = f("CFG_MDFETP");
    e.EmpCodCidade = f("COMUNICIPI");
    return e;
}

}  // namespace nordel::db::firebird
