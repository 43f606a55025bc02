#pragma once
#include <functional>
#include <string>
#include <vector>

#include "db/data_sources.h"
#include "db/dbf/dbf_table.h"

namespace nordel::db {

// What the registry routines show or log, supplied by the caller.
struct RegistryHooks {
    std::function<void(const std::string&)> showInfo;  // information box
    std::function<void(const std::string&)> timing;    // timing log line
    // File version "a.b.c.d" of the suite's Tolvia7.exe; empty when missing.
    std::function<std::string()> suiteVersion;
};

// Layout of one of the program's tables in the DBF kind.
struct TableLayout {
    std::string name;  // "SIMDFE"
    std::vector<dbf::FieldDef> fields;
};

// The program's tables, in creation order.
const std::vector<TableLayout>& programTables();

// Creates, in the company folder (a local path), every missing table and the
// SIMDFE.CDX / SIMDFEREG.CDX indexes. Existing files are left untouched.
// False when an index could not be created (at once) or a table could not
// be created (after trying the others): the run must not go on then.
bool CriaTabela(const std::string& companyFolder, const RegistryHooks& hooks = {});

// Creates the index file sIndice.CDX with one tag sIndice on sChave for the
// table sTabela of the company folder. False when the file exists or on error
// (the error is shown through hooks.showInfo).
bool CriaIndices(const std::string& companyFolder, const std::string& sTabela, const std::string& sIndice,
                 const std::string& sChave, const RegistryHooks& hooks = {});

// Appends the registry row of an authorisation (nothing when protocolo is
// empty), in the storage kind of `ds`: the one writer of SIMDFEREG rows.
// Both kinds store the same values: the reason cut to its 80 characters, a
// blank date left empty; a date that is not one raises EDatabaseError.
void GravaSIMDFEREG(DataSources& ds, const std::string& chave, const std::string& recibo, const std::string& protocolo,
                    const std::string& msgRetorno, const std::string& assinaturaXML, const std::string& dataAuto,
                    const std::string& horaAuto, const std::string& codigoMDFe, const std::string& serieMDFe,
                    const std::string& noReg, const RegistryHooks& hooks = {});

// Marks the invoices and transport documents of a manifest with its code.
void AlteraDocumentosFiscais(DataSources& ds, const std::string& codigo, const std::string& serie);

// Version of the suite's main program as the installation records it beside
// the program: the first line of "Tolvia7.versao" in the suite folder
// ("7.4.4.9"); empty when the file is missing.
std::string versaoTolvia7(const std::string& suiteFolder);

// True when version a is lower than b ("7.4.4.9"), part by part, missing parts as 0.
bool versionLower(const std::string& a, const std::string& b);

}  // namespace nordel::db
