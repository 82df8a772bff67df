#include "net/transfer_error.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace kelto {
namespace {

// The failures a loopback test cannot cause cheaply; the others are caused
// for real in http_client_test.cpp.
TEST(TransferErrorTest, CodesTheNetworkGivesRarelyOnLoopback) {
  struct Case {
    CURLcode code;
    long osErrno;
    const char* text;
    ErrorKind kind;
  };
  const Case cases[] = {
      {CURLE_COULDNT_CONNECT, ENETUNREACH, "网络不可达，无法连接服务器", ErrorKind::CannotConnect},
      {CURLE_COULDNT_CONNECT, ETIMEDOUT, "连接服务器超时", ErrorKind::TimedOut},
      {CURLE_OPERATION_TIMEDOUT, 0, "连接服务器超时", ErrorKind::TimedOut},
      {CURLE_RECV_ERROR, ETIMEDOUT, "连接超时", ErrorKind::TimedOut},
      {CURLE_SEND_ERROR, EPIPE, "连接被服务器重置", ErrorKind::ConnectionLost},
      {CURLE_RECV_ERROR, 0, "连接中断", ErrorKind::ConnectionLost},
      {CURLE_GOT_NOTHING, 0, "服务器未作应答就断开了连接", ErrorKind::ConnectionLost},
      {CURLE_COULDNT_RESOLVE_PROXY, 0, "找不到代理服务器（域名无法解析）", ErrorKind::HostNotFound},
      {CURLE_WEIRD_SERVER_REPLY, 0, "服务器应答格式有误", ErrorKind::BadAnswer},
      {CURLE_FUNCTION_NOT_FOUND, 0, "网络错误（代码 41）", ErrorKind::Other},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(curl_easy_strerror(c.code));
    Error e = TransferFailure(c.code, c.osErrno);
    EXPECT_EQ(e.message(), c.text);
    EXPECT_EQ(e.kind(), c.kind);
  }
}

TEST(TransferErrorTest, StatusesHaveTheirMeaning) {
  struct Case {
    int status;
    const char* meaning;
  };
  const Case cases[] = {{403, "拒绝访问"}, {404, "文件不存在"}, {416, "请求的范围无效"}, {503, "服务暂不可用"},
                        {500, "服务器错误"}, {599, "服务器错误"}, {418, "请求被拒绝"}, {302, ""}};
  for (const Case& c : cases) {
    EXPECT_EQ(HttpStatusMeaning(c.status), c.meaning) << c.status;
  }
}

}  // namespace
}  // namespace kelto
