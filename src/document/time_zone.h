#pragma once
// Zone suffix ("-03:00") that every layout 3.00 date-time carries.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "document/mdfe_model.h"

namespace nordel::document {

enum class TTimeZoneModoDeteccao { tzSistema, tzPCN, tzManual };

class TTimeZoneConf {
public:
    TTimeZoneModoDeteccao ModoDeteccao() const { return modo_; }
    const std::string& TimeZoneStr() const { return str_; }
    // Switching to manual with no text stores the system offset; any other mode clears the text.
    void setModoDeteccao(TTimeZoneModoDeteccao modo);
    // Checked in manual mode (ENordelDFeException with the reason); empty stores the system offset.
    void setTimeZoneStr(std::string_view text);
    void assign(const TTimeZoneConf& other) { modo_ = other.modo_; str_ = other.str_; }

private:
    TTimeZoneModoDeteccao modo_ = TTimeZoneModoDeteccao::tzSistema;
    std::string str_;
};

// The process-wide setting used by the writers.
TTimeZoneConf& TimeZoneConf();

// Current UTC offset of the system zone as "-03:00". The source can be replaced
// (minutes east of UTC) so tests do not depend on the machine's zone; an empty
// function restores the system's.
std::string DeslocamentoSistema();
void DefinirFonteDeslocamentoSistema(std::function<int()> minutosLesteUTC);
std::string FormatarDeslocamento(int minutosLesteUTC);

// Suffix for a date-time issued in a state (two letters; "" / "90" / "91" = DF).
std::string SufixoFusoHorario(std::string_view uf, const DateTime& dataHora);

// "yyyy-mm-ddThh:nn:ss" + zone suffix of the state (25 characters); empty for an unset date-time.
std::string DataHoraComFuso(const DateTime& dataHora, std::string_view uf);

// The state's zone as it is since 2019 (no daylight saving): "-03:00" for
// most states; AM, RO, RR, MT and MS "-04:00"; AC "-05:00".
std::string FusoDoEstado(std::string_view uf);

// Offset in minutes east of UTC of a layout date-time text ("…-03:00",
// "…Z"); nothing when the text carries none.
std::optional<int> DeslocamentoDoTexto(std::string_view dataHora);
// The same instant as wall time in another offset.
DateTime MudarFuso(const DateTime& d, int deMinutos, int paraMinutos);

// Brazilian daylight saving as the layout's rule table knows it (states and
// dates up to its end in 2019).
bool HorarioDeVerao(std::string_view uf, const DateTime& dataHora);
DateTime DomingoDePascoa(int ano);

}  // namespace nordel::document
