/*
 * Links calling threads to the network thread: a request becomes a transfer, goes to the loop, and
 * the caller waits for its head. The response then reads the body from that same transfer. Client
 * and responses share ownership of the loop, so a response can still close its transfer after the
 * client is gone.
 */
#include "net/http_client.h"

#include <mutex>

#include "net/http_transfer.h"
#include "net/transfer_loop.h"

namespace kelto {

void ApplySession(const RequestSession& session, HttpRequest& request) {
  for (const auto& [name, value] : session.headers) request.headers.Set(name, value);
  // Cookies are appended while headers are replaced, so applying a session twice doubles its
  // cookies.
  request.cookies.insert(request.cookies.end(), session.cookies.begin(), session.cookies.end());
}

Result<HttpRequest> NewHttpRequest(std::string method, std::string url) {
  // Only the verdict is used: the request keeps the url as given, and HttpTransfer::Create checks
  // and escapes it again.
  Result<CheckedTarget> target = CheckRequestTarget(method, url);
  if (!target) return target.error();
  HttpRequest request;
  request.method = std::move(method);
  request.url = std::move(url);
  return request;
}

HttpResponse::HttpResponse(std::shared_ptr<TransferLoop> loop, std::shared_ptr<HttpTransfer> transfer,
                           ResponseHead head)
    : loop_(std::move(loop)), transfer_(std::move(transfer)), head_(std::move(head)) {}

HttpResponse::~HttpResponse() { Close(); }

bool HttpResponse::BodyCutShort() const { return transfer_ && transfer_->BodyCutShort(); }

Result<size_t> HttpResponse::Read(char* buffer, size_t capacity) {
  if (!transfer_) return Error("read on a closed response body");
  return transfer_->Read(buffer, capacity);
}

void HttpResponse::Close() {
  if (!transfer_) return;
  // With 100000 bytes declared and 40000 received, the remaining 60000 fit the 64 KiB drain limit;
  // with 30000 received, the transfer is aborted.
  loop_->Close(transfer_, transfer_->BeginClose(/*allowDrain=*/true));
  transfer_.reset();
}

HttpClient::HttpClient(HttpClientOptions options) : options_(std::move(options)) {
  // Must run before any other libcurl call and before threads use libcurl.
  static std::once_flag globalInit;
  std::call_once(globalInit, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  loop_ = std::make_shared<TransferLoop>();
}

HttpClient::~HttpClient() { loop_->Stop(); }

Result<std::unique_ptr<HttpResponse>> HttpClient::Send(const HttpRequest& request, const CancelToken& token) {
  Result<std::shared_ptr<HttpTransfer>> created = HttpTransfer::Create(request, token, options_, loop_.get());
  if (!created) return created.error();
  std::shared_ptr<HttpTransfer> transfer = std::move(created.value());
  if (token.Done()) return token.Err();
  if (Result<void> submitted = loop_->Submit(transfer); !submitted) return submitted.error();
  Result<ResponseHead> head = transfer->WaitHead();
  if (!head) {
    // A token that ends the wait leaves the transfer running, so it is aborted here; one already
    // finished yields CloseStep::Nothing.
    loop_->Close(transfer, transfer->BeginClose(/*allowDrain=*/false));
    return head.error();
  }
  return std::unique_ptr<HttpResponse>(new HttpResponse(loop_, std::move(transfer), std::move(head.value())));
}

}  // namespace kelto
