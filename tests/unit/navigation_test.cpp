#include <gtest/gtest.h>

#include "app/config.hpp"
#include "app/url.hpp"
#include "policy/navigation.hpp"

namespace pelmora {
namespace {

const std::string HOST(SERVICE_HOST);
const std::string ORIGIN(SERVICE_ORIGIN);

TEST(ConversationAddressTest, RecognisesOnlyTheServicesConversationPages) {
  struct Case {
    std::string url;
    std::optional<std::uint64_t> id;
  };
  const Case cases[] = {
      {ORIGIN + "/admin/conversations/42", 42},
      {ORIGIN + "/admin/conversations/+42", 42},
      {ORIGIN + "/admin/conversations/0042", 42},
      {ORIGIN + "/admin/conversations/42?tab=x#y", 42},
      {"http://" + HOST + "/admin/conversations/42", 42},
      {"https://" + HOST + ":8443/admin/conversations/42", 42},
      {"https://user@" + HOST + "/admin/conversations/42", 42},
      {ORIGIN + "/admin/conversations/18446744073709551615", 18446744073709551615u},
      {ORIGIN + "/admin/conversations/18446744073709551616", std::nullopt},
      {ORIGIN + "/admin/conversations/0", std::nullopt},
      {ORIGIN + "/admin/conversations/000", std::nullopt},
      {ORIGIN + "/admin/conversations/42/", std::nullopt},
      {ORIGIN + "/admin/conversations/42/notas", std::nullopt},
      {ORIGIN + "/admin/conversations/", std::nullopt},
      {ORIGIN + "/admin/conversations/+", std::nullopt},
      {ORIGIN + "/admin/conversations/-42", std::nullopt},
      {ORIGIN + "/admin/conversations/4a", std::nullopt},
      {ORIGIN + "/admin/conversations/%34%32", std::nullopt},
      {ORIGIN + "/admin/conversations", std::nullopt},
      {ORIGIN + "/Admin/conversations/42", std::nullopt},
      {ORIGIN + "//admin/conversations/42", std::nullopt},
      {"https://www." + HOST + "/admin/conversations/42", std::nullopt},
      {"https://" + HOST + ".example/admin/conversations/42", std::nullopt},
      {"https://127.0.0.1/admin/conversations/42", std::nullopt},
      {"mailto:x@" + HOST, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(conversation_id_from_url(c.url), c.id) << c.url;
  }
}

TEST(UrlTest, DecimalIdsAndFormPairs) {
  EXPECT_EQ(parse_decimal_u64("+7"), 7u);
  EXPECT_EQ(parse_decimal_u64("++7"), std::nullopt);
  EXPECT_EQ(parse_decimal_u64(" 7"), std::nullopt);
  EXPECT_EQ(parse_decimal_u64(""), std::nullopt);

  using Pairs = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(form_pairs("a=1&&b&c=x=y&=z&"),
            (Pairs{{"a", "1"}, {"b", ""}, {"c", "x=y"}, {"", "z"}}));
  EXPECT_EQ(form_pairs("conversation=%31%32&n=Ana+Mar%C3%ADa&p=100%&q=%zz"),
            (Pairs{{"conversation", "12"}, {"n", "Ana María"}, {"p", "100%"}, {"q", "%zz"}}));
  EXPECT_TRUE(form_pairs("").empty());
}

}  // namespace
}  // namespace pelmora
