/*
 * Checks how a failed page load turns into an error page and back into a retry. A cause maps to a
 * page kind or to nothing; the kind and the failed address travel in the query of an address on
 * the local origin; error_page_retry_address later reads the failed address back out of it.
 * decide_load_failure joins these steps, and serve_local picks the texts for the same address by
 * the kind in its query. The tests work on plain values, with no window or shell.
 */
#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>

#include "core/app/startup.hpp"
#include "core/base/config.hpp"
#include "core/base/url.hpp"
#include "core/base/web_assets.hpp"
#include "core/policy/load_failure.hpp"
#include "core/policy/local_pages.hpp"

namespace pelmora {
namespace {

// Built as std::string so that the cases can append paths and queries with +.
const std::string ORIGIN(SERVICE_ORIGIN);
const std::string LOCAL(LOCAL_ORIGIN);

// Kept by hand: the loops below see a new kind only once it is added here, and the expected
// numbers of titles, sentences and names come from this table's size.
constexpr ErrorPageKind ALL_KINDS[] = {
    ErrorPageKind::no_such_address,       ErrorPageKind::no_connection,
    ErrorPageKind::untrusted_certificate, ErrorPageKind::other,
    ErrorPageKind::page_crashed,          ErrorPageKind::form_page_crashed};

// The value of the first pair named name in the address's query.
std::optional<std::string> query_value(const std::string& address, const std::string& name) {
  // An address that does not parse, one without a query and one without the name all give nullopt,
  // so comparing the result with a string fails in each case.
  const auto url = parse_url(address);
  if (!url || !url->query) return std::nullopt;
  // The pairs come back decoded, which is why the address test can compare the value with the
  // failed address as it was before encoding.
  for (const auto& [key, value] : form_pairs(*url->query)) {
    if (key == name) return value;
  }
  return std::nullopt;
}

TEST(LoadFailureTest, OnlyRealFailuresAreToldAndEachInItsOwnWords) {
  struct Case {
    LoadFailureCause cause;
    // nullopt means that the cause gets no error page at all.
    std::optional<ErrorPageKind> kind;
  };
  const Case cases[] = {
      {LoadFailureCause::cancelled, std::nullopt},
      {LoadFailureCause::handled_elsewhere, std::nullopt},
      {LoadFailureCause::refused, std::nullopt},
      {LoadFailureCause::name_not_resolved, ErrorPageKind::no_such_address},
      {LoadFailureCause::no_connection, ErrorPageKind::no_connection},
      {LoadFailureCause::untrusted_certificate, ErrorPageKind::untrusted_certificate},
      {LoadFailureCause::other, ErrorPageKind::other},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_page_kind(c.cause), c.kind) << static_cast<int>(c.cause);
  }

