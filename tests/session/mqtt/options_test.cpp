#include "grafimo/mqtt/mqtt_options.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "grafimo_test/temp_dir.h"

namespace grafimo::mqtt {
namespace {

TEST(BrokerUrl, AcceptedAndRefused)
{
    struct Good {
        const char* url;
        bool tls;
        const char* host;
        int port;
        const char* user;
    };
    const Good good[] = {
        {"mqtt://broker", false, "broker", 1883, ""},
        {"mqtts://broker", true, "broker", 8883, ""},
        {"mqtt://broker:1884", false, "broker", 1884, ""},
        {"mqtt://bob@10.0.0.2:65535/", false, "10.0.0.2", 65535, "bob"},
        {"mqtts://me@[::1]:8884", true, "::1", 8884, "me"},
        {"mqtt://[fe80::1]", false, "fe80::1", 1883, ""},
        {"mqtt://a@b@host", false, "host", 1883, "a@b"},
    };
    for (const Good& g : good) {
        std::string error;
        const auto u = parseBrokerUrl(g.url, &error);
        ASSERT_TRUE(u) << g.url << ": " << error;
        EXPECT_EQ(u->tls, g.tls) << g.url;
        EXPECT_EQ(u->host, g.host) << g.url;
        EXPECT_EQ(u->port, g.port) << g.url;
        EXPECT_EQ(u->user, g.user) << g.url;
    }
    struct Bad {
        const char* url;
        const char* says;
    };
    const Bad bad[] = {
        {"broker:1883", "expected mqtt://"},
        {"http://broker", "expected mqtt://"},
        {"mqtt://", "no host name"},
        {"mqtt://:1883", "no host name"},
        {"mqtt://broker:", "empty port"},
        {"mqtt://broker:0", "1 to 65535"},
        {"mqtt://broker:65536", "1 to 65535"},
        {"mqtt://broker:18x3", "1 to 65535"},
        {"mqtt://bob:secret@broker", "no password in the URL"},
        {"mqtt://@broker", "empty user name"},
        {"mqtt://broker/topic", "no path"},
        {"mqtt://[::1", "unclosed"},
        {"mqtt://[::1]x", "after ]"},
        {"mqtt://bro ker", "character"},
    };
    for (const Bad& b : bad) {
        std::string error;
        EXPECT_FALSE(parseBrokerUrl(b.url, &error)) << b.url;
        EXPECT_NE(error.find(b.says), std::string::npos) << b.url << ": " << error;
        if (std::string_view(b.url).find("secret") != std::string_view::npos)
            EXPECT_EQ(error.find("secret"), std::string::npos) << "a password is never repeated: " << error;
        else
            EXPECT_NE(error.find(b.url), std::string::npos) << "the message names what was given: " << error;
    }
}

TEST(TopicPrefix, LevelsAndWildcards)
{
    const std::pair<const char*, bool> cases[] = {
        {"grafimo485/board", true}, {"a", true},   {"home/boiler room/ü", true},
        {"", false},               {"a/+/b", false}, {"a/#", false}, {"a+b", false},
        {"/a", false},             {"a/", false},   {"a//b", false}, {"/", false},
    };
    for (const auto& [prefix, ok] : cases) {
        std::string error;
        EXPECT_EQ(validTopicPrefix(prefix, &error), ok) << prefix;
        EXPECT_EQ(error.empty(), ok) << prefix << ": " << error;
    }
}

class ResolveTest : public ::testing::Test {
protected:
    MqttResolved resolve(const std::vector<std::pair<std::string, std::string>>& options)
    {
        MqttArgs args;
        for (const auto& [name, value] : options)
            EXPECT_TRUE(takeMqttOption(args, name, value)) << name;
        MqttEnvironment env;
        env.hostName = "board";
        env.getenv = [this](const char* name) -> std::optional<std::string> {
            if (const auto it = vars_.find(name); it != vars_.end())
                return it->second;
            return std::nullopt;
        };
        return resolveMqttArgs(args, env);
    }
    std::string file(const std::string& name, const std::string& text, std::filesystem::perms perms)
    {
        const auto p = dir_ / name;
        std::ofstream(p) << text;
        std::filesystem::permissions(p, perms);
        return p.string();
    }

