#pragma once
// The certificate picker of the settings dialog (F8): the PKCS#12 files of
// the certificates folder, which stands for the Windows certificate store.
#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "db/connection.h"
#include "setup/engine_setup.h"
#include "ui/ui.h"

namespace nordel::setup {

// Lists the .pfx / .p12 files of `pasta` (sorted by name). Each file is
// opened with the passwords the run already knows: none, then the one
// `senhaConhecida` gives (it may be empty; the copy is wiped after use). A
// file that neither opens is listed by its name, marked as needing its own
// password, which `abrir` of the result takes from the user.
ui::CertificatePickerData ListaDeCertificados(const std::string& pasta, std::function<std::string()> senhaConhecida,
                                              std::chrono::system_clock::time_point agora =
                                                  std::chrono::system_clock::now());

// F8 in the settings dialog: the certificates folder of the run
// (PastaCertificadosSistema), the company's certificate password (DADOSSIS
// CER_SENHA, when a connection is open) as the known one, the picker of `ui`.
// The chosen serial number, or nullopt when cancelled.
std::optional<std::string> SelecionarCertificado(ui::Ui& ui, const DadosExecucao& ctx, db::Connection* conn);

}  // namespace nordel::setup
