#pragma once
// The preview's e-mail export: the PDF goes to the suite folder's
// pdf/Relatório.pdf, then the e-mail window sends it with the suite's account.
#include <string>

#include "mail/email.h"
#include "ui/ui.h"

namespace nordel::operations {

// Local path of <drive><suite folder>pdf/Relatório.pdf for the company folder
// given as argument 1.
std::string ArquivoPDFEmail(const std::string& argumento1);

// Opens the e-mail window for the PDF: the send button looks the account up,
// shows "Enviando e-mail..." while sending and then the result.
void AbrirEnvioEmail(ui::Ui& ui, const mail::LocaisConta& locais, const std::string& pdf);

}  // namespace nordel::operations
