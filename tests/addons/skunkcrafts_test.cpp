/*
 * Checks how add-ons with updater configuration files are found, read, switched between stable and
 * beta, compared with their remote copy and updated. Most tests write an add-on folder, let the
 * manager turn it into an item, and pass that item to an update check or an update served by a
 * local HTTPS server. The free functions for parsing, address building and path checking are
 * tested through tables of cases. Several tests compare whole folder trees and the list of
 * requests, because what must not be written or fetched matters as much as what must.
 */
#include "addons/skunkcrafts.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>

#include "support/https_server.hpp"
#include "support/log_capture.hpp"
#include "support/matchers.hpp"
#include "support/temp_dir.hpp"
#include "support/zip_builder.hpp"

namespace panelora::addons {
namespace {

namespace fs = std::filesystem;
using test::HttpRoute;
using test::TestZipMember;

// Lists folders as well as files. Unlike a lookup that tolerates absence, the iterator throws when
// the folder does not exist.
std::set<std::string> tree(const fs::path& folder) {
    std::set<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        found.insert(fs::relative(entry.path(), folder).generic_string());
    }
    return found;
}

// Writes the low byte first and a zero after it, which is correct for ASCII text only. The
// optional mark is FF FE.
std::string utf16le(std::string_view ascii, bool bom) {
    std::string bytes = bom ? std::string("\xFF\xFE") : std::string();
    for (const char c : ascii) {
        bytes += c;
        bytes += '\0';
    }
    return bytes;
}

class SkunkcraftsTest : public ::testing::Test {
  protected:
    // Runs as the initialiser of the config member, so it may use just the members declared above
    // it: the certificate authority and the server. The local server plays the code-hosting site,
    // while the raw host has a name under the reserved .invalid domain, which cannot resolve.
    core::Config configured() const {
        core::Config trusting;
        trusting.CA_BUNDLE = ca.bundle_path().string();
        trusting.deployment.GITHUB_WEB_HOST = "127.0.0.1:" + std::to_string(server.port());
        trusting.deployment.GITHUB_RAW_HOST = "raw.invalid";
        return trusting;
    }

    // An add-on folder with the given stable and beta configurations ("" for no file).
    fs::path addon(const fs::path& folder, const std::string& stable,
                   const std::string& beta = "") {
        if (!stable.empty()) {
            test::write_file(folder / STABLE_CFG, stable);
        }
        if (!beta.empty()) {
            test::write_file(folder / BETA_CFG, beta);
        }
        // With both texts empty no file is written, and this still leaves a folder to return.
        fs::create_directories(folder);
        return folder;
    }

    // Fails the test without ending it when the folder is no add-on, and returns a default item so
    // that the caller's later checks can still run.
    SkunkItem item_at(const fs::path& folder) {
        auto item = manager._process_plugin_folder(folder);
        EXPECT_TRUE(item) << folder;
        return item.value_or(SkunkItem{});
    }

    std::vector<std::string> requested() const {
        std::vector<std::string> targets;
        for (const auto& request : server.requests()) {
            targets.push_back(request.target);
        }
        return targets;
    }