    test::TempDir dir_{"grafimo-mqtt-options"};
    std::map<std::string, std::string> vars_;
};

TEST_F(ResolveTest, SettingsFromOptionsAndEnvironment)
{
    using P = std::filesystem::perms;
    // Nothing asked for: no settings, no error.
    auto r = resolve({});
    EXPECT_FALSE(r.settings);
    EXPECT_TRUE(r.error.empty());

    // The default prefix names the host; the password comes from the environment.
    vars_[kPasswordVariable] = "from-env";
    r = resolve({{"--mqtt", "mqtt://bob@broker"}});
    ASSERT_TRUE(r.settings) << r.error;
    EXPECT_EQ(r.settings->prefix, "grafimo485/board");
    EXPECT_EQ(r.settings->password, "from-env");
    EXPECT_FALSE(r.settings->homeAssistant);
    EXPECT_EQ(r.settings->describe(), "mqtt://bob@broker:1883");

    // The file wins over the environment; its line end is not part of the password; a
    // file only its owner can read gives no warning.
    const std::string secret = file("secret", "s3cret\n", P::owner_read | P::owner_write);
    r = resolve({{"--mqtt", "mqtts://bob@broker"}, {"--mqtt-password-file", secret}, {"--mqtt-topic", "plant/line1"},
                 {"--mqtt-ha", ""}});
    ASSERT_TRUE(r.settings) << r.error;
    EXPECT_EQ(r.settings->password, "s3cret");
    EXPECT_EQ(r.settings->prefix, "plant/line1");
    EXPECT_TRUE(r.settings->homeAssistant);
    EXPECT_TRUE(r.settings->tls);
    EXPECT_TRUE(r.warnings.empty());

    // Readable by others: works, with a warning that names the file.
    const std::string open = file("open", "pw", P::owner_read | P::group_read | P::others_read);
    r = resolve({{"--mqtt", "mqtt://bob@broker"}, {"--mqtt-password-file", open}});
    ASSERT_TRUE(r.settings);
    ASSERT_EQ(r.warnings.size(), 1u);
    EXPECT_NE(r.warnings[0].find(open), std::string::npos);
}

TEST_F(ResolveTest, BadInputIsRefusedWithAReason)
{
    using P = std::filesystem::perms;
    const std::string ca = file("ca.crt", "-----BEGIN CERTIFICATE-----\n", P::owner_read);
    const std::string unreadable = file("locked", "pw", P::none);
    struct Case {
        std::vector<std::pair<std::string, std::string>> options;
        const char* says;
    };
    std::vector<Case> cases = {
        {{{"--mqtt", "broker"}}, "expected mqtt://"},
        {{{"--mqtt", "mqtt://broker"}, {"--mqtt-topic", "a/#"}}, "wildcards"},
        {{{"--mqtt", "mqtt://broker"}, {"--mqtt-topic", ""}}, "empty"},
        {{{"--mqtt", "mqtt://broker"}, {"--mqtt-topic", "a//b"}}, "empty topic level"},
        {{{"--mqtt", "mqtt://bob@broker"}, {"--mqtt-password-file", (dir_ / "missing").string()}}, "No such file"},
        {{{"--mqtt", "mqtt://bob@broker"}, {"--mqtt-password-file", dir_.path().string()}}, "not a regular file"},
        {{{"--mqtt", "mqtts://broker"}, {"--mqtt-ca", (dir_ / "none.crt").string()}}, "cannot be read"},
        {{{"--mqtt", "mqtt://broker"}, {"--mqtt-ca", ca}}, "needs an mqtts://"},
        {{{"--mqtt-topic", "x"}}, "need --mqtt"},
        {{{"--mqtt-ha", ""}}, "need --mqtt"},
        {{{"--mqtt", "mqtt://broker"}, {"--mqtt-password-file", file("pw", "x", P::owner_read)}}, "needs a user name"},
    };
    // Root reads any file: the unreadable case only means something for other users.
    if (::geteuid() != 0)
        cases.push_back({{{"--mqtt", "mqtt://bob@broker"}, {"--mqtt-password-file", unreadable}}, "cannot be opened"});
    for (const Case& c : cases) {
        const MqttResolved r = resolve(c.options);
        EXPECT_FALSE(r.settings) << c.says;
        EXPECT_NE(r.error.find(c.says), std::string::npos) << "expected '" << c.says << "' in: " << r.error;
    }
    // A CA file that exists is taken as given.
    const MqttResolved ok = resolve({{"--mqtt", "mqtts://broker"}, {"--mqtt-ca", ca}});
    ASSERT_TRUE(ok.settings) << ok.error;
    EXPECT_EQ(ok.settings->caFile, ca);
    EXPECT_FALSE(takeMqttOption(*std::make_unique<MqttArgs>(), "--dir", "x"));
}

} // namespace
} // namespace grafimo::mqtt
