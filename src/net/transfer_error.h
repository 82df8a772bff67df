#pragma once

// What a user reads when a transfer fails: a short Chinese text that names
// the cause, chosen from libcurl's result code and, where that code is too
// coarse (a refused connect and an unreachable network share one), from the
// socket's error number. Never from libcurl's English, which changes between
// versions and goes to the log instead, with the method and the link.

#include <curl/curl.h>

#include <string>

#include "base/error.h"

namespace kelto {

// `osErrno`: CURLINFO_OS_ERRNO of the failed transfer (0 when unknown).
// `proxyStatus`: the status a proxy answered the tunnel's CONNECT with
// (CURLINFO_HTTP_CONNECTCODE; 0 when none).
Error TransferFailure(CURLcode code, long osErrno, long proxyStatus = 0);

// Failures the client finds itself rather than libcurl.
Error AnswerHeadTimeout();     // the answer's head did not come in time
Error TlsHandshakeTimeout();   // the TLS handshake did not end in time
Error NoAnswerHead();          // the transfer ended without an answer
Error ClientClosed();          // the client was destroyed under the transfer

// A few words for an HTTP status: "拒绝访问" for 403, "服务器错误" for any
// 5xx without a word of its own; empty for codes below 400.
std::string HttpStatusMeaning(int statusCode);

}  // namespace kelto
