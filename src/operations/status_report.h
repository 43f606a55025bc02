#pragma once
// Action 3: the MDF-e service status, reported in the result window
// (headless: printed).
#include <string>

#include <functional>

#include "webservices/mdfe_webservices.h"
#include "launch/actions.h"
#include "ui/ui.h"

namespace nordel::operations {

// The report lines of a status answer, joined with CR LF.
std::string TextoStatusServico(const dfe::TMDFeStatusServico& st);

// Runs the status service and shows the report. A transport failure
// propagates (ENordelDFeException with the service's text).
void ExibirStatusServico(dfe::TNordelMDFe& mdfe, ui::Ui& ui);

// Registers action 3. `motor` gives the configured engine of the run (null:
// the company could not be loaded and its window was shown; the run ends).
void RegistrarStatusServico(launch::ActionTable& acoes, ui::Ui& ui, std::function<dfe::TNordelMDFe*()> motor);

}  // namespace nordel::operations
