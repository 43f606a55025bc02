#pragma once
// The authorisers' rules on single-load and TAC road manifests (in force since
// October 2025), judged on the received XML alone.
#include <libxml/tree.h>

#include <string>
#include <utility>

namespace nordel::sefazsim {

// {0, ""} when the manifest passes; otherwise the first broken rule (301-304) and its text.
std::pair<int, std::string> loadPaymentRules(xmlNode* infMDFe);

}  // namespace nordel::sefazsim
