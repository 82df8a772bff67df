#include "net/transfer_error.h"

#include <cerrno>

#include "base/format.h"

namespace kelto {

namespace {

// libcurl reports the socket's error as the system has it: errno values on
// POSIX, WSA codes on Windows.
#ifdef _WIN32
constexpr long kRefused = WSAECONNREFUSED;
constexpr long kReset = WSAECONNRESET;
constexpr long kAborted = WSAECONNABORTED;
constexpr long kTimedOut = WSAETIMEDOUT;
constexpr long kNetUnreachable = WSAENETUNREACH;
constexpr long kHostUnreachable = WSAEHOSTUNREACH;
constexpr long kBrokenPipe = -1;  // no such code: a send to a reset socket gives kReset
#else
constexpr long kRefused = ECONNREFUSED;
constexpr long kReset = ECONNRESET;
constexpr long kAborted = ECONNABORTED;
constexpr long kTimedOut = ETIMEDOUT;
constexpr long kNetUnreachable = ENETUNREACH;
constexpr long kHostUnreachable = EHOSTUNREACH;
constexpr long kBrokenPipe = EPIPE;
#endif

Error connectFailure(long osErrno) {
  if (osErrno == kRefused) return Error("服务器拒绝连接", ErrorKind::CannotConnect);
  if (osErrno == kNetUnreachable || osErrno == kHostUnreachable) {
    return Error("网络不可达，无法连接服务器", ErrorKind::CannotConnect);
  }
  if (osErrno == kTimedOut) return Error("连接服务器超时", ErrorKind::TimedOut);
  return Error("无法连接服务器", ErrorKind::CannotConnect);
}

// A receive or send that failed on an established connection.
Error lostConnection(long osErrno) {
  if (osErrno == kReset || osErrno == kAborted || osErrno == kBrokenPipe) {
    return Error("连接被服务器重置", ErrorKind::ConnectionLost);
  }
  if (osErrno == kTimedOut) return Error("连接超时", ErrorKind::TimedOut);
  return Error("连接中断", ErrorKind::ConnectionLost);
}

}  // namespace

Error TransferFailure(CURLcode code, long osErrno, long proxyStatus) {
  // A proxy that answers CONNECT with an error fails the tunnel; libcurl's
  // code for that has varied between versions, the status has not.
  if (proxyStatus >= 300) {
    std::string meaning = HttpStatusMeaning(static_cast<int>(proxyStatus));
    return Error(Format("代理服务器拒绝连接（HTTP %d%s%s）", static_cast<int64_t>(proxyStatus),
                        meaning.empty() ? "" : " ", meaning),
                 ErrorKind::CannotConnect);
  }
  switch (code) {
    case CURLE_COULDNT_CONNECT:
      return connectFailure(osErrno);
    case CURLE_COULDNT_RESOLVE_HOST:
      return Error("找不到服务器（域名无法解析）", ErrorKind::HostNotFound);
    case CURLE_COULDNT_RESOLVE_PROXY:
      return Error("找不到代理服务器（域名无法解析）", ErrorKind::HostNotFound);
    case CURLE_OPERATION_TIMEDOUT:
      // The only libcurl timeout set is the connect one (TCP and TLS).
      return Error("连接服务器超时", ErrorKind::TimedOut);
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
      return lostConnection(osErrno);
    case CURLE_GOT_NOTHING:
      // libcurl's name for a connection closed or reset before the first
      // byte of an answer; it keeps no socket error for it.
      return Error("服务器未作应答就断开了连接", ErrorKind::ConnectionLost);
    case CURLE_PARTIAL_FILE:
      return Error("服务器提前关闭了连接，数据不完整", ErrorKind::ConnectionLost);
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
      return Error("服务器证书验证失败（证书不受信任、已过期或与域名不符）", ErrorKind::Tls);
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CRL_BADFILE:
      return Error("无法读取 CA 证书文件", ErrorKind::Tls);
    case CURLE_SSL_CONNECT_ERROR:
      return Error("TLS 握手失败", ErrorKind::Tls);
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CLIENTCERT:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_SHUTDOWN_FAILED:
      return Error("TLS 连接失败", ErrorKind::Tls);
    case CURLE_TOO_MANY_REDIRECTS:
      return Error("重定向次数过多", ErrorKind::TooManyRedirects);
    case CURLE_UNSUPPORTED_PROTOCOL:
      // The link's own scheme is checked before sending: this is a redirect
      // elsewhere, or an answer in no HTTP version spoken here.
      return Error("不支持的协议（只支持 HTTP 与 HTTPS）", ErrorKind::BadAnswer);
    case CURLE_URL_MALFORMAT:
      return Error("服务器重定向到了无效的链接", ErrorKind::BadAnswer);
    case CURLE_WEIRD_SERVER_REPLY:
      return Error("服务器应答格式有误", ErrorKind::BadAnswer);
    case CURLE_PROXY:
      return Error("代理服务器出错", ErrorKind::CannotConnect);
    case CURLE_OUT_OF_MEMORY:
      return Error("内存不足");
    default:
      return Error(Format("网络错误（代码 %d）", static_cast<int64_t>(code)));
  }
}

Error AnswerHeadTimeout() { return Error("等待服务器应答超时", ErrorKind::TimedOut); }

Error TlsHandshakeTimeout() { return Error("TLS 握手超时", ErrorKind::TimedOut); }

Error NoAnswerHead() { return Error("服务器未返回应答", ErrorKind::BadAnswer); }

Error ClientClosed() { return Error("网络客户端已关闭"); }

std::string HttpStatusMeaning(int statusCode) {
  switch (statusCode) {
    case 400: return "请求无效";
    case 401: return "需要身份验证";
    case 403: return "拒绝访问";
    case 404: return "文件不存在";
    case 405: return "不允许此请求方法";
    case 407: return "需要代理身份验证";
    case 408: return "请求超时";
    case 410: return "文件已被删除";
    case 416: return "请求的范围无效";
    case 429: return "请求过于频繁";
    case 502: return "网关错误";
    case 503: return "服务暂不可用";
    case 504: return "网关超时";
    default: break;
  }
  if (statusCode >= 500 && statusCode <= 599) return "服务器错误";
  if (statusCode >= 400 && statusCode <= 499) return "请求被拒绝";
  return {};
}

}  // namespace kelto
