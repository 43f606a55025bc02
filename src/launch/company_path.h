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

// Argument 1 as the suite passes it, from either form a user may type: the
// suite's own ("\FIRMA01", kept as is) or a plain path under the drive
// (/srv/tarvo/FIRMA01 with Drive /srv/tarvo -> "\FIRMA01"). The drive must be
// set first (platform::setDriveFolder). Throws std::runtime_error naming the
// path and the drive for a folder outside it.
std::string companyArgument(const std::string& pasta);

}  // namespace nordel::launch
