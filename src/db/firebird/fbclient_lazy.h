/*
 * Redirects each Firebird client call used by the connection code to a symbol that NORDEL_LAZY
 * looks up in libfbclient.so.2, so code written against <ibase.h> compiles unchanged while nothing
 * links to the library.
 */
#pragma once
// The Firebird client opened on the first connection (see
// platform/lazy_library.h): DBF runs never load it. Include after <ibase.h>.
#include <ibase.h>

#include "platform/lazy_library.h"

// Each macro below is function-like, so only a name followed by "(" is rewritten; <ibase.h> is
// read before them, so its own declarations keep their names, and code that needs the function
// itself rather than a call writes NORDEL_FB(name) directly.
#define NORDEL_FB(name) NORDEL_LAZY("libfbclient.so.2", name)
// The arguments pass through unchanged to what NORDEL_FB(name) yields, which therefore has to be
// callable with the signature <ibase.h> declares.
#define fb_interpret(...) NORDEL_FB(fb_interpret)(__VA_ARGS__)
#define fb_shutdown(...) NORDEL_FB(fb_shutdown)(__VA_ARGS__)
#define isc_attach_database(...) NORDEL_FB(isc_attach_database)(__VA_ARGS__)
#define isc_cancel_blob(...) NORDEL_FB(isc_cancel_blob)(__VA_ARGS__)
#define isc_close_blob(...) NORDEL_FB(isc_close_blob)(__VA_ARGS__)
#define isc_commit_transaction(...) NORDEL_FB(isc_commit_transaction)(__VA_ARGS__)
#define isc_create_blob2(...) NORDEL_FB(isc_create_blob2)(__VA_ARGS__)
#define isc_decode_sql_date(...) NORDEL_FB(isc_decode_sql_date)(__VA_ARGS__)
#define isc_decode_sql_time(...) NORDEL_FB(isc_decode_sql_time)(__VA_ARGS__)
#define isc_decode_timestamp(...) NORDEL_FB(isc_decode_timestamp)(__VA_ARGS__)
#define isc_detach_database(...) NORDEL_FB(isc_detach_database)(__VA_ARGS__)
#define isc_drop_database(...) NORDEL_FB(isc_drop_database)(__VA_ARGS__)
#define isc_dsql_allocate_statement(...) NORDEL_FB(isc_dsql_allocate_statement)(__VA_ARGS__)
#define isc_dsql_describe(...) NORDEL_FB(isc_dsql_describe)(__VA_ARGS__)
#define isc_dsql_describe_bind(...) NORDEL_FB(isc_dsql_describe_bind)(__VA_ARGS__)
#define isc_dsql_execute(...) NORDEL_FB(isc_dsql_execute)(__VA_ARGS__)
#define isc_dsql_execute2(...) NORDEL_FB(isc_dsql_execute2)(__VA_ARGS__)
#define isc_dsql_execute_immediate(...) NORDEL_FB(isc_dsql_execute_immediate)(__VA_ARGS__)
#define isc_dsql_fetch(...) NORDEL_FB(isc_dsql_fetch)(__VA_ARGS__)
#define isc_dsql_free_statement(...) NORDEL_FB(isc_dsql_free_statement)(__VA_ARGS__)
#define isc_dsql_prepare(...) NORDEL_FB(isc_dsql_prepare)(__VA_ARGS__)
#define isc_dsql_sql_info(...) NORDEL_FB(isc_dsql_sql_info)(__VA_ARGS__)
#define isc_encode_sql_date(...) NORDEL_FB(isc_encode_sql_date)(__VA_ARGS__)
#define isc_get_segment(...) NORDEL_FB(isc_get_segment)(__VA_ARGS__)
#define isc_open_blob2(...) NORDEL_FB(isc_open_blob2)(__VA_ARGS__)
#define isc_put_segment(...) NORDEL_FB(isc_put_segment)(__VA_ARGS__)
#define isc_rollback_transaction(...) NORDEL_FB(isc_rollback_transaction)(__VA_ARGS__)
#define isc_start_transaction(...) NORDEL_FB(isc_start_transaction)(__VA_ARGS__)
// isc_vax_integer decodes the little-endian integers of info replies and goes through the library
// like every other call.
#define isc_vax_integer(...) NORDEL_FB(isc_vax_integer)(__VA_ARGS__)
