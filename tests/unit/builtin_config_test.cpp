#include <gtest/gtest.h>

#include "builtin_config/builtin_config.hpp"

namespace penvasto {
namespace {

TEST(BuiltinConfig, IdentityPolicyAndComponentSettings) {
    auto c = build_builtin_config(EmbeddedAssets::from_build_tables(), {});
    ASSERT_TRUE(c) << c.error();
    EXPECT_EQ(c->product_name, "Penvasto");
    EXPECT_EQ(c->version, "0.1.2");
    EXPECT_EQ(c->identifier, "com.penvasto.desktop");
    EXPECT_EQ(c->content_security_policy,
              "default-src 'self'; style-src 'self' 'unsafe-inline'; font-src 'self'; img-src 'self' data:");
    EXPECT_TRUE(c->page_bridge_global);
    EXPECT_EQ(c->frontend_folder, "../ui");

    EXPECT_EQ(c->plugin_settings["deep-link"], nlohmann::json::parse(R"({"desktop":{"schemes":["penvasto"]}})"));
    const auto& updater = c->plugin_settings["updater"];
    EXPECT_EQ(updater.size(), 2u) << "no endpoint or other switches";
    EXPECT_EQ(updater["windows"], nlohmann::json::parse(R"({"installMode":"passive"})"));
    EXPECT_EQ(updater["pubkey"].get<std::string>().size(), 152u);

    EXPECT_EQ(c->package_info.package_name, "Penvasto");
    EXPECT_EQ(c->package_info.version, *parse_semver("0.1.2"));
    EXPECT_TRUE(c->package_info.version.pre.empty());
    EXPECT_EQ(c->package_info.authors, "");
    EXPECT_EQ(c->package_info.description.size(), 56u);
    EXPECT_EQ(c->package_info.short_name, "penvasto");
}

TEST(SemVer, ParsesAndOrdersVersions) {
    for (const char* bad : {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.2.x", "1.2.3-", "1.2.3-01", "1.2.3+", "1..3", "v1.2.3"})
        EXPECT_FALSE(parse_semver(bad)) << bad;
    const char* ascending[] = {"0.1.2", "0.1.10", "1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta.2",
                               "1.0.0-beta.11", "1.0.0-rc.1", "1.0.0", "2.0.0"};
    for (std::size_t i = 0; i + 1 < std::size(ascending); ++i)
        EXPECT_LT(*parse_semver(ascending[i]), *parse_semver(ascending[i + 1])) << ascending[i];
    EXPECT_EQ(*parse_semver("1.0.0+build.5"), *parse_semver("1.0.0"));
    EXPECT_EQ(parse_semver("1.2.3-rc.1+b7")->to_string(), "1.2.3-rc.1+b7");
}

}  // namespace
}  // namespace penvasto
