#pragma once
// Payment groups of a road manifest (infANTT/infPag) and the authorisers'
// rules on single-load and TAC manifests, checked before anything is signed.
#include <string>
#include <vector>

#include "assembly/consulta_sql_mdfe.h"
#include "db/connection.h"
#include "document/mdfe_model.h"

namespace nordel::assembly {

// One rule the manifest breaks: SEFAZ's code and text, and where to fill it.
struct RegraViolada {
    int codigo = 0;
    std::string texto;  // as SEFAZ answers it
    std::string onde;   // table and column, or setting
};

inline constexpr const char* kRej301 = "Rejeição: O NCM do produto predominante da carga lotação deve ser informado.";
inline constexpr const char* kRej302 = "Rejeição: As informações de pagamento devem ser informadas para carga lotação.";
inline constexpr const char* kRej303 =
    "Rejeição: Dados bancários e de pagamento devem ser informados para TAC e equiparado a TAC.";
inline constexpr const char* kRej304 = "Rejeição: CIOT deve ser informado para TAC e equiparado a TAC.";

// Road manifest of a service provider (or own load with tpTransp) carrying exactly one document.
bool CargaLotacao(const document::TMDFe& doc);
// An RNTRC of a TAC or TAC-equivalent is given (emitter with tpTransp 2, or an owner with tpProp 0 or 1).
bool TemTAC(const document::TMDFe& doc);

// Rules 301-304 on the assembled manifest; empty when it passes.
std::vector<RegraViolada> VerificarRegrasPagamento(const document::TMDFe& doc);
// The broken rules as one message, like the insurance list of code 189
// ("\r\n" between lines); empty when none.
std::string MensagemRegrasPagamento(const std::vector<RegraViolada>& regras);

// Our own manifest's key carries the emitter's CNPJ, and the schema's Id still
// takes digits only: a message for an alphanumeric CNPJ, empty otherwise.
std::string VerificarCNPJEmitente(const document::TMDFe& doc);

// The pre-send check of the send and of `nordel-tool gerar`: the emitter's
// CNPJ, then rules 301-304. Empty when the manifest may be signed.
std::string VerificarAntesDeAssinar(const document::TMDFe& doc);

// Payment groups of a manifest in MDFEPAG / MDFEPAGC / MDFEPRAZ, in SEQ
// order; empty when the tables are missing or hold nothing for it. A code
// the layout does not know raises, naming table, column and value.
std::vector<document::TinfPagCollectionItem> LerPagamentos(db::Connection& c, const db::Value& cod,
                                                           const db::Value& ser);
// Replaces the manifest's rows in the three tables by `pagamentos` (none: removes them).
void GravarPagamentos(db::Connection& c, const db::Value& cod, const db::Value& ser,
                      const std::vector<document::TinfPagCollectionItem>& pagamentos);

// The company's bank data for derived payments: [PAGAMENTO] CodBanco,
// CodAgencia, CNPJIPEF and PIX of ConfigTarvo.ini (a missing file gives none).
document::TinfBanc BancoDaEmpresa(const std::string& configTarvo);

namespace detalhe {
// Fills infANTT/infPag of a road manifest: the rows of the payment tables or,
// when there are none and a rule asks for them, one group derived from the
// suite's own CT-e with the company's bank data (ctx.bancoPagamento).
void preencherPagamento(ContextoMontagem& ctx, document::TMDFe& doc, const db::Value& cod, const db::Value& ser);
}  // namespace detalhe

}  // namespace nordel::assembly
