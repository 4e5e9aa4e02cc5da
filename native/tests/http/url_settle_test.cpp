// A host the address parser decodes is checked as the connection will name it.
#include <gtest/gtest.h>

#include "http/url.hpp"
#include "vault/vault.hpp"

namespace qpos::http {
namespace {

TEST(UrlHost, ADecodedNumberHostIsCheckedAsTheAddressItBecomes) {
    struct Case {
        const char* url;
        const char* host;
        const char* text;
    };
    for (auto c : {Case{"http:/%34/\xed", "0.0.0.4", "http://0.0.0.4/%ed"},
                   Case{"http://%31%32%37/x", "0.0.0.127", "http://0.0.0.127/x"},
                   Case{"https://%31%32%37%2e0%2e0%2e1:8443/", "127.0.0.1", "https://127.0.0.1:8443/"},
                   Case{"https://shop.example.com/a", "shop.example.com", "https://shop.example.com/a"}}) {
        auto u = parse_url(c.url);
        ASSERT_TRUE(u) << c.url << ": " << u.error();
        EXPECT_EQ(u->host, c.host) << c.url;
        EXPECT_EQ(u->text, c.text) << c.url;
        auto again = parse_url(u->text);
        ASSERT_TRUE(again);
        EXPECT_EQ(again->host, u->host);
    }
    // "127" alone reads as loopback by its first number, but the connection goes to 0.0.0.127.
    EXPECT_FALSE(is_local_host(parse_url("http://%31%32%37/").value().host));
}

}  // namespace
}  // namespace qpos::http
