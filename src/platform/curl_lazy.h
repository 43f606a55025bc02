/*
 * Routes each libcurl function this program calls to NORDEL_LAZY for libcurl.so.4, so code written
 * against the ordinary curl API needs no link-time libcurl. CURL_DISABLE_TYPECHECK is defined
 * before curl.h so that curl.h adds no type-checking wrappers of its own.
 */
#pragma once
// libcurl opened on the first request (see lazy_library.h). Include this
// instead of <curl/curl.h> and link nothing.
#define CURL_DISABLE_TYPECHECK 1
#include <curl/curl.h>

#include "platform/lazy_library.h"

// Each wrapper passes the bare function name, which must match the symbol libcurl exports.
#define NORDEL_CURL(name) NORDEL_LAZY("libcurl.so.4", name)
// curl.h maps these two to themselves to count their arguments.
#undef curl_easy_setopt
#undef curl_easy_getinfo
// These variadic macros forward the arguments as written, so calls keep curl's usual form. A curl
// function not listed here is still an ordinary link-time reference.
#define curl_global_init(...) NORDEL_CURL(curl_global_init)(__VA_ARGS__)
#define curl_version_info(...) NORDEL_CURL(curl_version_info)(__VA_ARGS__)
#define curl_easy_init(...) NORDEL_CURL(curl_easy_init)(__VA_ARGS__)
// Possible only because the #undef above removes curl.h's own macros of these two names.
#define curl_easy_setopt(...) NORDEL_CURL(curl_easy_setopt)(__VA_ARGS__)
#define curl_easy_getinfo(...) NORDEL_CURL(curl_easy_getinfo)(__VA_ARGS__)
#define curl_easy_perform(...) NORDEL_CURL(curl_easy_perform)(__VA_ARGS__)
#define curl_easy_cleanup(...) NORDEL_CURL(curl_easy_cleanup)(__VA_ARGS__)
#define curl_easy_strerror(...) NORDEL_CURL(curl_easy_strerror)(__VA_ARGS__)
#define curl_slist_append(...) NORDEL_CURL(curl_slist_append)(__VA_ARGS__)
#define curl_slist_free_all(...) NORDEL_CURL(curl_slist_free_all)(__VA_ARGS__)
// Multipart body calls: parts come from curl_mime_addpart on a handle from curl_mime_init, and
// curl_mime_free releases the handle with its parts.
#define curl_mime_init(...) NORDEL_CURL(curl_mime_init)(__VA_ARGS__)
#define curl_mime_free(...) NORDEL_CURL(curl_mime_free)(__VA_ARGS__)
#define curl_mime_addpart(...) NORDEL_CURL(curl_mime_addpart)(__VA_ARGS__)
#define curl_mime_name(...) NORDEL_CURL(curl_mime_name)(__VA_ARGS__)
#define curl_mime_filename(...) NORDEL_CURL(curl_mime_filename)(__VA_ARGS__)
#define curl_mime_type(...) NORDEL_CURL(curl_mime_type)(__VA_ARGS__)
#define curl_mime_encoder(...) NORDEL_CURL(curl_mime_encoder)(__VA_ARGS__)
#define curl_mime_data(...) NORDEL_CURL(curl_mime_data)(__VA_ARGS__)
#define curl_mime_filedata(...) NORDEL_CURL(curl_mime_filedata)(__VA_ARGS__)
#define curl_mime_subparts(...) NORDEL_CURL(curl_mime_subparts)(__VA_ARGS__)
#define curl_mime_headers(...) NORDEL_CURL(curl_mime_headers)(__VA_ARGS__)
