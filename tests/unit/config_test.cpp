/*
 * Holds the configuration to its expected values and tests what is decided from it. Tables of
 * command, window label and page address go through command_allowed, and glob_matches is tried on
 * its own. The remaining tests deal with the local origin: serve_local finds a resource by
 * address, and HTML comes with a content security policy naming the nonces put into that same
 * body. secure_local_document is also run on a handmade document with several placeholders.
 */
#include <glib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <set>
#include <string>

#include "core/base/config.hpp"
#include "core/base/web_assets.hpp"
#include "core/policy/local_pages.hpp"

namespace pelmora {
namespace {

// Kept as std::string so that the tables can join them to literals with +.
const std::string ORIGIN(SERVICE_ORIGIN);
const std::string HOST(SERVICE_HOST);

TEST(AppConfigTest, IdentityAndGrantAreAsConfigured) {
  const AppConfig& c = app_config();
  EXPECT_EQ(c.product_name, "Pelmora");
  EXPECT_EQ(c.version.text(), "1.0.0");
  EXPECT_EQ(c.bundle_identifier, "com.pelmora.desktop");
  EXPECT_EQ(c.package_description, "Pelmora \u2014 app de escritorio");
  // This is the base policy. The nonces and the script hash are not part of it; they are added for
  // each document served, as the header test further down shows.
  EXPECT_EQ(c.local_csp,
            "default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'; "
            "script-src 'self'; connect-src " +
                ORIGIN);
  ASSERT_EQ(c.command_grant.size(), 3u);
  for (const auto& grant : c.command_grant) {
    // With a start position of 0, rfind can match only at the beginning, so this is a prefix test.
    EXPECT_EQ(allow_permission(grant.command).rfind("allow-", 0), 0u);
  }
  // Underscores in the command become hyphens in the permission name.
  EXPECT_EQ(allow_permission("open_conversation"), "allow-open-conversation");
  EXPECT_EQ(deny_permission("set_unread"), "deny-set-unread");
}

TEST(GlobTest, MatchesLikeTheGrant) {
  struct Case {
    const char* pattern;
    const char* text;
    bool match;
  };
  // A pattern must cover the whole text, and case counts. The star also stands for nothing, so
  // conv-* takes "conv-" but not "conv", and it runs across slashes. In a*b*c the text has to end
  // in c: aXbYbZc does, aXbYbZ does not.
  const Case cases[] = {
      {"main", "main", true},
      {"main", "Main", false},
      {"main", "main2", false},
      {"main", "mainwindow", false},
      {"conv-*", "conv-", true},
      {"conv-*", "conv-42", true},
      {"conv-*", "conv", false},
      {"conv-*", "Conv-1", false},
      {"/*", "/", true},
      {"/*", "/admin/x", true},
      {"a*b*c", "aXbYbZc", true},
      {"a*b*c", "aXbYbZ", false},
      {"*", "", true},
      {"", "", true},
      {"", "x", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(glob_matches(c.pattern, c.text), c.match) << c.pattern << " vs " << c.text;
  }
}

// Command, window label and page must all fit. Most refused rows break just one of the three, so a
// failure points to the check that gave way.
TEST(CommandAccessTest, GrantDecidesByCommandWindowAndPage) {
  struct Case {
    std::string command;
    std::string label;
    std::string page;
    bool allowed;
  };
  // The query is there on purpose: rows using this address also show that it does not disturb the
  // match on the path.
  const std::string inbox = ORIGIN + "/admin/conversations?filter=todas";
  // Only the parsed address may be compared, never its beginning. What stands before an @ is user
  // information, so user@ in front of the service host is still the service, whereas the service
  // host in front of @evil.example leads to evil.example. A port counts unless it is the scheme's
  // default, 443 for https.
  const Case cases[] = {
      {"open_conversation", "conv-42", inbox, true},
      {"notify_message", "main", ORIGIN + "/admin", true},
      {"set_unread", "main", ORIGIN + "/", true},
      {"set_unread", "main", ORIGIN, true},  // no path at all is the root
      {"set_unread", "conv-", inbox, true},
      {"open_conversation", "main", ORIGIN + ":443/admin#x", true},  // the default port, written
      {"open_conversation", "main", "https://user@" + HOST + "/admin?a=1", true},
      // Window labels that only look like the granted ones.
      {"open_conversation", "mainwindow", inbox, false},
      {"open_conversation", "Main", inbox, false},
      {"open_conversation", "conv", inbox, false},
      {"open_conversation", "", inbox, false},
      // Addresses that only look like the service.
      {"open_conversation", "main", "http://" + HOST + "/admin", false},
      {"open_conversation", "main", "https://" + HOST + ":8443/admin", false},
      {"open_conversation", "main", "https://www." + HOST + "/admin", false},
      {"open_conversation", "main", "https://" + HOST + "evil.example/admin", false},
      {"open_conversation", "main", "https://evil" + HOST + "/admin", false},
      {"open_conversation", "main", "https://" + HOST + ".evil.example/admin", false},
      {"open_conversation", "main", "https://" + HOST + "@evil.example/admin", false},
      {"open_conversation", "main", "https://" + HOST + "./admin", false},  // trailing dot
      {"open_conversation", "main", "wss://" + HOST + "/admin", false},
      {"open_conversation", "main", "https://www.paypal.com/checkout", false},
      {"open_conversation", "main", "about:blank", false},
      {"open_conversation", "main", "", false},
      {"open_conversation", "main", "not a url", false},
      // Upper case is the same host once parsed, as the engine itself reports it.
      {"open_conversation", "main",
       "HTTPS://" +
           [] {
             std::string h(SERVICE_HOST);
             // The upper-case host is derived from the constant, so the row stays right if the
             // host changes. The cast to unsigned char is needed because toupper is undefined for
             // negative values other than EOF.
             for (auto& ch : h)
               ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
             return h;
           }() +
           "/admin",
       true},
      // Commands outside the grant, whatever the page.
      {"Open_conversation", "main", inbox, false},
      {"open_conversation ", "main", inbox, false},
      {"quit", "main", inbox, false},
      {"window_close", "main", std::string(LOCAL_ORIGIN) + "/index.html", false},
      // The start page and the rest of the local origin.
      {"set_unread", "main", std::string(LOCAL_ORIGIN) + "/index.html", true},
      {"notify_message", "conv-7", std::string(LOCAL_ORIGIN) + "/index.html?next=x", true},
      {"set_unread", "main2", std::string(LOCAL_ORIGIN) + "/index.html", false},
      {"set_unread", "main", std::string(LOCAL_SCHEME) + "://other/index.html", false},
      {"set_unread", "main", std::string(LOCAL_ORIGIN) + ":1/index.html", false},
      // Of the local origin, only the start page: the error page shows whatever its address
      // says, and any page can write that address.
      {"set_unread", "main", std::string(LOCAL_ORIGIN) + "/error.html?kind=crashed", false},
      {"open_conversation", "main", std::string(LOCAL_ORIGIN) + "/error.html", false},
      {"notify_message", "conv-7", std::string(LOCAL_ORIGIN) + "/logo.svg", false},
      {"set_unread", "main", std::string(LOCAL_ORIGIN) + "/", false},
      {"set_unread", "main", std::string(LOCAL_ORIGIN) + "/INDEX.html", false},
      {"set_unread", "main", std::string(LOCAL_ORIGIN) + "/index.html/", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(command_allowed(app_config(), c.command, c.label, c.page), c.allowed)
        << c.command << " from " << c.label << " at " << c.page;
  }
}

// What the start page's script hash must be, computed here independently of the build.
std::string sha256_source(std::string_view bytes) {
  GChecksum* sum = g_checksum_new(G_CHECKSUM_SHA256);
  // The length is passed explicitly, since a string_view need not end in a null character.
  g_checksum_update(sum, reinterpret_cast<const guchar*>(bytes.data()),
                    static_cast<gssize>(bytes.size()));
  guint8 digest[32];
  // Goes in as the size of the buffer and comes back as the number of bytes written, so it must be
  // set before the call. Reading the digest also closes the checksum; nothing can be added
  // afterwards.
  gsize len = sizeof digest;
  g_checksum_get_digest(sum, digest, &len);
  g_checksum_free(sum);
  gchar* b64 = g_base64_encode(digest, len);
  // A hash source in a policy is the algorithm, a hyphen and the Base64 digest, with the single
  // quotes as part of it. The text is copied here, before g_free releases GLib's buffer.
  std::string source = "'sha256-" + std::string(b64) + "'";
  g_free(b64);
  return source;
}

std::string nonce_in(const std::string& body, const char* attribute_start) {
  std::smatch m;
  // attribute_start becomes part of the regular expression, so it must not hold special
  // characters. The nonce has to follow it directly, and only the first match is returned. Without
  // one the result is empty, which then fails the caller's length check.
  const std::regex re(std::string(attribute_start) + "nonce=\"([^\"]*)\"");
  return std::regex_search(body, m, re) ? m[1].str() : "";
}

TEST(LocalOriginTest, StartScriptHashMatchesTheServedBytes) {
  auto js = serve_local(app_config(), std::string(LOCAL_ORIGIN) + "/start.js");
  ASSERT_TRUE(js);
  // Hashes the body that serve_local returns, not the START_JS constant, so a change made while
  // serving would show up here.
  EXPECT_EQ(web::START_JS_CSP_HASH, sha256_source(js->body));
  // 32 bytes give 44 Base64 characters; the opening 'sha256- adds 8 and the closing quote 1, which
  // makes 53.
  EXPECT_EQ(web::START_JS_CSP_HASH.size(), 53u);
  ASSERT_EQ(app_config().script_hashes.size(), 1u);
  EXPECT_EQ(app_config().script_hashes[0], web::START_JS_CSP_HASH);
}

TEST(LocalOriginTest, EachDocumentGetsFreshNoncesNamedByItsHeader) {
  const std::string url = std::string(LOCAL_ORIGIN) + "/index.html";
  // The same address is requested twice, so any difference between the answers comes from the
  // serving itself.
  auto first = serve_local(app_config(), url);
  auto second = serve_local(app_config(), url);
  ASSERT_TRUE(first && second);
  ASSERT_TRUE(first->csp && second->csp);
  EXPECT_EQ(first->mime, "text/html");

  const std::string n1 = nonce_in(first->body, "<style ");
  const std::string n2 = nonce_in(second->body, "<style ");
  ASSERT_GE(n1.size(), 22u) << "at least 128 bits";
  EXPECT_NE(n1, n2);
  // A placeholder left in the body would be a nonce that the policy does not name.
  EXPECT_EQ(first->body.find(STYLE_NONCE_PLACEHOLDER), std::string::npos);

  const std::string hash(web::START_JS_CSP_HASH);
  // The whole header is compared: the base policy with the nonce added at the end of style-src and
  // the hash at the end of script-src. Once a nonce is listed, browsers ignore 'unsafe-inline' for
  // style elements, so those without the right nonce are not applied.
  EXPECT_EQ(*first->csp,
            "default-src 'self'; img-src 'self' data:; style-src 'self' "
            "'unsafe-inline' 'nonce-" +
                n1 + "'; script-src 'self' " + hash + "; connect-src " + ORIGIN);
  // Header and body belong together: the second policy names the second document's nonce and must
  // not carry over the first one's.
  EXPECT_NE(second->csp->find("'nonce-" + n2 + "'"), std::string::npos);
  EXPECT_EQ(second->csp->find(n1), std::string::npos);
}

TEST(LocalOriginTest, EveryPlaceholderGetsItsOwnNonce) {
  const std::string doc = std::string("<style nonce=\"") + std::string(STYLE_NONCE_PLACEHOLDER) +
                          "\"></style><style nonce=\"" + std::string(STYLE_NONCE_PLACEHOLDER) +
                          "\"></style><script nonce=\"" + std::string(SCRIPT_NONCE_PLACEHOLDER) +
                          "\"></script>";
  auto secured = secure_local_document(app_config(), doc);
  ASSERT_TRUE(secured);
  const std::regex nonce_attr("nonce=\"([0-9a-f]+)\"");
  // A set drops duplicates, so a size of 3 below proves the nonces distinct. If the two style
  // elements shared one, it would be 2.
  std::set<std::string> nonces;
  for (std::sregex_iterator it(secured->body.begin(), secured->body.end(), nonce_attr), end;
       it != end; ++it) {
    nonces.insert((*it)[1].str());
    EXPECT_NE(secured->csp.find("'nonce-" + (*it)[1].str() + "'"), std::string::npos);
  }
  EXPECT_EQ(nonces.size(), 3u);
  // Script nonces go to script-src, style nonces to style-src.
  const auto script_src = secured->csp.substr(secured->csp.find("script-src"));
  // The header was shown above to hold all three nonces, so a count of one here leaves the other
  // two to another directive.
  EXPECT_EQ(std::ranges::count_if(nonces,
                                  [&](const std::string& n) {
                                    // script_src runs to the end of the header and so still
                                    // includes connect-src. Cutting at the first semicolon leaves
                                    // script-src alone; if there were none, the whole rest would
                                    // be taken.
                                    return script_src.substr(0, script_src.find(';')).find(n) !=
                                           std::string::npos;
                                  }),
            1);
}

TEST(LocalOriginTest, ServesTheTableAndNothingElse) {
  struct Case {
    std::string url;
    const char* mime;  // nullptr: not found
  };
  const std::string local(LOCAL_ORIGIN);
  // Paths are matched as written, apart from the query, which is ignored. The bare root does not
  // stand for index.html, upper case is another name, and ../index.html is not reduced to a served
  // path. The scheme and host must be the local ones too.
  const Case cases[] = {
      {local + "/index.html", "text/html"},
      {local + "/start.js", "text/javascript"},
      {local + "/logo.svg", "image/svg+xml"},
      {local + "/index.html?next=https%3A%2F%2Fx", "text/html"},
      {local + "/", nullptr},
      {local + "/favicon.ico", nullptr},
      {local + "/INDEX.html", nullptr},
      {local + "/../index.html", nullptr},
      {std::string(LOCAL_SCHEME) + "://elsewhere/index.html", nullptr},
      {ORIGIN + "/index.html", nullptr},
  };
  for (const auto& c : cases) {
    auto r = serve_local(app_config(), c.url);
    if (!c.mime) {
      EXPECT_FALSE(r) << c.url;
      continue;
    }
    ASSERT_TRUE(r) << c.url;
    EXPECT_EQ(r->mime, c.mime) << c.url;
    // Only HTML carries a policy; for the script and the image the field must be empty.
    EXPECT_EQ(r->csp.has_value(), std::string_view(c.mime) == "text/html") << c.url;
  }
  auto svg = serve_local(app_config(), local + "/logo.svg");
  ASSERT_TRUE(svg);
  EXPECT_EQ(svg->body, web::LOGO_SVG);
}

TEST(LocalOriginTest, StartPageCarriesTheServiceOrigin) {
  // The origin is already filled in within the script, quotes included, and no marker is left
  // over. The style placeholder in index.html must still be there, because it is replaced anew
  // each time the page is served.
  EXPECT_NE(web::START_JS.find("\"" + ORIGIN + "\""), std::string_view::npos);
  EXPECT_EQ(web::START_JS.find("@PELMORA"), std::string_view::npos);
  EXPECT_NE(web::INDEX_HTML.find(STYLE_NONCE_PLACEHOLDER), std::string_view::npos);
}

}  // namespace
}  // namespace pelmora