  // Sets drop duplicates, so their sizes count distinct texts. They hold views, so the characters
  // must outlive the loop's local text.
  std::set<std::string_view> titles, sentences, names;
  for (const ErrorPageKind kind : ALL_KINDS) {
    const ErrorPageText text = error_page_text(kind);
    EXPECT_FALSE(text.title.empty());
    EXPECT_TRUE(text.sentence.ends_with(".")) << text.sentence;
    titles.insert(text.title);
    sentences.insert(text.sentence);
    names.insert(error_page_kind_name(kind));
    // The name is what travels in the query, so it has to lead back to the same kind.
    EXPECT_EQ(error_page_kind_from_name(error_page_kind_name(kind)), kind);
  }
  // A page whose process ended is told so in the same title, whether it was given up after
  // several reloads or not reloaded at all because it answered a form; why, the sentence says.
  EXPECT_EQ(error_page_text(ErrorPageKind::form_page_crashed).title,
            error_page_text(ErrorPageKind::page_crashed).title);
  // Six kinds give five titles, since the two crash kinds share one; a further shared title would
  // make it four and fail.
  EXPECT_EQ(titles.size(), std::size(ALL_KINDS) - 1);
  EXPECT_EQ(sentences.size(), std::size(ALL_KINDS));
  EXPECT_EQ(names.size(), std::size(ALL_KINDS));
  // Names match exactly: a capital letter or a trailing space is enough to make one unknown.
  for (const char* unknown : {"", "Address", "address ", "otro"}) {
    EXPECT_EQ(error_page_kind_from_name(unknown), std::nullopt) << unknown;
  }
}

TEST(LoadFailureTest, TheErrorPageAddressCarriesTheFailedAddressWhole) {
  // Each address holds something a careless encoding would damage: "&" and "=" would split the
  // pair, "#" would end the query, and "%41%2" must come back as those five characters, neither
  // decoded to "A%2" nor refused for its unfinished escape. The empty address has to survive as
  // well.
  const std::string failed[] = {
      "https://nonexistent.invalid/",
      ORIGIN + "/admin/conversations?filter=todas&q=a+b#fila-3",
      "https://127.0.0.1:6/ruta?x=%41%2",
      "https://example.org/ñandú?nombre=José Ruiz&otra=1=2",
      "",
  };
  for (const auto& address : failed) {
    for (const ErrorPageKind kind : ALL_KINDS) {
      const std::string page = error_page_address(kind, address);
      EXPECT_TRUE(page.starts_with(LOCAL + std::string(ERROR_PAGE_PATH) + "?")) << page;
      EXPECT_TRUE(is_error_page(page)) << page;
      EXPECT_EQ(query_value(page, "kind"), std::string(error_page_kind_name(kind))) << page;
      EXPECT_EQ(query_value(page, "url"), address) << page;
      // In the finished address a raw "#" would start a fragment and cut the query short, and a
      // raw "+" would be read back as a space.
      EXPECT_EQ(page.find_first_of("#+ "), std::string::npos) << page;
    }
  }
  // Scheme, host and path must all match, while the query plays no part. Text that does not parse
  // is simply not an error page.
  const std::pair<std::string, bool> addresses[] = {
      {LOCAL + "/error.html", true},
      {LOCAL + "/error.html?kind=other&url=x", true},
      {LOCAL + "/index.html", false},
      {LOCAL + "/error.html/", false},
      {std::string(LOCAL_SCHEME) + "://elsewhere/error.html", false},
      {ORIGIN + "/error.html", false},
      {"no es una dirección", false},
  };
  for (const auto& [address, expected] : addresses) {
    EXPECT_EQ(is_error_page(address), expected) << address;
  }
}

TEST(LoadFailureTest, ReloadingTheErrorPageRetriesTheWebAddressItStandsFor) {
  const std::string web[] = {
      ORIGIN + "/admin/conversations?filter=todas&q=a+b#fila-3",
      "https://example.org/ñandú?nombre=José Ruiz&otra=1=2",
      "http://127.0.0.1:6/",
  };
  for (const auto& address : web) {
    for (const ErrorPageKind kind : ALL_KINDS) {
      // The kind has no influence on the retry; the address comes back unchanged, fragment and
      // spaces included.
      EXPECT_EQ(error_page_retry_address(error_page_address(kind, address)), address) << address;
    }
  }
  // Only a web address is loaded again, and only from the application's own error page.
  const std::string never[] = {
      error_page_address(ErrorPageKind::other, "javascript:alert(1)"),
      error_page_address(ErrorPageKind::other, "file:///etc/passwd"),
      error_page_address(ErrorPageKind::other, std::string(LOCAL_ORIGIN) + "/index.html"),
      error_page_address(ErrorPageKind::other, "no es una dirección"),
      error_page_address(ErrorPageKind::other, ""),
      LOCAL + "/error.html",
      LOCAL + "/error.html?kind=other",
      LOCAL + "/index.html?url=" + ORIGIN + "/admin",
      ORIGIN + "/error.html?kind=other&url=" + ORIGIN + "/admin",
      "",
  };
  // The first five are real error pages whose failed address is not a web one, the next two carry
  // no failed address, and the last three are not the error page at all.
  for (const auto& shown : never) {
    EXPECT_EQ(error_page_retry_address(shown), std::nullopt) << shown;
  }
}

TEST(LoadFailureTest, DecidesWhichPageShowsAndWhetherItTakesTheCurrentEntry) {
  const std::string failed = ORIGIN + "/admin/links";
  const std::string shown = ORIGIN + "/admin";
  // What the window shows when a retry of the same address fails again.
  const std::string earlier_error = error_page_address(ErrorPageKind::no_connection, failed);
  const std::string start_page = start_page_url();
  const auto page = [&](ErrorPageKind kind, bool replace) {
    return PageInstead{error_page_address(kind, failed), replace};
  };
  struct Case {
    const char* what;
    // In order: the address that failed, the cause, whether its page had begun to show, and the
    // address the window shows now, empty for a window's first page.
    LoadFailure failure;
    // With replace set, the error page takes the current history entry, so repeated failed retries
    // do not pile up entries. nullopt puts no page in place; the error page's own failure gets
    // that answer, which keeps one error page from leading to another.
    std::optional<PageInstead> answer;
  };
  const Case cases[] = {
      {"no such host, after a page",
       {failed, LoadFailureCause::name_not_resolved, false, shown},
       page(ErrorPageKind::no_such_address, false)},
      {"refused connection, first page of the window",
       {failed, LoadFailureCause::no_connection, false, ""},
       page(ErrorPageKind::no_connection, false)},
      {"certificate",
       {failed, LoadFailureCause::untrusted_certificate, false, shown},
       page(ErrorPageKind::untrusted_certificate, false)},
      {"anything else",
       {failed, LoadFailureCause::other, false, shown},
       page(ErrorPageKind::other, false)},
      {"failing again from the error page replaces it",
       {failed, LoadFailureCause::no_connection, false, earlier_error},
       page(ErrorPageKind::no_connection, true)},
      {"from the start page",
       {failed, LoadFailureCause::no_connection, false, start_page},
       page(ErrorPageKind::no_connection, false)},
      {"cancelled", {failed, LoadFailureCause::cancelled, false, shown}, std::nullopt},
      {"became a download",
       {failed, LoadFailureCause::handled_elsewhere, false, shown},
       std::nullopt},
      {"refused", {failed, LoadFailureCause::refused, false, shown}, std::nullopt},
      {"after the page began to show",
       {failed, LoadFailureCause::no_connection, true, shown},
       std::nullopt},
      {"a page of the local origin",
       {start_page, LoadFailureCause::other, false, ""},
       std::nullopt},
      {"the error page itself",
       {earlier_error, LoadFailureCause::other, false, shown},
       std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(decide_load_failure(c.failure), c.answer) << c.what;
}

TEST(LoadFailureTest, TheLocalOriginServesTheErrorPageWithTheTextsOfItsKind) {
  struct Case {
    std::string query;
    ErrorPageKind kind;
  };
  // The order of the pairs does not matter, the first of two kinds wins, and an unknown or absent
  // kind falls back on other.
  const Case cases[] = {
      {"?kind=address&url=https%3A%2F%2Fx.invalid%2F", ErrorPageKind::no_such_address},
      {"?url=x&kind=certificate", ErrorPageKind::untrusted_certificate},
      {"?kind=crashed&kind=address", ErrorPageKind::page_crashed},
      {"?kind=%3Cb%3E", ErrorPageKind::other},
      {"", ErrorPageKind::other},
  };
  for (const auto& c : cases) {
    const auto served = serve_local(app_config(), LOCAL + "/error.html" + c.query);
    ASSERT_TRUE(served) << c.query;
    EXPECT_EQ(served->mime, "text/html");
    ASSERT_TRUE(served->csp) << c.query;
    EXPECT_NE(served->csp->find("'nonce-"), std::string::npos);
    const ErrorPageText text = error_page_text(c.kind);
    EXPECT_NE(served->body.find("<h1 id=\"title\">" + std::string(text.title) + "</h1>"),
              std::string::npos)
        << c.query;
    EXPECT_NE(served->body.find(std::string(text.sentence)), std::string::npos) << c.query;
    // A placeholder still in the body would mean that a text or the style's nonce was never filled
    // in.
    for (auto placeholder :
         {ERROR_TITLE_PLACEHOLDER, ERROR_SENTENCE_PLACEHOLDER, STYLE_NONCE_PLACEHOLDER}) {
      EXPECT_EQ(served->body.find(placeholder), std::string::npos) << placeholder;
    }
    // The failed address reaches the page only through its query, read by its script as text.
    EXPECT_EQ(served->body.find("x.invalid"), std::string::npos);
  }
  const auto script = serve_local(app_config(), LOCAL + "/error.js");
  ASSERT_TRUE(script);
  EXPECT_EQ(script->mime, "text/javascript");
  // Only the HTML page carries a policy with a nonce; its script is served as it is embedded.
  EXPECT_FALSE(script->csp);
  EXPECT_EQ(script->body, web::ERROR_JS);
  // Paths are compared exactly, capitals and a trailing slash included, and the right path on
  // another host or origin is not served either.
  for (const std::string& elsewhere :
       {LOCAL + "/ERROR.html", LOCAL + "/error.html/",
        std::string(LOCAL_SCHEME) + "://elsewhere/error.html", ORIGIN + "/error.html"}) {
    EXPECT_FALSE(serve_local(app_config(), elsewhere)) << elsewhere;
  }
  EXPECT_EQ(app_config().start_page_assets.size(), 3u) << "the start page's table stays its own";
}

}  // namespace
}  // namespace pelmora
