#include "core/base/config.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>

#include "core/base/url.hpp"
#include "core/base/web_assets.hpp"

namespace pelmora {
namespace {

constexpr std::array<std::string_view, 3> COMMANDS = {"notify_message", "open_conversation",
                                                      "set_unread"};

AppConfig make_config() {
  AppConfig c;
  c.product_name = build::PRODUCT_NAME;
  c.version = SemVer{build::VERSION_MAJOR, build::VERSION_MINOR, build::VERSION_PATCH, {}, {}};
  c.bundle_identifier = build::APP_ID;
  c.package_description = build::PACKAGE_DESCRIPTION;
  c.package_name = build::PACKAGE_NAME;
  c.service_host = SERVICE_HOST;
  c.local_csp =
      "default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'; "
      "script-src 'self'; connect-src " +
      std::string(SERVICE_ORIGIN);
  c.start_page_assets = {
      {START_PAGE_PATH, {web::INDEX_HTML, "text/html"}},
      {"/start.js", {web::START_JS, "text/javascript"}},
      {"/logo.svg", {web::LOGO_SVG, "image/svg+xml"}},
  };
  c.error_page_assets = {
      {ERROR_PAGE_PATH, {web::ERROR_HTML, "text/html"}},
      {ERROR_SCRIPT_PATH, {web::ERROR_JS, "text/javascript"}},
  };
  c.script_hashes = {web::START_JS_CSP_HASH};
  for (std::string_view command : COMMANDS) {
    c.command_grant.push_back(
        {command, {"conv-*", "main"}, true, {std::string(SERVICE_ORIGIN) + "/*"}});
  }
  c.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                    "icons/icon.icns", "icons/icon.ico"};
  c.minimum_macos_version = "10.13";
  c.trusted_certificate_pem = build::TRUST_CERT_PEM;
  return c;
}

std::string permission(std::string_view prefix, std::string_view command) {
  std::string name(prefix);
  for (char c : command) name += c == '_' ? '-' : c;
  return name;
}

bool url_matches_pattern(const Url& url, std::string_view pattern_text) {
  const auto pattern = parse_url(pattern_text);
  if (!pattern) return false;
  const std::string_view path = url.path.empty() ? std::string_view("/") : url.path;
  return url.has_host && url.scheme == pattern->scheme && url.host == pattern->host &&
         url.effective_port() == pattern->effective_port() && glob_matches(pattern->path, path);
}

// A nonce is 128 bits from the system's entropy source, as hex (valid CSP base64-value text).
Result<std::string> fresh_nonce() {
  std::array<unsigned char, 16> bytes{};
  // Without entropy no nonce can be trusted; a guessable one would be worse than no page.
  if (getentropy(bytes.data(), bytes.size()) != 0) return fail("sin fuente de entropía");
  static constexpr char HEX[] = "0123456789abcdef";
  std::string text;
  for (unsigned char b : bytes) {
    text += HEX[b >> 4];
    text += HEX[b & 15];
  }
  return text;
}

// Replaces every occurrence of placeholder with its own fresh nonce; returns the nonces used.
Result<std::vector<std::string>> fill_nonces(std::string& document, std::string_view placeholder) {
  std::vector<std::string> nonces;
  for (std::size_t at = document.find(placeholder); at != std::string::npos;
       at = document.find(placeholder, at)) {
    auto nonce = fresh_nonce();
    if (!nonce) return tl::unexpected(nonce.error());
    nonces.push_back(*std::move(nonce));
    document.replace(at, placeholder.size(), nonces.back());
    at += nonces.back().size();
  }
  return nonces;
}

struct Directive {
  std::string name;
  std::vector<std::string> sources;
};

std::vector<Directive> split_policy(std::string_view policy) {
  std::vector<Directive> directives;
  while (!policy.empty()) {
    const std::size_t end = std::min(policy.find(';'), policy.size());
    std::string_view part = policy.substr(0, end);
    policy.remove_prefix(std::min(end + 1, policy.size()));
    Directive d;
    while (!part.empty()) {
      const std::size_t start = part.find_first_not_of(" \t");
      if (start == std::string_view::npos) break;
      part.remove_prefix(start);
      const std::size_t stop = std::min(part.find_first_of(" \t"), part.size());
      const std::string token(part.substr(0, stop));
      part.remove_prefix(stop);
      if (d.name.empty()) {
        d.name = token;
      } else {
        d.sources.push_back(token);
      }
    }
    if (!d.name.empty()) directives.push_back(std::move(d));
  }
  return directives;
}

void add_sources(std::vector<Directive>& directives, std::string_view name,
                 const std::vector<std::string>& nonces,
                 const std::vector<std::string_view>& hashes) {
  if (nonces.empty() && hashes.empty()) return;
  auto it = std::ranges::find(directives, name, &Directive::name);
  if (it == directives.end()) {
    directives.push_back({std::string(name), {}});
    it = std::prev(directives.end());
  }
  for (const auto& nonce : nonces) it->sources.push_back("'nonce-" + nonce + "'");
  for (auto hash : hashes) it->sources.emplace_back(hash);
}

}  // namespace

