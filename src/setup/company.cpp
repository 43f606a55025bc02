/*
 * Loads the issuing company's row and its city code into DadosEmpresa, choosing the queries by the
 * connection's storage kind. Both paths copy the shared columns through lerColunas and take the
 * city code from SICEP by the first five characters of the postal code. Problems are shown in a
 * result window built by janela. Only a DBF company without a city code makes the load return
 * false.
 */
#include "setup/company.h"
#include "platform/text.h"

namespace nordel::setup {

namespace {

using platform::trim;

// Text of the named column, or an empty string when the row has no such column, so absent columns
// leave empty fields.
std::string campo(const db::Row& r, std::string_view nome) {
    const db::Value* v = r.find(nome);
    return v ? v->asText() : std::string();
}


void lerColunas(const db::Row& r, DadosEmpresa& e, bool dbf) {
    e.EmpCNPJ = campo(r, "CGC");
    e.EmpAmbienteMDFe = campo(r, "CFG_MDFE");
    e.EmpInsEstadual = campo(r, "INSEST");
    e.EmpRazaoSocial = campo(r, "EMPRESA");
    e.EmpCEP = campo(r, "CEP");
    // The DBF table names the address column END, the Firebird one ENDERECO.
    e.EmpLogradouro = campo(r, dbf ? "END" : "ENDERECO");
    e.EmpNumero = campo(r, "NUMERO");
    e.EmpCompl = campo(r, "COMPL");
    e.EmpBairro = campo(r, "BAIRRO");
    e.EmpCidade = campo(r, "CIDADE");
    e.EmpUF = campo(r, "UF");
    e.EmpFone = campo(r, "TELEFONE");
    e.EmpEmail = campo(r, "EMAIL");
    e.EmpRNTRC = campo(r, "RNTRC");
    e.EmpTipoMDFe = campo(r, "CFG_MDFETP");
    // Time zone and DAMDFE model are read only from DBF rows; the Firebird path leaves them as
    // they were.
    if (dbf) {
        e.FusoHorario = campo(r, "FUSO_HOR");
        e.MOD_MDFE = campo(r, "MOD_MDFE");
    }
}

ui::ResultContent janela(const std::string& texto) {
    ui::ResultContent c;
    c.mensagem = texto;
    c.showRetornoWS = false;
    c.showXmlEnviado = false;
    return c;
}

}  // namespace

bool CarregaDadosEmpresa(db::Connection& conn, ui::Ui& ui, DadosEmpresa& emp) {
    if (conn.kind() == db::StorageKind::Firebird) {
        auto row = conn.queryOne(
            " SELECT *  FROM DADOSSIS EMP  INNER JOIN SICEP CEPEMP ON CEPEMP.COCEP = SUBSTRING(EMP.CEP FROM 1 FOR 5) ");
        // The join is inner, so a company whose CEP prefix has no SICEP row also lands here: the
        // window is shown and the run continues with the fields unchanged.
        if (!row) {
            ui.showResult(janela(kMsgErroDadosEmpresa));
            return true;
        }
        lerColunas(*row, emp, false);
        emp.EmpCodCidade = campo(*row, "COMUNICIPI");
        return true;
    }

    // DBF kind: the company row, then its city in the suite's postal codes.
    auto row = conn.queryOne("SELECT * FROM DADOSSIS LIMIT 1");
    if (row) lerColunas(*row, emp, true);
    // Trimmed first, so " 01310-100" gives "01310"; a CEP shorter than five characters is used
    // whole, and a blank one skips the lookup.
    std::string prefixo = trim(emp.EmpCEP).substr(0, 5);
    if (!prefixo.empty()) {
        auto cep = conn.queryOne("SELECT COMUNICIPI FROM \"\\SICEP\" WHERE COCEP = ? LIMIT 1", {prefixo});
        if (cep) emp.EmpCodCidade = trim(campo(*cep, "COMUNICIPI"));
    }
    // An empty code, from no row, no CEP or no SICEP match, ends the run.
    if (emp.EmpCodCidade.empty()) {
        ui.showResult(janela(kMsgMunicipioNaoCadastrado));
        return false;
    }
    return true;
}

}  // namespace nordel::setup
