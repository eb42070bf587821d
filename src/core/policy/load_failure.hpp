#pragma once

// What a window shows when an address cannot be shown: which failures the person is told about,
// in which words, and the application's own page that tells them. The page lives on the local
// origin, so it never runs with the failed site's rights or the service's, and the web-process
// extension gives it no page bridge.

#include <optional>
#include <string>
#include <string_view>

#include "core/base/config.hpp"
#include "core/base/url.hpp"
#include "seam/shell.hpp"

namespace pelmora {

// Placeholders of the error page's document where the texts of its kind go.
inline constexpr std::string_view ERROR_TITLE_PLACEHOLDER = "__PEL_ERROR_TITLE__";
inline constexpr std::string_view ERROR_SENTENCE_PLACEHOLDER = "__PEL_ERROR_SENTENCE__";

enum class ErrorPageKind {
  no_such_address,
  no_connection,
  untrusted_certificate,
  other,
  page_crashed,       // the page's process ended on every load (see page_recovery.hpp)
  form_page_crashed,  // the page's process ended, and a reload would send a form again
};

struct ErrorPageText {
  std::string_view title;
  std::string_view sentence;
};

// The kind of error page a failure calls for; none when it is no failure to the person at the
// window (a load they or the application stopped, one a download took over, one refused).
std::optional<ErrorPageKind> error_page_kind(LoadFailureCause cause);

ErrorPageText error_page_text(ErrorPageKind kind);

// The kind as the error page's address names it, and back; an unknown name is none.
std::string_view error_page_kind_name(ErrorPageKind kind);
std::optional<ErrorPageKind> error_page_kind_from_name(std::string_view name);

// The local address of the error page of that kind for the address that failed, which travels
// in its query (the page shows it as text).
std::string error_page_address(ErrorPageKind kind, std::string_view failed_url);

// Whether the address is the error page (any kind, any failed address).
bool is_error_page(const Url& url);
bool is_error_page(std::string_view url);

// When `shown` is the application's error page, the web address it stands for, to be loaded in
// its place (as its "Reintentar" does); nothing for any other page, or for an address that is
// no web address.
std::optional<std::string> error_page_retry_address(std::string_view shown);

// The error page's document for the query it was asked with: the texts of the kind it names (an
// unknown or missing kind reads as "other") put in place, as text.
std::string error_page_document(std::string_view document, std::optional<std::string_view> query);

// The load-failed hook of every window. The error page follows the page the window shows as a
// new history entry, or replaces it when that is an error page already, so that trying again
// and failing again does not pile up error pages to go back through. Failures after the page
// began to show leave what showed, and failures of the local origin's own pages show nothing,
// so the error page can never be its own failure.
std::optional<PageInstead> decide_load_failure(const LoadFailure& failure);

}  // namespace pelmora
