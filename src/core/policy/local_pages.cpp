/*
 * Answers a local address from the two asset tables of the configuration. HTML passes through
 * secure_local_document, which supplies the body and its policy; other assets go out as stored.
 */
#include "core/policy/local_pages.hpp"

#include "core/base/url.hpp"
#include "core/policy/load_failure.hpp"

namespace pelmora {

Result<LocalResponse> serve_local(const AppConfig& config, std::string_view url_text) {
  const auto url = parse_url(url_text);
  if (!url || !is_local_page(*url)) return fail("no encontrado");
  const Asset* asset = nullptr;
  // The start page's table is searched first, so it wins a path present in both.
  for (const AssetTable* table : {&config.start_page_assets, &config.error_page_assets}) {
    if (const auto found = table->find(std::string_view(url->path)); found != table->end()) {
      asset = &found->second;
      break;
    }
  }
  if (!asset) return fail("no encontrado");
  if (asset->mime != "text/html") {
    // The body is a copy, but mime remains a view, so what it points to must outlive the response.
    return LocalResponse{std::string(asset->bytes), asset->mime, std::nullopt};
  }
  // The error page's texts are the core's, chosen by the kind its query names.
  const std::string document = url->path == ERROR_PAGE_PATH
                                   ? error_page_document(asset->bytes, url->query)
                                   : std::string(asset->bytes);
  auto doc = secure_local_document(config, document);
  if (!doc) return tl::unexpected(doc.error());
  return LocalResponse{std::move(doc->body), asset->mime, std::move(doc->csp)};
}

}  // namespace pelmora
