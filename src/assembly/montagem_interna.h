#pragma once
// Helpers shared by the two assembly units: field reading and the parts of
// the statements that differ between the storage kinds.
#include <string>
#include <string_view>

#include "assembly/consulta_sql_mdfe.h"
#include "db/connection.h"

namespace nordel::assembly::detalhe {

std::string trim(std::string_view s);
std::string upper(std::string s);
std::string semCaracteres(std::string s, std::string_view tirar);

// Trimmed text of a field; "" when the row lacks the field or it is null.
std::string T(const db::Row& r, std::string_view campo);
// Whole number of a field; null or blank is 0; anything else that does not
// convert raises with the conversion's text.
long long N(const db::Row& r, std::string_view campo);
long long paraInteiro(const std::string& texto);
double D(const db::Row& r, std::string_view campo);

// Manifest code as each kind compares it: zero-padded text (DBF), number (Firebird).
db::Value codigoParam(const ContextoMontagem& ctx, const std::string& codigo);
// The postal-code table: by path in the suite folder (DBF), by name (Firebird).
const char* tabelaCEP(const ContextoMontagem& ctx);
// First five characters of a column.
std::string cinco(const ContextoMontagem& ctx, const std::string& coluna);
std::string primeiro(const ContextoMontagem& ctx, const std::string& coluna);
// Registry join: the DBF registries keep the 9-digit code, the documents 6.
std::string juncaoRegistro(const ContextoMontagem& ctx, const std::string& doc, const std::string& reg);
// The own-documents union (suite's invoices, and CT-e unless the company does not issue them).
std::string uniaoDocumentosProprios(ContextoMontagem& ctx);
// Column names of a table; empty when the table cannot be read.
bool tabelaExiste(db::Connection& c, const std::string& tabela);
bool temColuna(db::Connection& c, const std::string& tabela, const std::string& coluna);

}  // namespace nordel::assembly::detalhe
