/*
 * Checks that stored aircraft layouts can be exported to one JSON file and read back by the
 * repository sync without loss. Layouts go into a scrambled database, the export writes those it
 * can unscramble as a JSON array, and applying that text to a second, empty store must give equal
 * layouts. The other path covers an unusable target folder, where the export moves to the fallback
 * folder and says so in its result.
 */
#include "layouts/repository_export.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "layouts/aircraft_repo.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"

namespace panelora::layouts {
namespace {

namespace fs = std::filesystem;

const std::string KEY = "k3Y-for.Tests_0123456789abcdefXY";

class RepositoryExportTest : public ::testing::Test {
  protected:
    test::CapturedLog log;
    test::TempDir dir;
    Scrambler scrambler{KEY};
    // Declared last because its initialiser uses both the folder and the scrambler, and members
    // are built in order of declaration.
    DatabaseManager store{dir / "aircraft_layouts.db", scrambler};
};

TEST_F(RepositoryExportTest, ReadableLayoutsGoToTheFileThatTheRepositorySyncReadsBack) {
    store.save_layout("Laminar_C172", Json{{"aircraft", "Laminar_C172"}, {"type", "G1000"}});
    store.save_layout("Zibo_B738", Json{{"aircraft", "Zibo_B738"}, {"name", "Zürich ✈"}});
    store.save_layout("Bare_E170", Json{{"aircraft", "Bare_E170"}, {"windows", Json::array()}});
    const Scrambler other("another-key-of-32-characters-xyz");
    // Puts a fourth row into the same database under a different key. The store cannot unscramble
    // it, so the export counts three and leaves this one out.
    DatabaseManager(store.path(), other).save_layout("Foreign_A320", Json::object());

    const RepositoryExport result =
        export_repository(store, dir / "web" / "repo", dir / "fallback");
    EXPECT_EQ(result.exported, 3U);
    EXPECT_FALSE(result.fell_back);
    EXPECT_EQ(result.file, dir / "web" / "repo" / "aircraft_repo.json");
    const std::string text = test::read_file(result.file);
    EXPECT_THAT(text, testing::HasSubstr("\"name\": \"Z\\u00fcrich \\u2708\""));
    EXPECT_THAT(text, testing::StartsWith("[\n    {\n        \""));
    EXPECT_EQ(Json::parse(text).size(), 3U);

    test::TempDir elsewhere;
    const DatabaseManager empty(elsewhere / "aircraft_layouts.db", scrambler);
    ASSERT_TRUE(apply_aircraft_repo(empty, text).success);
    for (const char* id : {"Laminar_C172", "Zibo_B738", "Bare_E170"}) {
        EXPECT_EQ(empty.get_layout(id), store.get_layout(id)) << id;
    }
    EXPECT_EQ(empty.get_all_layouts().size(), 3U);
}

TEST_F(RepositoryExportTest, AFolderThatCannotBeMadeFallsBackAndAnEmptyStoreWritesNothing) {
    EXPECT_EQ(export_repository(store, dir / "web", dir / "fallback").exported, 0U);
    // With nothing to export, not even the target folder is created.
    EXPECT_FALSE(fs::exists(dir / "web"));

    store.save_layout("Laminar_C172", Json{{"type", "G1000"}});
    // A regular file in the place of a parent folder makes creating "occupied/repo" fail.
    test::write_file(dir / "occupied", "a file where the folder should be");
    const RepositoryExport result =
        export_repository(store, dir / "occupied" / "repo", dir / "fallback");
    EXPECT_TRUE(result.fell_back);
    EXPECT_EQ(result.file, dir / "fallback" / "aircraft_repo.json");
    EXPECT_EQ(Json::parse(test::read_file(result.file)).size(), 1U);
    EXPECT_EQ(desktop_export_folder("/home/pilot"),
              fs::path("/home/pilot/Desktop/Panelora_Exports"));
}

}  // namespace
}  // namespace panelora::layouts
