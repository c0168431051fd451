// Netplay feature lists: which features a list names, and the option values it applies to a package manager,
// with every way a host's list can be malformed.
#include <string>
#include <utility>
#include <vector>

#include "mods/mod_netplay_features.h"
#include "tests/mods/mods_test_util.h"

using namespace KelvardinV4;
using namespace modtest;

namespace {

TEST(NetplayFeatures, WantsNamesFeaturesExactly) {
    struct Case {
        const char* list;
        const char* feature;
        bool wanted;
    };
    const Case cases[] = {
        {"", "a", true},  // an empty list names every feature
        {"", "anything", true},
        {nullptr, "a", true},
        {"a,b=x~1", "a", true},
        {"a,b=x~1", "b", true},
        {"a,b=x~1", "c", false},
        {"a,b=x~1", "b=x~1", false},  // the whole token is not a feature id
        {"a,b=x~1", "", false},
        {"ab", "a", false},
        {"a,,b", "", true},  // only an empty feature id meets an
                             // empty token
        {"a,", "", true},
        {"hud=scale~2", "hud", true},
        {"hud=a=b", "hud", true},  // a token splits at its first '='
        {"hud=a=b", "hud=a", false},
        {"=x~1", "", true},
        {"=x~1", "x~1", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(feat_csv_wants(c.list, c.feature), c.wanted) << (c.list ? c.list : "(null)") << " / " << c.feature;
}

// A package with a feature hud (integer scale 1..4, choice mode, integer a) and a feature other.
const std::string kHud =
    "format_version = 9\nid = \"ui\"\nversion = \"1.0.0\"\nname = \"UI\"\n"
    "\n[[target]]\ngame_id = \"G\"\n"
    "\n[[feature]]\nid = \"hud\"\nname = \"HUD\"\n"
    "\n[[feature]]\nid = \"other\"\nname = \"Other\"\n"
    "\n[[option]]\nfeature = \"hud\"\nid = \"scale\"\nlabel = \"S\"\ntype = \"integer\"\nmin = 1\nmax = 4\ndefault = "
    "1\n"
    "\n[[option]]\nfeature = \"hud\"\nid = \"mode\"\nlabel = \"M\"\ntype = \"choice\"\ndefault = \"narrow\"\n"
    "choice = [{ value = \"narrow\", label = \"N\" }, { value = \"wide\", label = \"W\" }]\n"
    "\n[[option]]\nfeature = \"hud\"\nid = \"a\"\nlabel = \"A\"\ntype = \"integer\"\nmin = 0\nmax = 9\ndefault = 0\n"
    "\n[[option]]\nfeature = \"other\"\nid = \"scale\"\nlabel = \"S\"\ntype = \"integer\"\nmin = 1\nmax = 4\ndefault = "
    "1\n";

class NetplayFeatureOptions : public ::testing::Test {
protected:
    void SetUp() override {
        dir.write("mods/installed/ui/1.0.0/manifest.toml", kHud);
        ASSERT_TRUE(m.scan());
        ASSERT_TRUE(m.warnings().empty()) << m.warnings()[0];
        ASSERT_NE(m.selected_package("ui"), nullptr);
    }
    ScratchDir dir;
    ModPackageManager m{dir.path() / "mods"};
};

TEST_F(NetplayFeatureOptions, AppliesTheFirstTokenWithOptions) {
    const std::string malformed = "ui/hud: malformed option in netplay mod plan";
    struct Case {
        const char* list;
        bool ok;
        std::string error;
        // The hud values afterwards: scale, mode, a.
        const char* scale;
        const char* mode;
        const char* a;
    };
    const Case cases[] = {
        {nullptr, true, "", "1", "narrow", "0"},
        {"", true, "", "1", "narrow", "0"},
        {"hud", true, "", "1", "narrow", "0"},
        {"hud=", true, "", "1", "narrow", "0"},
        {"other=scale~3", true, "", "1", "narrow", "0"},
        {"hud,hud=scale~2", true, "", "2", "narrow", "0"},  // the first token has no options and is passed over
        {"hud=scale~2+mode~wide", true, "", "2", "wide", "0"},
        {"hud=scale~2,hud=scale~3", true, "", "2", "narrow", "0"},  // only the first token with options counts
        {"hud=scale~2+", true, "", "2", "narrow", "0"},             // a trailing '+' adds no piece
        {"hud=scale", false, malformed, "1", "narrow", "0"},
        {"hud=~2", false, malformed, "1", "narrow", "0"},
        {"hud=scale~2++mode~wide", false, malformed, "2", "narrow", "0"},
        {"hud=+scale~2", false, malformed, "1", "narrow", "0"},
        {"hud=+", false, malformed, "1", "narrow", "0"},
        {"hud=scale~2+", true, "", "2", "narrow", "0"},
        {"hud=scale~2,hud=scale", true, "", "2", "narrow", "0"},  // a later malformed token is never read
        // An unknown option: the manager's sentence, and what came before it stays set.
        {"hud=a~1+b~2", false, "unknown feature option", "1", "narrow", "1"},
        // An empty value reaches the manager, which refuses it for an integer.
        {"hud=scale~", false, "invalid feature option value", "1", "narrow", "0"},
        {"hud=scale~9", false, "invalid feature option value", "1", "narrow", "0"},
    };
    for (const Case& c : cases) {
        ModPackageManager fresh = m;
        std::string error = "stale";
        EXPECT_EQ(feat_csv_apply_options(fresh, "ui", "hud", c.list, &error), c.ok) << (c.list ? c.list : "(null)");
        if (c.ok)
            EXPECT_EQ(error, "stale") << c.list;
        else
            EXPECT_EQ(error, c.error) << c.list;
        EXPECT_EQ(fresh.feature_option_value("ui", "hud", "scale"), c.scale) << (c.list ? c.list : "(null)");
        EXPECT_EQ(fresh.feature_option_value("ui", "hud", "mode"), c.mode) << (c.list ? c.list : "(null)");
        EXPECT_EQ(fresh.feature_option_value("ui", "hud", "a"), c.a) << (c.list ? c.list : "(null)");
        EXPECT_EQ(fresh.feature_option_value("ui", "other", "scale"), "1") << (c.list ? c.list : "(null)");
    }
    // The error argument may be null.
    EXPECT_FALSE(feat_csv_apply_options(m, "ui", "hud", "hud=scale", nullptr));
}

TEST(NetplayFeatures, SetterSeesEveryPieceAndNamesTheOptionItRefusesSilently) {
    struct Case {
        const char* list;
        bool ok;
        std::string error;
        std::vector<std::pair<std::string, std::string>> seen;
    };
    const Case cases[] = {
        // The value is everything after the first '~', empty or holding more '~'.
        {"hud=scale~", true, "", {{"scale", ""}}},
        {"hud=path~a~b+x~1", true, "", {{"path", "a~b"}, {"x", "1"}}},
        // A refusal without a sentence names the package, feature and option.
        {"hud=a~1+b~2", false, "ui/hud: unsupported netplay option b", {{"a", "1"}, {"b", "2"}}},
        // A refusal with a sentence passes it on.
        {"hud=loud~2", false, "too loud", {{"loud", "2"}}},
    };
    for (const Case& c : cases) {
        std::vector<std::pair<std::string, std::string>> seen;
        const FeatOptionSetter set = [&](const std::string& id, const std::string& value, std::string* message) {
            seen.emplace_back(id, value);
            if (id == "loud") *message = "too loud";
            return id != "b" && id != "loud";
        };
        std::string error;
        EXPECT_EQ(feat_csv_apply_options(set, "ui", "hud", c.list, &error), c.ok) << c.list;
        EXPECT_EQ(error, c.error) << c.list;
        EXPECT_EQ(seen, c.seen) << c.list;
    }
}

}  // namespace
