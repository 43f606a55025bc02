#pragma once
#include "options.h"

namespace nordel::sefazsim {

// Serves until SIGINT or SIGTERM; returns the process exit code.
int runServer(const Options& options);

}  // namespace nordel::sefazsim
