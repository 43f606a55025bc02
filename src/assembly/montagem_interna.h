#pragma once
// Helpers shared by the two assembly units: field reading and the parts of
// the statements that differ between the storage kinds.
#include <string>
#include <string_view>
#include <vector>

#include "assembly/consulta_sql_mdfe.h"
#include "db/connection.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "document/mdfe_model.h"

namespace nordel::assembly::detalhe {

using platform::trim;
std::string semCaracteres(std::string s, std::string_view tirar);

// Trimmed text of a field; "" when the row lacks the field or it is null.
std::string T(const db::Row& r, std::string_view campo);
// Whole number of a field; null or blank is 0; anything else that does not
// convert raises with the conversion's text.
long long N(const db::Row& r, std::string_view campo);
long long paraInteiro(const std::string& texto);
double D(const db::Row& r, std::string_view campo);
// "hh:mm:ss" or "hh:mm"; false when the text is not a time of day.
bool lerHora(const std::string& texto, int& h, int& m, int& s);

// Manifest code as each kind compares it: zero-padded text (DBF), number (Firebird).
db::Value codigoParam(const ContextoMontagem& ctx, const std::string& codigo);
// The postal-code table: by path in the suite folder (DBF), by name (Firebird).
const char* tabelaCEP(const ContextoMontagem& ctx);
// First five characters of a column.
std::string cinco(const ContextoMontagem& ctx, const std::string& coluna);
std::string primeiro(const ContextoMontagem& ctx, const std::string& coluna);
// Registry key of a document: the DBF registries keep the 9-digit code, the documents 6.
std::string registro(const ContextoMontagem& ctx, const std::string& doc);
// The suite's own documents a manifest carries: one branch for its invoices
// and, unless the company does not issue them, one for its CT-e. Each branch
// joins MDFEDOC d to its table s (and registry r) so that every look-up goes
// through an index; the branches are run as one UNION ALL.
struct RamoDocumentos {
    std::string juncoes;  // after "FROM ... MDFEDOC d"
    std::string filtro;   // appended to the WHERE clause
    std::string colunas;  // DESTINATA, chave, contig, CHAVECONT, tipo_doc, codtrans
};
std::vector<RamoDocumentos> documentosProprios(ContextoMontagem& ctx);
// Whether the table can be read.
bool tabelaExiste(db::Connection& c, const std::string& tabela);
// Column names of a table; empty when the table cannot be read.
std::vector<std::string> colunas(db::Connection& c, const std::string& tabela);
bool temColuna(const std::vector<std::string>& colunas, const std::string& coluna);

// Air, waterway and rail groups from their optional tables (outros_modais.cpp).
void preencherOutrosModais(ContextoMontagem& ctx, document::TMDFe& doc, long long modal, const db::Value& cod,
                           const db::Value& ser);

}  // namespace nordel::assembly::detalhe
