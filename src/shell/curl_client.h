#pragma once
// The HTTP client on libcurl: peer and host verified, HTTP and HTTPS only, redirects followed.

#include <memory>

#include "http_client.h"

namespace shell {

Result<std::unique_ptr<HttpClient>> make_curl_client(const HttpClientBuilder& builder);

}  // namespace shell
