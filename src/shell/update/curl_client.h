#pragma once
// The HTTP client on libcurl: HTTPS only, redirects included; peer and host verified.

#include <memory>

#include "shell/update/http_client.h"

namespace shell {

Result<std::unique_ptr<HttpClient>> make_curl_client(const HttpClientBuilder& builder);

}  // namespace shell