bool is_local_page(const Url& url) {
  return url.scheme == LOCAL_SCHEME && url.host == LOCAL_HOST && !url.port && !url.has_userinfo;
}

bool is_start_page(const Url& url) { return is_local_page(url) && url.path == START_PAGE_PATH; }

std::string SemVer::text() const {
  std::string t = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  // Appended piece by piece: g++ 12 at -O3 warns falsely about "-" + std::string (its -Wrestrict).
  if (!pre_release.empty()) t.append("-").append(pre_release);
  if (!build_metadata.empty()) t.append("+").append(build_metadata);
  return t;
}

const AppConfig& app_config() {
  static const AppConfig config = make_config();
  return config;
}

std::string allow_permission(std::string_view command) { return permission("allow-", command); }
std::string deny_permission(std::string_view command) { return permission("deny-", command); }

bool glob_matches(std::string_view pattern, std::string_view text) {
  // Iterative wildcard match with one backtrack point: linear enough for labels and paths.
  std::size_t p = 0, t = 0, star = std::string_view::npos, resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool command_allowed(const AppConfig& config, std::string_view command,
                     std::string_view window_label, std::string_view page_url) {
  const auto grant = std::ranges::find(config.command_grant, command, &CommandGrant::command);
  if (grant == config.command_grant.end()) return false;
  if (std::ranges::none_of(grant->window_patterns,
                           [&](std::string_view p) { return glob_matches(p, window_label); })) {
    return false;
  }
  const auto url = parse_url(page_url);
  if (!url) return false;
  if (is_local_page(*url)) return grant->from_local_pages && is_start_page(*url);
  return std::ranges::any_of(grant->page_patterns,
                             [&](const std::string& p) { return url_matches_pattern(*url, p); });
}

Result<LocalDocument> secure_local_document(const AppConfig& config, std::string_view html) {
  LocalDocument doc{std::string(html), {}};
  const auto style_nonces = fill_nonces(doc.body, STYLE_NONCE_PLACEHOLDER);
  if (!style_nonces) return tl::unexpected(style_nonces.error());
  const auto script_nonces = fill_nonces(doc.body, SCRIPT_NONCE_PLACEHOLDER);
  if (!script_nonces) return tl::unexpected(script_nonces.error());
  auto directives = split_policy(config.local_csp);
  add_sources(directives, "style-src", *style_nonces, {});
  add_sources(directives, "script-src", *script_nonces, config.script_hashes);
  for (const auto& d : directives) {
    if (!doc.csp.empty()) doc.csp += "; ";
    doc.csp += d.name;
    for (const auto& s : d.sources) doc.csp += " " + s;
  }
  return doc;
}

}  // namespace pelmora
