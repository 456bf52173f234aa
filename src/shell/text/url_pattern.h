#pragma once
// The subset of the WHATWG URL Pattern syntax the grant table uses: a pattern string
// "scheme://host[:port]/path" whose components are literal text or "*" wildcards.

#include <optional>
#include <string>
#include <string_view>

#include "shell/text/url.h"

namespace shell {

class UrlPattern {
  public:
    static std::optional<UrlPattern> compile(std::string_view pattern);
    bool matches(const Url& url) const;
    const std::string& text() const { return text_; }

  private:
    std::string text_;
    std::string protocol_, hostname_, port_, pathname_, search_, hash_;
};

}  // namespace shell
