/*
 * Checks the viewer's rules without opening a window: which filter choices are offered and which
 * rows pass, where a layout's metadata comes from and how it is written back, which edited text is
 * accepted, and what is shown for a layout that cannot be read. Most cases call plain functions on
 * values built in the test; only the unreadable layout needs a real database file.
 */
#include "ui/database_viewer/database_viewer_rules.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"

namespace panelora::ui {
namespace {

namespace fs = std::filesystem;
using testing::Contains;
using testing::ElementsAre;
using testing::Not;

const std::string KEY = "k3Y-for.Tests_0123456789abcdefXY";

layouts::LayoutSummary row(std::string id, std::optional<std::string> manufacturer,
                           std::optional<std::string> panel_type, std::optional<std::string> icao,
                           std::optional<std::string> editor) {
    return {std::move(id), std::move(manufacturer), std::move(panel_type), std::move(icao),
            std::move(editor)};
}

TEST(DatabaseViewerLogic, FiltersOfferTheCatalogueSortedAndMatchExactly) {
    // `Bare_X` has nothing but an id, and `Other_C172` differs from the first row's manufacturer
    // only in case; they show how null columns and inexact matches are treated.
    const std::vector<layouts::LayoutSummary> rows = {
        row("Laminar_C172", "Garmin", "G1000", "C172", "Laminar"),
        row("Toliss_A320", "Airbus", "A320", "A320", "Toliss"),
        row("Bare_X", std::nullopt, std::nullopt, std::nullopt, std::nullopt),
        row("Other_C172", "garmin", "G1000", "C172", "Other"),
    };
    const FilterChoices choices = filter_choices(rows);
    // The catalogue's manufacturers are offered though no layout has them.
    EXPECT_THAT(choices.manufacturers, Contains("Boeing"));
    EXPECT_THAT(choices.manufacturers, Contains("Honeywell"));
    // "All" is sorted in with the values rather than put first: '3' comes before 'l', so "A320"
    // precedes "All". C172 is in two rows but offered once, and null columns add no choice.
    EXPECT_THAT(choices.icaos, ElementsAre("A320", "All", "C172"));  // by character codes
    EXPECT_THAT(choices.editors, ElementsAre("All", "Laminar", "Other", "Toliss"));
    EXPECT_TRUE(std::is_sorted(choices.panel_types.begin(), choices.panel_types.end()));
    EXPECT_THAT(choices.panel_types, Contains("Primus Epic"));

    // An empty filter lets every row through, null columns included, in the order given.
    EXPECT_THAT(filtered_ids(rows, {}),
                ElementsAre("Laminar_C172", "Toliss_A320", "Bare_X", "Other_C172"));
    LayoutFilter garmin;
    garmin.manufacturer = "Garmin";  // exact: neither "garmin" nor a null column
    EXPECT_THAT(filtered_ids(rows, garmin), ElementsAre("Laminar_C172"));
    // Fields that are set must all match: C172 alone would keep two rows, and the editor leaves
    // one of them.
    LayoutFilter two;
    two.icao = "C172";
    two.editor = "Other";
    EXPECT_THAT(filtered_ids(rows, two), ElementsAre("Other_C172"));
}

TEST(DatabaseViewerLogic, MetadataComesFromTheDocumentThenThePresetAndIsStoredNormalised) {
    // With only the ICAO code in the document, the preset for C172 supplies the other three
    // fields.
    EXPECT_EQ(current_metadata(Json{{"icao", "C172"}}),
              (LayoutMetadata{"Garmin", "G1000", "C172", "Laminar_Research"}));
    // What the document has wins over the preset; the panel type falls back on `type`.
    EXPECT_EQ(current_metadata(Json{{"icao", "C172"}, {"type", "Steam"}, {"editor", "Me"}}),
              (LayoutMetadata{"Garmin", "Steam", "C172", "Me"}));
    // A null code finds no preset and a number is not taken as a manufacturer, so every field
    // stays empty.
    EXPECT_EQ(current_metadata(Json{{"icao", nullptr}, {"manufacturer", 7}}), LayoutMetadata{});

    EXPECT_EQ(preset_metadata("E170"),
              (LayoutMetadata{"Honeywell", "Primus Epic", "E170", "X-Crafts"}));
    EXPECT_EQ(preset_metadata("ZZ99"), std::nullopt);

    const Json layout = {
        {"type", "G1000"}, {"last_modified", "2026-02-14T09:05:07Z"}, {"windows", Json::array()}};
    // The ICAO code is stored in upper case and an empty field as null; keys that are not metadata
    // come through unchanged.
    const Json stored = with_metadata(layout, {"Garmin", "G1000", "c172", ""});
    EXPECT_EQ(stored["icao"], "C172");
    EXPECT_TRUE(stored["editor"].is_null());
    EXPECT_EQ(stored["type"], "G1000");
    EXPECT_EQ(stored["last_modified"], "2026-02-14T09:05:07Z");
    EXPECT_EQ(stored["windows"], Json::array());
}

TEST(DatabaseViewerLogic, OnlyAnObjectWithAListOfWindowsIsTakenAsAnEditedLayout) {
    struct Case {
        const char* text;
        bool taken;
    };
    // `windows` may be missing, as in the first case, but if present it must be a list of objects,
    // so `[1]` is refused. The error is empty exactly when a layout is returned.
    for (const Case& c :
         {Case{"  {\"type\": \"G1000\"}\n", true}, Case{"{\"windows\": [{\"id\": 1}]}", true},
          Case{"{\"type\": ", false}, Case{"", false}, Case{"[1, 2]", false},
          Case{"\"text\"", false}, Case{"{\"windows\": {\"id\": 1}}", false},
          Case{"{\"windows\": [1]}", false}}) {
        const EditedLayout edited = parse_edited_layout(c.text);
        EXPECT_EQ(edited.layout.has_value(), c.taken) << c.text;
        EXPECT_EQ(edited.error.empty(), c.taken) << c.text;
    }
}

class UnreadableLayoutTest : public ::testing::Test {
  protected:
    test::CapturedLog log;
    test::TempDir dir;
    layouts::Scrambler scrambler{KEY};
    // Built from the folder and the scrambler, so it has to be declared after both.
    layouts::DatabaseManager store{dir / "aircraft_layouts.db", scrambler};
};

TEST_F(UnreadableLayoutTest, AnUnreadableLayoutIsShownWithItsRawBytes) {
    const layouts::Scrambler other("another-key-of-32-characters-xyz");
    // A temporary manager with another key writes into the same file, leaving a row that `store`
    // can find but not decode.
    layouts::DatabaseManager(store.path(), other).save_layout("Foreign_A320", Json{{"a", 1}});
    // A wrong key gives no layout rather than an exception, while the raw bytes can still be read.
    ASSERT_EQ(store.get_layout("Foreign_A320"), std::nullopt);
    const auto raw = store.get_raw_layout("Foreign_A320");
    ASSERT_TRUE(raw);

    const std::string shown = unreadable_layout_text("Foreign_A320", raw, scrambler);
    EXPECT_THAT(shown,
                testing::StartsWith("Error: Could not retrieve/decrypt layout for Foreign_A320\n\n"
                                    "Raw Data (Type: bytes):\n" +
                                    *raw + "\n\nDecryption Attempt:\n"));
    EXPECT_THAT(shown, Not(testing::HasSubstr("\"a\"")));
    // Without raw bytes the row itself is missing, and the text says so instead of showing an
    // attempt.
    EXPECT_THAT(unreadable_layout_text("Nobody", std::nullopt, scrambler),
                testing::HasSubstr("not in the database"));
}

}  // namespace
}  // namespace panelora::ui
