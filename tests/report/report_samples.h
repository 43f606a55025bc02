#pragma once
// Sample manifests of each modal for the report tests and the benchmark.
#include <string>

#include "document/mdfe_model.h"

namespace nordel::report::amostras {

// An authorised manifest (protocol 100, QR code text) of the modal with every
// block the DAMDFE prints filled.
document::TMDFe Manifesto(document::TModalMDFe modal);
// Adds two payment groups to a road manifest: one paid at once by PIX with the
// components 04 and 01, one by instalments with an advance and bank data.
void Pagamentos(document::TMDFe& m);
// The manifest's XML as the document writer produces it.
std::string XML(document::TMDFe& m);
// A processed closing event of the manifest.
std::string EventoEncerramentoXML(const document::TMDFe& m, bool homologacao = false);

}  // namespace nordel::report::amostras
