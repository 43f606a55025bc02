/*
 * Turns insurance responsibility into printed text, a layout version number into TVersaoMDFe, and
 * infMDFe's version into its attribute text.
 */
#include "document/mdfe_model.h"

#include <cmath>
#include <cstdio>

namespace nordel::document {

std::string descricaoRespSeg(TRspSegMDFe v) {
    return v == TRspSegMDFe::rsEmitente ? "EMITENTE" : "TOMADOR SERVICO";
}

bool versaoFromNumero(double numero, TVersaoMDFe& v) {
    if (numero == 1) { v = TVersaoMDFe::ve100; return true; }
    if (numero == 3) { v = TVersaoMDFe::ve300; return true; }
    // Any other number, say 2, still sets ve100 and returns false.
    v = TVersaoMDFe::ve100;
    return false;
}

std::string TinfMDFe::VersaoStr() const {
    double v = versao <= 0 ? 1.0 : versao;
    char buf[64];
    std::snprintf(buf, sizeof buf, "versao=\"%.2f\"", v);
    return buf;
}

}  // namespace nordel::document
