#pragma once
// Templates carried inside the program, and their files in the report folder.
#include <functional>
#include <string>
#include <vector>

namespace nordel::report {

struct TModeloEmbutido {
    const char* arquivo;   // file name in the report folder
    const char* componente;
    const char* texto;     // template text
    int ano, mes, dia;     // a file dated before 00:00 of this day is rewritten
};

// Retrato, Paisagem, EVENTOS_MDFE, 2porPag, in the order they are written.
const std::vector<TModeloEmbutido>& ModelosEmbutidos();
// Text of an embedded template by file name ("" when unknown).
std::string ModeloEmbutido(const std::string& arquivo);
// Fixed layouts of the alternative renderer (never written to disk).
const char* ModeloAlternativoDAMDFe();
const char* ModeloAlternativoEvento();
// Authorised DAMDFE plus a closing page (component frxAutorizado_Encerrado);
// written to the report folder only for the print that uses it.
const char* ModeloAutorizadoEncerrado();

// Writes the embedded templates into the report folder: a missing file is
// written, a file dated before its day is replaced (then `aviso` gets
// "Arquivo:" + path + " foi recriado" when exibeLog), a newer one is left alone.
// The folder is not created. Throws when a file cannot be written.
void SalvarFast(const std::string& dirReport, bool exibeLog,
                const std::function<void(const std::string&)>& aviso = {});

}  // namespace nordel::report
