// The local origin: what the shell answers when the engine asks for an address of the
// application's own scheme. Only the listed assets are ever served, each exactly as compiled in
// (HTML documents with fresh nonces in place of their placeholders, every one of them in the
// policy header). The whole input is the address asked for.

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/config.hpp"
#include "core/base/web_assets.hpp"
#include "core/policy/load_failure.hpp"
#include "core/policy/local_pages.hpp"
#include "fuzz_support.hpp"

namespace {

using namespace pelmora;
using fuzz::require;

struct Listed {
  std::string_view path;
  std::string_view mime;
  std::string_view bytes;
};

// The local origin's assets, named here rather than read from the table under test.
const std::array<Listed, 5>& listed() {
  static const std::array<Listed, 5> assets = {{
      {"/index.html", "text/html", web::INDEX_HTML},
      {"/start.js", "text/javascript", web::START_JS},
      {"/logo.svg", "image/svg+xml", web::LOGO_SVG},
      {"/error.html", "text/html", web::ERROR_HTML},
      {"/error.js", "text/javascript", web::ERROR_JS},
  }};
  return assets;
}

const Listed* reference_asset(std::string_view address) {
  const auto parts = fuzz::address_parts(address);
  if (!parts || parts->scheme != "pelmora" || !parts->has_authority || parts->host != "app" ||
      parts->has_userinfo || !parts->port.empty()) {
    return nullptr;
  }
  const auto& assets = listed();
  const auto it = std::ranges::find(assets, std::string_view(parts->path), &Listed::path);
  return it == assets.end() ? nullptr : &*it;
}

// The kind the error page's query names, read by a reference form decoder: its first "kind"
// pair, "other" when that names no kind or there is none.
std::string error_kind_named(std::string_view address) {
  const auto parts = fuzz::address_parts(address);
  if (!parts || !parts->query) return "other";
  std::string_view query = *parts->query;
  const auto form = [](std::string_view piece) {
    std::string text(piece);
    std::ranges::replace(text, '+', ' ');
    return fuzz::unescape(text);
  };
  while (true) {
    const std::size_t end = query.find('&');
    const std::string_view piece = query.substr(0, end);
    const std::size_t eq = piece.find('=');
    if (!piece.empty() && form(piece.substr(0, eq)) == "kind") {
      const std::string value = eq == std::string_view::npos ? "" : form(piece.substr(eq + 1));
      for (auto name :
           {"address", "connection", "certificate", "other", "crashed", "crashed-form"}) {
        if (value == name) return value;
      }
      return "other";
    }
    if (end == std::string_view::npos) break;
    query.remove_prefix(end + 1);
  }
  return "other";
}

// The policy's sources per directive.
std::map<std::string, std::vector<std::string>> directives(std::string_view csp) {
  std::map<std::string, std::vector<std::string>> out;
  while (!csp.empty()) {
    const std::size_t end = std::min(csp.find(';'), csp.size());
    std::string_view part = csp.substr(0, end);
    csp.remove_prefix(std::min(end + 1, csp.size()));
    std::vector<std::string> tokens;
    while (!part.empty()) {
      const std::size_t start = part.find_first_not_of(' ');
      if (start == std::string_view::npos) break;
      part.remove_prefix(start);
      const std::size_t stop = std::min(part.find(' '), part.size());
      tokens.emplace_back(part.substr(0, stop));
      part.remove_prefix(stop);
    }
    require(!tokens.empty(), "no empty directive", csp);
    require(!out.contains(tokens[0]), "each directive once", tokens[0]);
    out[tokens[0]] = {tokens.begin() + 1, tokens.end()};
  }
  return out;
}

void replace_all(std::string& text, std::string_view what, std::string_view with) {
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size())) {
    text.replace(at, what.size(), with);
  }
}

// The document with each nonce of the directive put back as the placeholder it filled; checks
// that every one is fresh-looking (128 bits as hex) and found in the document.
void restore_nonces(std::string& body, const std::vector<std::string>& sources,
                    std::string_view placeholder) {
  for (const auto& source : sources) {
    if (!source.starts_with("'nonce-")) continue;
    const std::string nonce = source.substr(7, source.size() - 8);
    require(source.ends_with('\'') && nonce.size() == 32 &&
                std::ranges::all_of(nonce, [](char c) { return fuzz::hex(c) >= 0; }),
            "a nonce is 128 bits as hex", source);
    require(body.find(nonce) != std::string::npos, "a nonce of the policy is in the document",
            nonce);
    replace_all(body, nonce, placeholder);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view address = fuzz::as_text(data, size);
  const AppConfig& config = app_config();
  const auto response = serve_local(config, address);
  const Listed* asset = reference_asset(address);
  if (!response) {
    require(asset == nullptr, "every listed asset is served", address);
    require(response.error().message == "no encontrado", "a refusal says \"no encontrado\"",
            response.error().message);
    return 0;
  }
  require(asset != nullptr, "only the listed assets are ever served", address);
  require(response->mime == asset->mime, "each asset with its own type", response->mime);
  if (asset->mime != "text/html") {
    require(response->body == asset->bytes && !response->csp,
            "a script or picture is served as compiled in, with no policy of its own");
    return 0;
  }
  require(response->csp.has_value(), "a document comes with its policy");
  const auto policy = directives(*response->csp);
  require(policy.contains("default-src") &&
              policy.at("default-src") == std::vector<std::string>{"'self'"},
          "everything else from the application itself", *response->csp);
  require(policy.contains("connect-src") &&
              policy.at("connect-src") == std::vector<std::string>{std::string(SERVICE_ORIGIN)},
          "connections to the service alone", *response->csp);

  std::string body = response->body;
  if (policy.contains("style-src")) {
    restore_nonces(body, policy.at("style-src"), STYLE_NONCE_PLACEHOLDER);
  }
  if (policy.contains("script-src")) {
    restore_nonces(body, policy.at("script-src"), SCRIPT_NONCE_PLACEHOLDER);
  }
  std::string expected(asset->bytes);
  if (asset->path == ERROR_PAGE_PATH) {
    const std::string query = "kind=" + error_kind_named(address);
    expected = error_page_document(asset->bytes, std::string_view(query));
    require(expected.find("__PEL_ERROR_") == std::string::npos, "the error texts are in place");
  }
  require(body == expected, "the document as compiled in, with nonces in place", address);
  require(response->body.find("__PEL_") == std::string::npos, "no placeholder left");
  return 0;
}
