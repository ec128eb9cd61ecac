/*
 * Makes blocking https GETs with libcurl and checks that addresses are absolute https ones with a
 * host. https_fetch configures an easy handle and passes a Transfer to libcurl, which calls
 * on_write for each piece of the body. Transfer reports the final status and advertised length to
 * the sink once, before the first piece is passed on. A false from either sink callback sets
 * Transfer::aborted and makes on_write return 0, so curl stops and https_fetch reports "aborted".
 * Global libcurl setup runs once, before any URL object or easy handle is made.
 */
#include "https_client.hpp"

#include <curl/curl.h>

#include <memory>

namespace quorvane::updater::detail {
namespace {

void init_curl_once() {
  // A function-local static is initialised exactly once even when threads race, so
  // curl_global_init runs a single time; its result is not checked here.
  static const CURLcode rc = curl_global_init(CURL_GLOBAL_DEFAULT);
  (void)rc;
}

struct EasyDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

// Per-transfer state shared between https_fetch and on_write through CURLOPT_WRITEDATA; it lives
// on https_fetch's stack for as long as curl_easy_perform runs.
struct Transfer {
  CURL* easy = nullptr;
  FetchSink* sink = nullptr;
  bool started = false;
  bool aborted = false;

  // The first call asks curl for the status and length of the response it is on, which after
  // redirects is the final one, and calls on_response; later calls return true without asking the
  // sink again. A length of -1 means curl knows none and becomes an empty optional.
  bool start() {
    if (started) return true;
    started = true;
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    curl_off_t length = -1;
    curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    std::optional<std::uint64_t> content_length;
    if (length >= 0) content_length = static_cast<std::uint64_t>(length);
    return sink->on_response(status, content_length);
  }
};

std::size_t on_write(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  // Short-circuit order: when on_response refuses, on_data is never called and the first piece is
  // dropped.
  if (!t->start() || !t->sink->on_data({reinterpret_cast<const std::uint8_t*>(data), n})) {
    t->aborted = true;
    return 0;  // makes curl stop with CURLE_WRITE_ERROR
  }
  return n;
}

}  // namespace

Expected<Unit, std::string> require_https_url(std::string_view url) {
  init_curl_once();
  std::unique_ptr<CURLU, UrlDeleter> h(curl_url());
  if (!h) return unexpected(std::string("could not be parsed (out of memory)"));
  const std::string text(url);
  if (curl_url_set(h.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) {
    return unexpected("is not a valid address: " + text);
  }
  char* scheme = nullptr;
  char* host = nullptr;
  curl_url_get(h.get(), CURLUPART_SCHEME, &scheme, 0);
  curl_url_get(h.get(), CURLUPART_HOST, &host, 0);
  // An address that parses but has no host, or has an empty one, is refused along with every
  // scheme other than https.
  const bool ok = scheme != nullptr && std::string_view(scheme) == "https" && host != nullptr && *host != '\0';
  curl_free(scheme);
  curl_free(host);
  if (!ok) return unexpected("is not an https address: " + text);
  return Unit{};
}

Expected<Unit, std::string> https_fetch(const std::string& url, const char* accept, const TransportOptions& options,
                                        FetchSink& sink, bool overall_timeout) {
  if (auto ok = require_https_url(url); !ok) return unexpected("the address " + std::move(ok).error());
  init_curl_once();
  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  if (!easy) return unexpected(std::string("could not start a transfer"));
  CURL* h = easy.get();

  std::unique_ptr<curl_slist, SlistDeleter> headers;
  // An Accept header is sent only when the caller names a type; otherwise curl's default request
  // headers apply.
  if (accept != nullptr) headers.reset(curl_slist_append(nullptr, (std::string("Accept: ") + accept).c_str()));

  // Zeroed so that an empty buffer after a failure means curl wrote no message, and
  // curl_easy_strerror is used instead.
  char error_buffer[CURL_ERROR_SIZE] = {};
  Transfer transfer{h, &sink};
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
  // The first request and every redirect target are limited to https, so a redirect to plain http
  // fails the transfer rather than leaving TLS.
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  // TLS 1.2 is the oldest protocol version accepted.
  curl_easy_setopt(h, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, 30L);
  // A stalled server must not hold the caller forever: less than 1 byte/s for a minute ends the transfer.
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, 60L);
  // The 120-second cap on the whole transfer applies only when asked for; the package download
  // passes false, so a large package is bounded only by the stall rule above.
  if (overall_timeout) curl_easy_setopt(h, CURLOPT_TIMEOUT, 120L);
  if (!options.user_agent.empty()) curl_easy_setopt(h, CURLOPT_USERAGENT, options.user_agent.c_str());
  if (headers) curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  curl_blob ca{};
  if (!options.extra_ca_pem.empty()) {
    ca.data = const_cast<char*>(options.extra_ca_pem.data());
    ca.len = options.extra_ca_pem.size();
    // CURL_BLOB_COPY makes curl keep its own copy of the PEM, so the blob struct need not outlive
    // this call.
    ca.flags = CURL_BLOB_COPY;
    curl_easy_setopt(h, CURLOPT_CAINFO_BLOB, &ca);
  }
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_write);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);

  const CURLcode rc = curl_easy_perform(h);
  // Checked before rc, because a sink abort surfaces as CURLE_WRITE_ERROR and would otherwise be
  // reported as a transport error.
  if (transfer.aborted) return unexpected(std::string("aborted"));
  if (rc != CURLE_OK) {
    std::string reason = error_buffer[0] != '\0' ? error_buffer : curl_easy_strerror(rc);
    return unexpected(std::move(reason));
  }
  // A response without a body (204, or an empty package) never reached the write callback.
  if (!transfer.start()) return unexpected(std::string("aborted"));
  return Unit{};
}

}  // namespace quorvane::updater::detail
