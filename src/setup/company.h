#pragma once
// The issuing company as the suite keeps it (DADOSSIS, one row) with the IBGE
// code of its city from the postal-code table SICEP.
#include <string>

#include "db/company_data.h"
#include "db/connection.h"
#include "ui/ui.h"

namespace nordel::setup {

using db::DadosEmpresa;

// Result window texts of the company load.
inline constexpr const char* kMsgMunicipioNaoCadastrado =
    "Erro ao enviar MDF-e\r\n\r\nCódigo do município do emitente não cadastrado.\r\n\r\n"
    "Favor verificar o cadastro de CEP.";
inline constexpr const char* kMsgErroDadosEmpresa =
    "                    Manifesto Eletrônico de Documentos Fiscais\r\n\r\n Erro ao ler dos dados da empresa!";

// Fills the company fields from the connection's storage kind. A result
// window reports what is missing. Returns false when the run must end (DBF
// kind: the company's city has no SICEP row); the caller then ends it.
// A Firebird company without its row shows the window and goes on.
bool CarregaDadosEmpresa(db::Connection& conn, ui::Ui& ui, DadosEmpresa& emp);

}  // namespace nordel::setup
