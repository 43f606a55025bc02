#pragma once
// The bridge between the run context and the engine set-up: the set-up does
// not know the launch layer, so the operations hand it what it needs.
#include "launch/run_context.h"
#include "setup/engine_setup.h"

namespace nordel::operations {

setup::DadosExecucao DadosDaExecucao(const launch::RunContext& ctx);

}  // namespace nordel::operations
