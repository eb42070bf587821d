/*
 * Turns a failed load into the address of a local error page, and later fills that page's document
 * with words for the failure. decide_load_failure puts the kind's name and the failed address into
 * the query; error_page_document reads the kind back from it, and error_page_retry_address the
 * address. Both directions go through the constant KINDS table, so a name written into an address
 * is found again by the same row. The functions keep no state between calls.
 */
#include "core/policy/load_failure.hpp"

#include <array>
#include <utility>

#include "core/base/config.hpp"

namespace pelmora {
namespace {

// The name and texts are views of string literals, so the copies handed out by the lookups stay
// valid for the whole run.
struct KindEntry {
  ErrorPageKind kind;
  std::string_view name;
  ErrorPageText text;
};

// The row for "other" must stay at index 3, where entry falls back to it. Names must differ, since
// the lookup by name takes the first match. The count must equal the number of rows: a spare row
// would have an empty name, which an empty "kind=" would then match.
constexpr std::array<KindEntry, 6> KINDS = {{
    {ErrorPageKind::no_such_address,
     "address",
     {"No se encuentra la dirección",
      "Ningún sitio responde a este nombre. Revisa que la dirección esté bien escrita."}},
    {ErrorPageKind::no_connection,
     "connection",
     {"No se pudo conectar",
      "El sitio no responde o no hay conexión a internet. Revisa tu conexión y vuelve a "
      "intentarlo."}},
    {ErrorPageKind::untrusted_certificate,
     "certificate",
     {"Conexión no segura",
      "El certificado de seguridad del sitio no es de confianza, así que Pelmora no abre la "
      "página para proteger tus datos."}},
    {ErrorPageKind::other,
     "other",
     {"No se pudo abrir la página",
      "Algo falló al cargar esta dirección. Vuelve a intentarlo dentro de un momento."}},
    {ErrorPageKind::page_crashed,
     "crashed",
     {"La página dejó de funcionar",
      "Se cerró de forma inesperada varias veces seguidas, así que Pelmora ha dejado de "
      "recargarla."}},
    {ErrorPageKind::form_page_crashed,
     "crashed-form",
     {"La página dejó de funcionar",
      "Se cerró de forma inesperada. Pelmora no la recarga por sí sola porque volvería a enviar "
      "un formulario que ya se envió."}},
}};

const KindEntry& entry(ErrorPageKind kind) {
  for (const auto& e : KINDS) {
    if (e.kind == kind) return e;
  }
  return KINDS[3];  // other; every kind has its entry
}

// Every byte but the unreserved ones escaped, so the address comes back whole from the query
// whatever it holds ("&", "#", "+", "=" included).
std::string encode_component(std::string_view text) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::string out;
  for (const char ch : text) {
    // Where char is signed, a byte above 127 would be negative and c >> 4 would index before HEX.
    const auto c = static_cast<unsigned char>(ch);
    const bool unreserved = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                            (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '~';
    if (unreserved) {
      out += ch;
    } else {
      out += '%';
      // High half first, then low: "&" is 0x26 and becomes "%26"; "é" in UTF-8 is two bytes and
      // becomes "%C3%A9".
      out += HEX[c >> 4];
      out += HEX[c & 15];
    }
  }
  return out;
}

// Works from the input one character at a time, so the "&" of an entity it has just added is not
// escaped again: "a<b" gives "a&lt;b". Both quotes are escaped too, which lets the result stand
// inside a quoted attribute.
std::string escape_html(std::string_view text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

void replace_all(std::string& text, std::string_view placeholder, std::string_view value) {
  // The search resumes after the inserted value, so a value that contains the placeholder cannot
  // make the loop endless. The placeholder must not be empty, as an empty one is found at every
  // position.
  for (std::size_t at = text.find(placeholder); at != std::string::npos;
       at = text.find(placeholder, at + value.size())) {
    text.replace(at, placeholder.size(), value);
  }
}

}  // namespace

std::optional<ErrorPageKind> error_page_kind(LoadFailureCause cause) {
  switch (cause) {
    case LoadFailureCause::cancelled:
    case LoadFailureCause::handled_elsewhere:
    case LoadFailureCause::refused:
      return std::nullopt;
    case LoadFailureCause::name_not_resolved:
      return ErrorPageKind::no_such_address;
    case LoadFailureCause::no_connection:
      return ErrorPageKind::no_connection;
    case LoadFailureCause::untrusted_certificate:
      return ErrorPageKind::untrusted_certificate;
    case LoadFailureCause::other:
      return ErrorPageKind::other;
  }
  return ErrorPageKind::other;
}

ErrorPageText error_page_text(ErrorPageKind kind) { return entry(kind).text; }

std::string_view error_page_kind_name(ErrorPageKind kind) { return entry(kind).name; }

std::optional<ErrorPageKind> error_page_kind_from_name(std::string_view name) {
  for (const auto& e : KINDS) {
    if (e.name == name) return e.kind;
  }
  return std::nullopt;
}

std::string error_page_address(ErrorPageKind kind, std::string_view failed_url) {
  return std::string(LOCAL_ORIGIN) + std::string(ERROR_PAGE_PATH) +
         "?kind=" + std::string(error_page_kind_name(kind)) +
         "&url=" + encode_component(failed_url);
}

bool is_error_page(const Url& url) { return is_local_page(url) && url.path == ERROR_PAGE_PATH; }

bool is_error_page(std::string_view url) {
  const auto parsed = parse_url(url);
  return parsed && is_error_page(*parsed);
}

std::optional<std::string> error_page_retry_address(std::string_view shown) {
  const auto page = parse_url(shown);
  if (!page || !is_error_page(*page) || !page->query) return std::nullopt;
  for (const auto& [name, value] : form_pairs(*page->query)) {
    // The first "url" pair decides; if it is unusable, later ones are not tried.
    if (name != "url") continue;
    const auto failed = parse_url(value);
    // The query can be written by hand, so the scheme is checked here before the address is handed
    // back for loading.
    if (!failed || (failed->scheme != "https" && failed->scheme != "http")) return std::nullopt;
    return value;
  }
  return std::nullopt;
}

std::string error_page_document(std::string_view document, std::optional<std::string_view> query) {
  std::optional<ErrorPageKind> kind;
  if (query) {
    for (const auto& [name, value] : form_pairs(*query)) {
      if (name == "kind") {
        kind = error_page_kind_from_name(value);
        break;
      }
    }
  }
  // The first "kind" pair decides. The query merely selects a row of KINDS; none of its text is
  // written into the document.
  const ErrorPageText text = error_page_text(kind.value_or(ErrorPageKind::other));
  std::string filled(document);
  replace_all(filled, ERROR_TITLE_PLACEHOLDER, escape_html(text.title));
  replace_all(filled, ERROR_SENTENCE_PLACEHOLDER, escape_html(text.sentence));
  return filled;
}

std::optional<PageInstead> decide_load_failure(const LoadFailure& failure) {
  const auto kind = error_page_kind(failure.cause);
  if (!kind || failure.committed) return std::nullopt;
  const auto failed = parse_url(failure.url);
  // An address that cannot be parsed still gets an error page; one that parses as a local page
  // does not, which stops an error page from following its own failure.
  if (failed && is_local_page(*failed)) return std::nullopt;
  return PageInstead{error_page_address(*kind, failure.url), is_error_page(failure.shown)};
}

}  // namespace pelmora
