#pragma once
#include <string>
#include <string_view>

namespace nordel::launch {

// A company folder given as a plain path (as the tools take it), split the
// way the program sees it: the drive folder and argument 1.
//   /srv/tarvo/FIRMA01   -> drive "/srv/tarvo", dirFirma "\FIRMA01"
//   /srv/tarvo/x/Firma02 -> drive "/srv/tarvo", dirFirma "\x\Firma02"
// Without a "FIRMA" component, the folder's parent is the drive.
struct CompanyLocation {
    std::string drive;
    std::string dirFirma;
};

CompanyLocation companyFromPlainPath(std::string_view path);

}  // namespace nordel::launch
