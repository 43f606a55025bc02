#pragma once
// What the tool commands that work on a company share: the program's run
// context for a company folder, and its storage opened as the tool opens it.
#include <memory>
#include <string>

#include "db/connection.h"
#include "launch/run_context.h"

namespace nordel::tool {

// The run context of program action `acao` for <pasta> <codigo> <serie>,
// under the installation's drive folder, with the suite's start-up settings.
launch::RunContext ContextoDaEmpresa(const std::string& pasta, const std::string& acao, const std::string& codigo,
                                     const std::string& serie);

// The company's storage (DBF or Firebird); an empty `banco` names the Firebird
// database after the company folder, as the sample suites do.
std::shared_ptr<db::Connection> AbrirBancoDaEmpresa(const launch::RunContext& ctx, std::string banco);

}  // namespace nordel::tool
