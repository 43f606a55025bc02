#pragma once
#include <string>

namespace nordel::dfe {

// Ordinal values are part of the settings files: keep the order.
enum TSSLLib { libNone, libOpenSSL, libCapicom, libCapicomSoap, libWinCrypt, libCustom };
enum TSSLCryptLib { cryNone, cryOpenSSL, cryCapicom, cryWinCrypt };
enum TSSLHttpLib { httpNone, httpWinINet, httpWinHttp, httpOpenSSL, httpIndy };
enum TSSLXmlSignLib { xsNone, xsXmlSec, xsMsXml, xsMsXmlCapicom, xsLibXml2 };
enum TSSLDgst { dgstMD2, dgstMD4, dgstMD5, dgstRMD160, dgstSHA, dgstSHA1, dgstSHA256, dgstSHA512 };
enum TSSLType { LT_all, LT_SSLv2, LT_SSLv3, LT_TLSv1, LT_TLSv1_1, LT_TLSv1_2, LT_TLSv1_3, LT_SSHv2 };
enum TSSLStoreLocation { slMemory, slLocalMachine, slCurrentUser, slActiveDirectory, slSmartCard };
enum TSSLTipoCertificado { tpcDesconhecido, tpcA1, tpcA3 };
enum TSSLHashOutput { outHexa, outBase64, outBinary };

// Enumeration value names as written in the code ("cryOpenSSL", "dgstSHA256"...).
std::string NomeSSLCryptLib(TSSLCryptLib v);
std::string NomeSSLHttpLib(TSSLHttpLib v);
std::string NomeSSLXmlSignLib(TSSLXmlSignLib v);
std::string NomeSSLDgst(TSSLDgst v);

}  // namespace nordel::dfe
