#pragma once
// What the tool commands that work on a company share: the company folder
// argument read as the program reads it, the program's run context for it,
// and its storage opened as the program opens it.
#include <memory>
#include <string>

#include "db/connection.h"
#include "launch/run_context.h"

namespace nordel::tool {

// The company folder of a command line as argument 1 of the program, under
// the installation's drive (setting Drive): "\FIRMA01" (or "/FIRMA01") is
// taken as the program takes it; a plain path (absolute, or relative to the
// current folder) that lies under the drive becomes the part below it. A
// path outside the drive is refused (std::runtime_error naming both).
std::string ArgumentoDaEmpresa(const std::string& pasta);

// The run context of program action `acao` for <pasta> <codigo> <serie>,
// under the installation's drive folder, with the suite's start-up settings.
launch::RunContext ContextoDaEmpresa(const std::string& pasta, const std::string& acao, const std::string& codigo,
                                     const std::string& serie);

// The company's storage (DBF or Firebird); an empty `banco` names the Firebird
// database after the company folder, as the sample suites do. `pastaSistema`
// replaces the suite folder of the run (tables named "\NAME").
std::shared_ptr<db::Connection> AbrirBancoDaEmpresa(const launch::RunContext& ctx, std::string banco,
                                                    const std::string& pastaSistema = {});

}  // namespace nordel::tool
