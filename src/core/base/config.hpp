#pragma once

#include <array>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/build_config.hpp"
#include "seam/result.hpp"

namespace pelmora {

inline constexpr std::string_view SERVICE_HOST = build::SERVICE_HOST;
inline constexpr std::string_view SERVICE_ORIGIN = build::SERVICE_ORIGIN;

// The private origin under which the shell serves the compiled-in pages to its own windows.
inline constexpr std::string_view LOCAL_SCHEME = "pelmora";
inline constexpr std::string_view LOCAL_HOST = "app";
inline constexpr std::string_view LOCAL_ORIGIN = "pelmora://app";
// The one local document that gets the page bridge: the start page.
inline constexpr std::string_view START_PAGE_PATH = "/index.html";
// The page that tells why an address could not be shown, and its script (policy/load_failure.hpp).
inline constexpr std::string_view ERROR_PAGE_PATH = "/error.html";
inline constexpr std::string_view ERROR_SCRIPT_PATH = "/error.js";

// Placeholders that a local HTML document carries where a fresh nonce belongs.
inline constexpr std::string_view STYLE_NONCE_PLACEHOLDER = "__PEL_STYLE_NONCE__";
inline constexpr std::string_view SCRIPT_NONCE_PLACEHOLDER = "__PEL_SCRIPT_NONCE__";

struct SemVer {
  int major = 0;
  int minor = 0;
  int patch = 0;
  std::string_view pre_release;
  std::string_view build_metadata;

  std::string text() const;
};

struct Asset {
  std::string_view bytes;
  std::string_view mime;
};

// Absolute path on the local origin -> asset.
using AssetTable = std::map<std::string_view, Asset, std::less<>>;

struct CommandGrant {
  std::string_view command;
  std::vector<std::string_view> window_patterns;
  bool from_local_pages = false;
  std::vector<std::string> page_patterns;
};

struct AppConfig {
  std::string_view product_name;
  SemVer version;
  std::string_view bundle_identifier;
  std::string_view package_description;
  std::string_view package_name;
  std::string_view service_host;
  std::string local_csp;
  AssetTable start_page_assets;
  // The page that tells why an address could not be shown (policy/load_failure.hpp).
  AssetTable error_page_assets;
  std::vector<std::string_view> script_hashes;
  std::vector<CommandGrant> command_grant;
  std::array<std::string_view, 5> bundle_icons;
  std::string_view minimum_macos_version;
  std::string_view trusted_certificate_pem;  // build setting; empty in a real build
};

// The one immutable configuration record; safe to read from any thread.
const AppConfig& app_config();

// The permission names behind a command grant entry, e.g. "allow-set-unread".
std::string allow_permission(std::string_view command);
std::string deny_permission(std::string_view command);

// Glob as the grant uses it: case-sensitive, "*" is any run of characters, nothing else special.
bool glob_matches(std::string_view pattern, std::string_view text);

struct Url;

// Whether the address is a document of the local origin (any path).
bool is_local_page(const Url& url);
// Whether the address is the start page, the only local page that the grant's "from local
// pages" lets call: every other local document, the error page above all, takes its content
// from its address, which any page could have written.
bool is_start_page(const Url& url);

// Whether a page at page_url in the window labelled window_label may call command. Pages of the
// local origin are recognised from their address; of them, only the start page may call.
bool command_allowed(const AppConfig& config, std::string_view command,
                     std::string_view window_label, std::string_view page_url);

struct LocalDocument {
  std::string body;
  std::string csp;  // value of the Content-Security-Policy header
};

// Puts fresh nonces in place of the placeholders of a local HTML document and composes the
// matching policy header.
Result<LocalDocument> secure_local_document(const AppConfig& config, std::string_view html);

}  // namespace pelmora