    test::TempDir dir;
    test::TestCertificateAuthority ca;
    test::HttpsTestServer server{ca};
    // Must stay below ca and server, which configured() reads, and above manager, which is built
    // from it.
    core::Config config = configured();
    SkunkcraftsManager manager{config};
};

TEST_F(SkunkcraftsTest, ChannelFollowsTheTwoConfigurations) {
    // A beta file alone does not offer a channel: at least one of the two files must carry a
    // "disabled" line. Beta is active when the stable file is switched off or the beta file says
    // disabled|false; in the fourth case both files say false and beta wins. The value is compared
    // without regard to case, as TRUE shows. The version comes from the active file.
    const struct {
        const char* what;
        std::string stable;
        std::string beta;
        bool has_beta;
        bool is_beta;
        const char* version;
    } cases[] = {
        {"stable only", "module|https://h/s/\nversion|1.0", "", false, false, "1.0"},
        {"stable switched off, beta without line",
         "module|https://h/s/\nversion|1.0\ndisabled|TRUE", "version|2.0-beta", true, true,
         "2.0-beta"},
        {"neither with a line", "module|https://h/s/\nversion|1.0",
         "module|https://h/b/\nversion|2.0", false, false, "1.0"},
        {"beta switched on", "module|https://h/s/\nversion|1.0\ndisabled|false",
         "module|https://h/b/\nversion|2.0\ndisabled|false", true, true, "2.0"},
        {"beta switched off", "module|https://h/s/\nversion|1.0", "version|2.0\ndisabled|true",
         true, false, "1.0"},
    };
    int n = 0;
    for (const auto& c : cases) {
        // Every case gets its own numbered folder, so a beta file from one case cannot leak into
        // the next.
        const fs::path folder = addon(dir / std::to_string(n++), c.stable, c.beta);
        const SkunkItem item = item_at(folder);
        EXPECT_EQ(item.has_beta, c.has_beta) << c.what;
        EXPECT_EQ(item.is_beta, c.is_beta) << c.what;
        EXPECT_EQ(item.local_version, c.version) << c.what;
    }

    // With just a module line the other fields fall back: the name to the folder's name, the
    // version to 0.0 and the category to Unknown.
    const fs::path bare = addon(dir / "Bare Addon", "module|https://h/x/");
    const SkunkItem item = item_at(bare);
    EXPECT_EQ(item.name, "Bare Addon");
    EXPECT_EQ(item.local_version, "0.0");
    EXPECT_EQ(item.category, "Unknown");
    // The number at the end may be negative. It must be stable for the same folder and differ for
    // a folder of the same name elsewhere, because the name alone does not tell two add-ons apart.
    EXPECT_THAT(item.id, test::FullyMatches("skunk_Bare Addon_-?[0-9]+"));
    EXPECT_EQ(item_at(bare).id, item.id);
    EXPECT_NE(item_at(addon(dir / "sub/Bare Addon", "module|https://h/x/")).id, item.id);
    // The module line is what makes a folder an add-on; a name and a version are not enough.
    EXPECT_EQ(manager._process_plugin_folder(addon(dir / "nomodule", "version|1.0\nname|X")),
              std::nullopt);
    EXPECT_EQ(manager._process_plugin_folder(dir / "missing"), std::nullopt);
}

TEST_F(SkunkcraftsTest, ConfigurationsAreReadInTheirEncoding) {
    const std::string config_text =
        "# comment\nModule | https://h/x/ \nname|First\nname|Caf\xC3\xA9\nbroken line\n";
    const SkunkConfig expected{{"module", "https://h/x/"}, {"name", "Caf\xC3\xA9"}};
    const struct {
        const char* what;
        std::string bytes;
        SkunkConfig config;
    } cases[] = {
        {"UTF-8", config_text, expected},
        {"UTF-8 with mark", "\xEF\xBB\xBF" + config_text, expected},
        {"UTF-16 with mark",
         utf16le("module|https://h/x/\r\nname|Wide\r\n", true),
         {{"module", "https://h/x/"}, {"name", "Wide"}}},
        {"UTF-16 without mark",
         utf16le("module|https://h/y/\nversion|2", false),
         {{"module", "https://h/y/"}, {"version", "2"}}},
        {"empty", "", {}},
    };
    for (const auto& c : cases) {
        test::write_file(dir / "cfg", c.bytes);
        EXPECT_EQ(parse_cfg(dir / "cfg"), c.config) << c.what;
    }
    // A missing file is told apart from an empty one, which gave an empty configuration above.
    EXPECT_EQ(parse_cfg(dir / "none"), std::nullopt);
}

TEST_F(SkunkcraftsTest, BetaSwitchRewritesOnlyTheDisabledLine) {
    // Every existing "disabled" line is rewritten, including the spaces around it, but its own
    // line end stays. If there is none, a line is appended in the file's own line-end style, after
    // first closing an unfinished last line: "version|1" becomes "version|1", line end,
    // "disabled|false", line end. The lone byte E9 is not valid UTF-8, so that case shows that the
    // rest of the file is not re-encoded.
    const struct {
        const char* what;
        std::string before;
        bool disabled;
        std::string after;
    } cases[] = {
        {"no final line end", "module|x\nversion|1", false,
         "module|x\nversion|1\ndisabled|false\n"},
        {"line replaced, ends kept", "module|x\r\n  disabled|false \r\nversion|1\r\n", true,
         "module|x\r\ndisabled|true\r\nversion|1\r\n"},
        {"every line replaced", "disabled|true\nname|x\ndisabled|true", false,
         "disabled|false\nname|x\ndisabled|false"},
        {"other bytes untouched", "name|Caf\xE9\n", true, "name|Caf\xE9\ndisabled|true\n"},
        {"UTF-16 stays UTF-16", utf16le("module|x\r\nversion|1", true), true,
         utf16le("module|x\r\nversion|1\r\ndisabled|true\r\n", true)},
        {"empty file", "", true, "disabled|true\n"},
    };
    for (const auto& c : cases) {
        test::write_file(dir / "cfg", c.before);
        EXPECT_TRUE(set_cfg_disabled(dir / "cfg", c.disabled)) << c.what;
        EXPECT_EQ(test::read_file(dir / "cfg"), c.after) << c.what;
    }
    // Zero bytes on both sides: neither text nor UTF-16, so nothing is rewritten.
    const std::string neither("name|a\0b\0\0\ndisabled|x\n", 22);
    // The explicit length of 22 is needed because the text contains zero bytes; without it the
    // string would end after "name|a". The zeros are at offsets 6, 8 and 9, so both even and odd
    // positions have some.
    test::write_file(dir / "cfg", neither);
    EXPECT_FALSE(set_cfg_disabled(dir / "cfg", true));
    EXPECT_EQ(test::read_file(dir / "cfg"), neither);

    // Neither file has a "disabled" line, so at first this add-on does not count as having a beta.
    // Switching it writes the lines that the channel choice reads.
    const fs::path folder = addon(dir / "Addon", "module|https://h/s/\nversion|1.0", "version|2.0");
    EXPECT_TRUE(manager.toggle_beta(folder, true));
    EXPECT_TRUE(item_at(folder).is_beta);
    EXPECT_EQ(item_at(folder).local_version, "2.0");
    EXPECT_TRUE(manager.toggle_beta(folder, false));
    EXPECT_FALSE(item_at(folder).is_beta);
    // Switching back does not hide the channel: the "disabled" lines remain, so beta can still be
    // chosen.
    EXPECT_TRUE(item_at(folder).has_beta);
    // Two switches leave one added line, not two, and the original lines are unchanged.
    EXPECT_EQ(test::read_file(folder / STABLE_CFG),
              "module|https://h/s/\nversion|1.0\ndisabled|false\n");
}

TEST_F(SkunkcraftsTest, ScanFindsPluginsAircraftAndScenery) {
    const std::string cfg = "module|https://h/x/\n";
    // The second root has the word Aircraft in a folder above X-Plane, which affects the category
    // check further down.
    for (const fs::path& root : {dir / "X-Plane 12", dir / "My Aircraft Sims/X-Plane 12"}) {
        addon(root / "Resources/plugins/Updater", cfg);
        addon(root / "Resources/plugins/Plain/sub", cfg);  // plugins are not searched in depth
        addon(root / "Resources/plugins/NoModule", "version|1");
        addon(root / "Aircraft/Jets/A320", cfg);
        // An add-on inside another add-on: the aircraft search does not stop at the first
        // configuration it finds.
        addon(root / "Aircraft/Jets/A320/liveries/Extra", cfg);
        addon(root / "Custom Scenery/EDDM", cfg);
    }
    // Builds "folder:category" entries. Directory order is unspecified, so the result is sorted,
    // and a multiset keeps an add-on that was found twice visible as two entries.
    const auto names = [](const std::vector<SkunkItem>& items) {
        std::multiset<std::string> found;
        for (const auto& item : items) {
            found.insert(item.path.filename().string() + ":" + item.category);
        }
        return found;
    };
    const SkunkItems items = manager.find_all_skunk_items(dir / "X-Plane 12");
    EXPECT_EQ(names(items.plugins), (std::multiset<std::string>{"Updater:Plugin"}));
    EXPECT_EQ(names(items.aircraft),
              (std::multiset<std::string>{"A320:Aircraft", "Extra:Aircraft"}));
    EXPECT_EQ(names(items.scenery), (std::multiset<std::string>{"EDDM:Scenery"}));

    const SkunkItems under = manager.find_all_skunk_items(dir / "My Aircraft Sims/X-Plane 12");
    // EDDM is still listed under scenery, but its category is Aircraft: the category follows from
    // the text of the full path, and "My Aircraft Sims" matches before Custom Scenery does.
    EXPECT_EQ(names(under.scenery), (std::multiset<std::string>{"EDDM:Aircraft"}));

    // No X-Plane path and a path that does not exist both give empty lists instead of an error.
    const SkunkItems none = manager.find_all_skunk_items(std::nullopt);
    EXPECT_TRUE(none.plugins.empty() && none.aircraft.empty() && none.scenery.empty());
    EXPECT_TRUE(manager.find_all_skunk_items(dir / "nowhere").plugins.empty());
}

TEST(SkunkcraftsLocationTest, BasesArchivesAndListPaths) {
    // A last segment ending in .cfg, in any letter case, is cut off; anything else is taken as a
    // folder. The result ends in one slash, so file names can be appended directly.
    const struct {
        const char* module;
        const char* base;
    } bases[] = {
        {"https://h/addon/skunkcrafts_updater.cfg", "https://h/addon/"},
        {"https://h/addon/BETA.CFG", "https://h/addon/"},
        {"https://h/addon", "https://h/addon/"},
        {"https://h/addon/", "https://h/addon/"},
    };
    for (const auto& c : bases) {
        EXPECT_EQ(normalise_module_base(c.module), c.base) << c.module;
    }

    // The branch is the segment after raw/ or refs/heads/ on the web host, and on the raw host the
    // third segment unless refs/heads/ comes first. Without one, main is assumed. What follows the
    // branch is the subpath inside the archive. A raw address still yields an archive on the web
    // host. An address without both owner and repository, or on another host, has no archive.
    const struct {
        const char* base;
        std::optional<std::string> archive;
        const char* subpath;
    } archives[] = {
        {"https://git.example/o/r/raw/dev/sub/dir/",
         "https://git.example/o/r/archive/refs/heads/dev.zip", "sub/dir"},
        {"https://git.example/o/r/refs/heads/rel/x/",
         "https://git.example/o/r/archive/refs/heads/rel.zip", "x"},
        {"https://git.example/o/r/", "https://git.example/o/r/archive/refs/heads/main.zip", ""},
        {"https://raw.example/o/r/refs/heads/b/p/",
         "https://git.example/o/r/archive/refs/heads/b.zip", "p"},
        {"https://raw.example/o/r/stable/p/q/",
         "https://git.example/o/r/archive/refs/heads/stable.zip", "p/q"},
        {"https://raw.example/o/r", "https://git.example/o/r/archive/refs/heads/main.zip", ""},
        {"https://git.example/o/", std::nullopt, ""},
        {"https://elsewhere.example/o/r/", std::nullopt, ""},
    };
    for (const auto& c : archives) {
        const auto location = github_archive_location(c.base, "git.example", "raw.example");
        EXPECT_EQ(location ? std::optional(location->url) : std::nullopt, c.archive) << c.base;
        if (location) {
            EXPECT_EQ(location->subpath, c.subpath) << c.base;
        }
    }
    EXPECT_EQ(github_archive_location("https://anything/o/r/", "", ""), std::nullopt)
        << "no hosts configured";

    // Back slashes count as separators, and "." and empty segments vanish. ".." is resolved on the
    // text: "./a//b/../c" becomes a/c, while "a/../../outside" climbs above its start and is
    // refused. The drive check has to look at the resolved path as well, because "a/../D:\x" shows
    // its drive only once "a/.." is gone.
    const struct {
        const char* path;
        std::optional<std::string> relative;
    } paths[] = {
        {"plugins\\lin.xpl", "plugins/lin.xpl"},
        {"./a//b/../c", "a/c"},
        {"../outside", std::nullopt},
        {"a/../../outside", std::nullopt},
        {"/etc/passwd", std::nullopt},
        {"C:\\x", std::nullopt},
        {"..", std::nullopt},
        {"", std::nullopt},
        {"./c:x", std::nullopt},
        {"a/../D:\\x", std::nullopt},
#if defined(_WIN32)
        {"a/c:x", std::nullopt},  // a drive further in would leave the folder on Windows
#else
        {"a/c:x", "a/c:x"},
#endif
    };
    for (const auto& c : paths) {
        const auto relative = contained_relative_path(c.path);
        EXPECT_EQ(relative ? std::optional(relative->generic_string()) : std::nullopt, c.relative)
            << c.path;
    }
    // Encoding works on UTF-8 bytes, so the ü becomes the two escapes C3 and BC. Slashes stay,
    // since they separate path segments.
    EXPECT_EQ(percent_encode_path("dir with space/ü#1.txt"), "dir%20with%20space/%C3%BC%231.txt");
}

TEST_F(SkunkcraftsTest, UpdateChecksCompareVersionsAndFiles) {
    // "BASE" stands for the case's own address, whose port is known only at run time. Any
    // difference in version counts as an update, even 1.2 against a local 1.3. With equal versions
    // the lists decide about a repair: size -1 accepts any size but the file must exist, and files
    // on the once list just have to exist. Paths leading outside are ignored, whereas a malformed
    // size empties the whole result. If the active channel's file or version is missing remotely,
    // the other channel's is used.
    const struct {
        const char* what;
        std::string local_cfg;
        std::string local_beta;
        std::vector<std::pair<std::string, HttpRoute>> remote;  // relative to the case's base
        UpdateCheck expected;
        const char* log_line;
    } cases[] = {
        {"lower remote version counts",
         "version|1.3",
         "",
         {{"skunkcrafts_updater.cfg", HttpRoute::reply(200, "version|1.2")}},
         {true, "1.2", "BASE", false},
         nullptr},
        {"same version, listed file missing",
         "version|1.3",
         "",
         {{"skunkcrafts_updater.cfg", HttpRoute::reply(200, "version|1.3")},
          {"skunkcrafts_updater_sizeslist.txt",
           HttpRoute::reply(200, "present.txt|3\nmissing.txt|-1\n")}},
         {false, "1.3", "BASE", true},
         nullptr},
        {"sizes -1 and equal, outside paths ignored",
         "version|1.3",
         "",
         {{"skunkcrafts_updater.cfg", HttpRoute::reply(200, "version|1.3")},
          {"skunkcrafts_updater_sizeslist.txt",
           HttpRoute::reply(200,
                            "present.txt|3\nany.txt|-1\n../outside.txt|5\n/abs.txt|1\nno bar\n")},
          {"skunkcrafts_updater_oncelist.txt",
           HttpRoute::reply(200, "# missing.txt\n\nany.txt\n")}},
         {false, "1.3", "BASE", false},
         nullptr},
        {"size differs",
         "version|1.3",
         "",
         {{"skunkcrafts_updater.cfg", HttpRoute::reply(200, "version|1.3")},
          {"skunkcrafts_updater_sizeslist.txt", HttpRoute::reply(200, "present.txt|4\n")}},
         {false, "1.3", "BASE", true},
         nullptr},
        {"once-list file missing",
         "version|1.3",
         "",
         {{"skunkcrafts_updater.cfg", HttpRoute::reply(200, "version|1.3")},
          {"skunkcrafts_updater_oncelist.txt", HttpRoute::reply(200, "missing.txt\n")}},
         {false, "1.3", "BASE", true},
         nullptr},
        {"beta configuration missing remotely",
         "version|1.3\ndisabled|true",
         "version|1.4b",
         {{"skunkcrafts_updater.cfg", HttpRoute::reply(200, "version|1.5")}},
         {true, "1.5", "BASE", false},
         nullptr},
        {"version only in the other channel",
         "version|1.3",
         "",
         {{"skunkcrafts_updater.cfg", HttpRoute::reply(200, "name|x")},
          {"skunkcrafts_updater_beta.cfg", HttpRoute::reply(200, "version|1.3")}},
         {false, "1.3", "BASE", false},
         nullptr},
        {"unreachable configuration",
         "version|1.3",
         "",
         {{"skunkcrafts_updater.cfg", HttpRoute::reply(500, "version|9")}},
         {},
         "Failed to check update for Case7: HTTP status 500"},
        {"malformed size",
         "version|1.3",
         "",
         {{"skunkcrafts_updater.cfg", HttpRoute::reply(200, "version|1.3")},
          {"skunkcrafts_updater_sizeslist.txt", HttpRoute::reply(200, "present.txt|3.5\n")}},
         {},
         "Error parsing remote data for Case8: invalid size '3.5'"},
    };
    // The numbers also appear in the expected log lines: Case7 and Case8 are positions in the
    // table, so a case inserted before them changes those texts.
    int n = 0;
    for (const auto& c : cases) {
        const std::string name = "Case" + std::to_string(n);
        // The increment comes after the name was built, so folder name and address share the same
        // number.
        const std::string base_path = "/case" + std::to_string(n++) + "/";
        const std::string base = server.url(base_path);
        const fs::path folder =
            addon(dir / name,
                  "name|" + name + "\nmodule|" + base + "skunkcrafts_updater.cfg\n" + c.local_cfg,
                  c.local_beta);
        // Three bytes, which matches the listed size 3 and differs from 4.
        test::write_file(folder / "present.txt", "abc");
        test::write_file(folder / "any.txt", "any size");
        for (const auto& [file, route] : c.remote) {
            server.route(base_path + file, route);
        }
        test::CapturedLog log;
        const UpdateCheck check = manager.check_for_update(item_at(folder));
        EXPECT_EQ(check.has_update, c.expected.has_update) << c.what;
        EXPECT_EQ(check.remote_version, c.expected.remote_version) << c.what;
        // An expected address is compared with the address of this case; an empty expectation must
        // give an empty result.
        EXPECT_EQ(check.dl_url, c.expected.dl_url ? std::optional(base) : std::nullopt) << c.what;
        EXPECT_EQ(check.needs_repair, c.expected.needs_repair) << c.what;
        if (c.log_line != nullptr) {
            EXPECT_TRUE(log.contains(c.log_line)) << c.what;
        }
    }
    // Covers the requests of all cases above; at() throws if one was sent without the header.
    for (const auto& request : server.requests()) {
        EXPECT_EQ(request.headers.at("user-agent"), "Panelora-Server/Updater");
    }
}

TEST_F(SkunkcraftsTest, UpdateFetchesOnlyWhatDiffersAndStaysInsideTheFolder) {
    // Two folders below xp, so that an entry starting with "../../" would land in xp and appear in
    // the tree compared below.
    const fs::path folder =
        addon(dir / "xp/Aircraft/Jet", "module|" + server.url("/jet/") + "\nversion|1.0");
    // The local files cover the reasons for not fetching: equal size, a listed size of -1, and
    // protection by the once list. prot.cfg has 13 bytes against the listed 15, so without that
    // protection it would be replaced.
    test::write_file(folder / "same.txt", "abc");
    test::write_file(folder / "any.txt", "whatever size");
    test::write_file(folder / "prot.cfg", "user settings");
    const std::map<std::string, std::string> remote = {
        {"new.txt", "fresh"},        {"same.txt", "abc"},        {"dir with space/d.txt", "dd"},
        {"newprot.cfg", "defaults"}, {"extra.cfg", "once only"}, {"prot.cfg", "remote defaults"},
    };
    // Files that must not be fetched are served too, so a wrong request would succeed and change
    // the folder instead of failing quietly. broken.txt is the one listed file inside the folder
    // that has no route.
    for (const auto& [file, content] : remote) {
        server.route("/jet/" + percent_encode_path(file), HttpRoute::reply(200, content));
    }
    server.route("/outside.txt", HttpRoute::reply(200, "escaped"));
    server.route("/jet/skunkcrafts_updater_sizeslist.txt",
                 HttpRoute::reply(
                     200,
                     "new.txt|5\nsame.txt|3\nany.txt|-1\nprot.cfg|15\nnewprot.cfg|8\n"
                     "dir with space\\d.txt|2\n../../outside.txt|7\n/abs.txt|1\nbroken.txt|4\n"));
    server.route("/jet/skunkcrafts_updater_oncelist.txt",
                 HttpRoute::reply(200, "prot.cfg\nnewprot.cfg\nextra.cfg\n../../../escape.cfg\n"));
    server.route("/jet/skunkcrafts_updater.cfg",
                 HttpRoute::reply(200, "module|" + server.url("/jet/") + "\nversion|2.0"));

    test::CapturedLog log;
    // The address is given without its final slash, and the requests still go to /jet/. The result
    // is true although broken.txt fails: a single failed file does not fail the update.
    EXPECT_TRUE(manager.update_plugin(item_at(folder), server.url("/jet")));

    EXPECT_EQ(test::read_file(folder / "new.txt"), "fresh");
    EXPECT_EQ(test::read_file(folder / "any.txt"), "whatever size");
    EXPECT_EQ(test::read_file(folder / "prot.cfg"), "user settings");
    // On the once list but absent locally, so it is delivered this first time. extra.cfg is
    // similar, except that the sizes list does not mention it.
    EXPECT_EQ(test::read_file(folder / "newprot.cfg"), "defaults");
    EXPECT_EQ(test::read_file(folder / "extra.cfg"), "once only");
    EXPECT_EQ(test::read_file(folder / "dir with space/d.txt"), "dd");
    // The configuration was replaced by the remote one, so the next check sees the new version.
    EXPECT_EQ(item_at(folder).local_version, "2.0");
    // Neither of the two lists is stored in the folder, and no file was created for the entries
    // that lead outside or for the failed download.
    EXPECT_EQ(tree(dir.path() / "xp"),
              (std::set<std::string>{
                  "Aircraft", "Aircraft/Jet", "Aircraft/Jet/skunkcrafts_updater.cfg",
                  "Aircraft/Jet/new.txt", "Aircraft/Jet/same.txt", "Aircraft/Jet/any.txt",
                  "Aircraft/Jet/prot.cfg", "Aircraft/Jet/newprot.cfg", "Aircraft/Jet/extra.cfg",
                  "Aircraft/Jet/dir with space", "Aircraft/Jet/dir with space/d.txt"}));
    const auto targets = requested();
    for (const char* never :
         {"/jet/same.txt", "/jet/any.txt", "/jet/prot.cfg", "/outside.txt", "/jet/outside.txt"}) {
        EXPECT_THAT(targets, ::testing::Not(::testing::Contains(never)));
    }
    // The manifest wrote this path with a back slash; it becomes a slash first and the spaces are
    // encoded afterwards.
    EXPECT_THAT(targets, ::testing::Contains("/jet/dir%20with%20space/d.txt"));
    EXPECT_TRUE(log.contains("Skunkcrafts: Skipping protected file: prot.cfg"));
    EXPECT_TRUE(log.contains("Skunkcrafts: Downloading missing oncelist file: extra.cfg..."));
    EXPECT_TRUE(log.contains("Skunkcrafts: Failed to download broken.txt"));
    // Eight files are counted: the seven entries of the sizes list that stay inside the folder,
    // plus extra.cfg. Unchanged and protected files count as done, so broken.txt alone is missing
    // from the seven.
    EXPECT_TRUE(log.contains("Skunkcrafts: Update finished with errors. (7/8 files)"));
}

TEST_F(SkunkcraftsTest, MalformedManifestStopsBeforeAnyDownload) {
    const fs::path folder = addon(dir / "Addon", "module|" + server.url("/m/") + "\nversion|1.0");
    // The first line is valid and its file is served. It still must not be fetched, so the whole
    // list has to be parsed before the first download starts.
    server.route("/m/skunkcrafts_updater_sizeslist.txt",
                 HttpRoute::reply(200, "a.txt|1\nb.txt|big\n"));
    server.route("/m/a.txt", HttpRoute::reply(200, "a"));
    EXPECT_FALSE(manager.update_plugin(item_at(folder), server.url("/m/")));
    EXPECT_FALSE(fs::exists(folder / "a.txt"));
    EXPECT_THAT(requested(), ::testing::Not(::testing::Contains("/m/a.txt")));
    // Without a base address there is nothing to fetch from, so the update reports failure.
    EXPECT_FALSE(manager.update_plugin(item_at(folder), std::nullopt));
}

TEST_F(SkunkcraftsTest, WithoutSizesListTheRepositoryArchiveIsUsed) {
    // Three folders deep on purpose: three ".." steps from here end in the temporary folder
    // itself, where the tree check would list an escaped evil.txt.
    const fs::path folder =
        addon(dir / "deep/down/Addon", "module|" + server.url("/owner/repo/raw/main/addon/"));
    test::write_file(folder / "prot.cfg", "user settings");
    // The server has no once list, so the protection of prot.cfg comes from this local copy.
    test::write_file(folder / ONCE_LIST, "prot.cfg\n");
    // The address follows from the module: raw/main/addon gives the branch main and the subpath
    // addon. No sizes list is served, and that is what makes the update turn to the archive.
    server.route("/owner/repo/archive/refs/heads/main.zip",
                 HttpRoute::reply(
                     200, test::zip_bytes({
                              TestZipMember::folder("repo-main/"),
                              TestZipMember::folder("repo-main/addon/"),
                              TestZipMember::file("repo-main/addon/file.txt", "file"),
                              TestZipMember::file("repo-main/addon/sub/x.txt", "x"),
                              TestZipMember::file("repo-main/addon/prot.cfg", "defaults"),
                              TestZipMember::file("repo-main/addon/new.cfg", "defaults"),
                              TestZipMember::file("repo-main/other/ignored.txt", "no"),
                              TestZipMember::file("repo-main/addon/../../../evil.txt", "escaped"),
                              TestZipMember::symlink("repo-main/addon/link", "/etc/passwd"),
                          })));
    test::CapturedLog log;
    EXPECT_TRUE(manager.update_plugin(item_at(folder), server.url("/owner/repo/raw/main/addon/")));
    // The archive's top folder and the subpath are stripped, so repo-main/addon/sub/x.txt becomes
    // sub/x.txt. The other folder, the climbing entry and the link leave no trace.
    EXPECT_EQ(tree(dir.path()),
              (std::set<std::string>{
                  "deep", "deep/down", "deep/down/Addon", "deep/down/Addon/skunkcrafts_updater.cfg",
                  "deep/down/Addon/skunkcrafts_updater_oncelist.txt", "deep/down/Addon/prot.cfg",
                  "deep/down/Addon/file.txt", "deep/down/Addon/sub", "deep/down/Addon/sub/x.txt",
                  "deep/down/Addon/new.cfg"}));
    EXPECT_EQ(test::read_file(folder / "prot.cfg"), "user settings");
    EXPECT_TRUE(log.contains("Skunkcrafts: Target subpath in archive: addon"));
    // The three are file.txt, sub/x.txt and new.cfg; the protected prot.cfg is not counted.
    EXPECT_TRUE(log.contains("Skunkcrafts: GitHub update complete (Extracted 3 files)."));

    // A base that is not on the code-hosting service has no archive to fall back on.
    core::Config elsewhere_config = config;
    // The server's address no longer matches a configured host, so no archive location can be
    // derived from the same module address.
    elsewhere_config.deployment.GITHUB_WEB_HOST = "git.invalid";
    const SkunkcraftsManager elsewhere_manager(elsewhere_config);
    test::TempDir elsewhere;
    const fs::path other =
        addon(elsewhere / "Addon", "module|" + server.url("/owner/repo/raw/main/addon/"));
    // Requests from the first half of the test are still in the server's list, so the count is
    // compared with this starting point.
    const auto before = requested().size();
    EXPECT_FALSE(
        elsewhere_manager.update_plugin(item_at(other), server.url("/owner/repo/raw/main/addon/")));
    EXPECT_EQ(requested().size(), before + 1) << "the sizes list only";
    EXPECT_TRUE(log.contains("Skunkcrafts: Aborting update."));
}

}  // namespace
}  // namespace panelora::addons
