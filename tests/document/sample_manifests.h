#pragma once
// Fully populated manifests of each modal, shared by the tests and the benchmark.
#include <string>

#include "document/mdfe_model.h"

namespace nordel::document::amostras {

// Completes a 12-digit CNPJ base with its two check digits.
std::string cnpjCompleto(const std::string& base12);
// A valid 44-digit key of another document (model 55, 57 or 58), numbered n.
std::string chaveDocumento(int modelo, int n);

// Every group the modal allows is filled, with dangerous goods, seals,
// insurance, authorised downloaders, predominant product and technical
// responsible. The numeric code is fixed so the key is stable.
TMDFe manifestoCompleto(TModalMDFe modal);
// A road manifest carrying n CT-e in one unloading municipality.
TMDFe manifestoComDocumentos(int n);

}  // namespace nordel::document::amostras
