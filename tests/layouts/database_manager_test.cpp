/*
 * Runs the layout store against a real SQLite file in a temporary folder and checks it from two
 * sides: what its own calls return, and what lies in the file when a separate connection reads it.
 * Documents are stored as scrambled JSON, while some of their members are copied into plain
 * columns that the list calls filter on. Rows the store would not write itself are inserted by
 * hand, to see how reading and the migration at construction cope with them. Log captures have to
 * be created before the call whose messages they check.
 */
#include "layouts/database_manager.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <regex>

#include "core/formats/json_reader.hpp"
#include "layouts/sqlite.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"

namespace panelora::layouts {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Has to stay 32 characters long, because the Python reader further down wraps its key index at
// 32. It also goes between single quotes on a shell command line, so it must not contain one.
const std::string KEY = "k3Y-for.Tests_0123456789abcdefXY";

// Gives a test its own folder, key and store, plus a way to look into the file without going
// through the store.
class DatabaseManagerTest : public ::testing::Test {
  protected:
    // One column of the row of `aircraft_id`, read straight from the file.
    std::optional<std::string> column(const std::string& aircraft_id, const std::string& name) {
        SqliteConnection db(dir / "aircraft_layouts.db", std::chrono::seconds(1));
        // A column name cannot be a bound parameter, so it is pasted into the statement; the names
        // are literals of these tests. Only the id is bound.
        auto row =
            db.prepare(("SELECT " + name + " FROM aircraft_layouts WHERE aircraft_id = ?").c_str());
        // A missing row and a NULL column both come back as nullopt, so expecting nullopt does not
        // show that the row exists.
        return row.bind(1, aircraft_id).step() ? row.column(0) : std::nullopt;
    }

    // Declaration order matters: the folder must exist before the store opens its file there, and
    // the store refers to the scrambler declared before it. Destruction runs the other way, so the
    // store goes before its folder.
    test::TempDir dir;
    Scrambler scrambler{KEY};
    DatabaseManager store{dir / "aircraft_layouts.db", scrambler};
};

TEST_F(DatabaseManagerTest, SavedDocumentsComeBackWithTheirMetadataCopied) {
    // The last letter of the name is given as two UTF-8 bytes, to see below how the stored text
    // writes it.
    ASSERT_TRUE(store.save_layout("Laminar_Research_C172",
                                  Json{{"type", "G1000"}, {"name", "caf\xC3\xA9"}}));
    const auto layout = store.get_layout("Laminar_Research_C172");
    ASSERT_TRUE(layout);
    const std::string stamp = (*layout)["last_modified"];
    EXPECT_TRUE(std::regex_match(stamp, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)"))) << stamp;
    EXPECT_EQ(layout->back(), stamp) << "the stamp is the document's last member";
    EXPECT_FALSE(layout->contains("icao")) << "the id fills the columns, not the document";
    EXPECT_EQ(scrambler.decrypt_data(*store.get_raw_layout("Laminar_Research_C172")),
              R"({"type":"G1000","name":"caf\u00e9","last_modified":")" + stamp + "\"}");
    // The document has only `type`, which fills panel_type. The other two columns come from pieces
    // of the id: Laminar and C172 out of Laminar_Research_C172.
    EXPECT_EQ(column("Laminar_Research_C172", "panel_type"), "G1000");
    EXPECT_EQ(column("Laminar_Research_C172", "icao"), "C172");
    EXPECT_EQ(column("Laminar_Research_C172", "editor"), "Laminar");
    EXPECT_EQ(store.get_last_modified("Laminar_Research_C172"), stamp);

    // A panel_type that is present but null wins over `type`, so the column stays NULL although
    // `type` says G1000. The id has no underscore and therefore yields neither icao nor editor.
    ASSERT_TRUE(store.save_layout("A320", Json{{"last_modified", "2020-01-01T00:00:00Z"},
                                               {"panel_type", nullptr},
                                               {"type", "G1000"}}));
    EXPECT_EQ(store.get_last_modified("A320"), "2020-01-01T00:00:00Z")
        << "a given date is kept, however old";
    for (const char* name : {"panel_type", "icao", "editor", "manufacturer"}) {
        EXPECT_EQ(column("A320", name), std::nullopt) << name;
    }
}

TEST_F(DatabaseManagerTest, TextsAreStoredAsGivenAndOtherValuesRefused) {
    // The odd spacing is deliberate: had the store parsed the text and written it out again, the
    // comparison below would fail.
    const std::string text = R"({ "type" : "eJet", "last_modified": "2026-01-01T00:00:00Z" })";
    ASSERT_TRUE(store.save_layout("E_195", text));
    EXPECT_EQ(scrambler.decrypt_data(*store.get_raw_layout("E_195")), text);
    // A list is accepted when it comes as text, but it has no members to copy, so its columns stay
    // NULL. The same kind of value passed as a JSON array is refused further down.
    ASSERT_TRUE(store.save_layout("list", "[1, 2]"));
    EXPECT_EQ(scrambler.decrypt_data(*store.get_raw_layout("list")), "[1, 2]");
    for (const char* name : {"panel_type", "icao", "editor", "manufacturer", "last_modified"}) {
        EXPECT_EQ(column("list", name), std::nullopt) << name;
    }
    test::CapturedLog log;
    EXPECT_FALSE(store.save_layout("bad", "{not json"));
    EXPECT_FALSE(store.save_layout("bad", Json::array({1})));
    EXPECT_FALSE(store.save_layout("bad", 5));
    EXPECT_TRUE(log.contains("[DatabaseManager] Error saving layout for bad: "));
    // None of the three refused saves may leave a row behind.
    EXPECT_FALSE(store.get_raw_layout("bad"));
}

TEST_F(DatabaseManagerTest, SavingAgainUpdatesTheSameRow) {
    test::CapturedLog log;
    ASSERT_TRUE(store.save_layout("X_Crafts_E195", Json{{"v", 1}, {"manufacturer", "Honeywell"}}));
    // An unchanged id shows that the row is updated in place. Deleting and inserting it again
    // could give a new id and move the layout in lists that follow row order.
    const auto row_id = column("X_Crafts_E195", "id");
    ASSERT_TRUE(store.save_layout("X_Crafts_E195", Json{{"v", 2}, {"editor", "XC"}}));
    EXPECT_EQ(column("X_Crafts_E195", "id"), row_id);
    EXPECT_EQ((*store.get_layout("X_Crafts_E195"))["v"], 2);
    EXPECT_EQ(column("X_Crafts_E195", "manufacturer"), std::nullopt)
        << "a save replaces every copied column";
    EXPECT_EQ(column("X_Crafts_E195", "editor"), "XC");
    // The message is built from the editor and icao of the save at hand. The first save takes X
    // and E195 from the id, the second takes XC from the document's own editor.
    EXPECT_THAT(log.lines(), ::testing::Contains("[AircraftRepo] Add support of X E195"));
    EXPECT_THAT(log.lines(), ::testing::Contains("[AircraftRepo] Update support of XC E195"));
    // With no underscore in the id and no editor in the document, the message falls back to
    // Unknown and shows the whole id.
    ASSERT_TRUE(store.save_layout("plain", Json::object()));
    EXPECT_TRUE(log.contains("[AircraftRepo] Add support of Unknown plain"));
}

TEST_F(DatabaseManagerTest, IdsWithSqlInThemAreJustText) {
    // Pasted into a statement, this text would end the quoted value and drop the table. Bound as a
    // parameter it is compared as one value, so the row can be saved, found and deleted under it.
    const std::string hostile = "x'); DROP TABLE aircraft_layouts; --";
    ASSERT_TRUE(store.save_layout(hostile, Json{{"panel_type", "' OR '1'='1"}}));
    EXPECT_TRUE(store.get_layout(hostile));
    EXPECT_THAT(store.get_layouts_by_panel_type("' OR '1'='1"), ElementsAre(hostile));
    // The stored panel type, pasted into a query, would make the condition true for every row. An
    // empty answer for another type shows that the filter still filters.
    EXPECT_THAT(store.get_layouts_by_panel_type("G1000"), IsEmpty());
    EXPECT_TRUE(store.delete_layout(hostile));
}

TEST_F(DatabaseManagerTest, ListsFilterOnTheCopiedColumnsInRowOrder) {
    // B_one is saved before A_two, so row order and alphabetical order differ and the lists below
    // can tell them apart.
    store.save_layout("B_one", Json{{"panel_type", "G1000"}, {"manufacturer", "Garmin"}});
    store.save_layout("A_two", Json{{"type", "G1000"}, {"icao", "C172"}});
    store.save_layout("solo", Json{{"type", "g1000"}});
    const auto all = store.get_all_layouts();
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0].aircraft_id, "B_one");
    EXPECT_EQ(all[0].manufacturer, "Garmin");
    // The icao given in the document is the one in the column, not a piece of the id A_two.
    EXPECT_EQ(all[1].icao, "C172");
    EXPECT_EQ(all[2].editor, std::nullopt);
    // B_one matches through its `panel_type` and A_two through its `type`, as both fill the same
    // column. The third row has g1000 in lower case and is left out, so the comparison is exact.
    EXPECT_THAT(store.get_layouts_by_type("G1000"), ElementsAre("B_one", "A_two"));
    EXPECT_THAT(store.get_layouts_by_manufacturer("Garmin"), ElementsAre("B_one"));
    EXPECT_THAT(store.get_layouts_by_icao("C172"), ElementsAre("A_two"));
    // No document names an editor here; the A is the first piece of the id A_two.
    EXPECT_THAT(store.get_layouts_by_editor("A"), ElementsAre("A_two"));
}

TEST_F(DatabaseManagerTest, MissingAndUnreadableRowsGiveNeutralResults) {
    test::CapturedLog log;
    EXPECT_FALSE(store.get_layout("nobody"));
    EXPECT_FALSE(store.get_raw_layout("nobody"));
    EXPECT_TRUE(log.lines().empty()) << "an unknown id is not an error";
    EXPECT_FALSE(store.delete_layout("nobody"));
    EXPECT_TRUE(log.contains("[DatabaseManager] Deleted layout for nobody (Rows: 0)"));

    {
        // Written past the store, which would have scrambled the content properly. The block
        // closes this connection before the store reads the row.
        SqliteConnection db(dir / "aircraft_layouts.db", std::chrono::seconds(1));
        db.prepare("INSERT INTO aircraft_layouts (aircraft_id, json_content) VALUES ('garbled', ?)")
            .bind_blob(1, "%%not base64%%")
            .run();
    }
    EXPECT_FALSE(store.get_layout("garbled"));
    EXPECT_TRUE(log.contains("[Security] Decryption failed: "));
    EXPECT_TRUE(log.contains("[DatabaseManager] Decryption error for garbled: "));
    // The raw call hands back the stored bytes without unscrambling them, so it works even where
    // get_layout gives up.
    EXPECT_EQ(store.get_raw_layout("garbled"), "%%not base64%%");

    // The parent folders do not exist, so SQLite cannot create the file. The constructor logs this
    // instead of throwing, and later calls fail in their own way: false, an empty list or a text.
    const DatabaseManager unreachable(dir / "no" / "such" / "folder.db", scrambler);
    EXPECT_TRUE(log.contains("[DatabaseManager] Error initializing DB: "));
    EXPECT_FALSE(unreachable.save_layout("a", Json::object()));
    EXPECT_THAT(unreachable.get_all_layouts(), IsEmpty());
    // Here the raw call returns a value that begins with "Error: ", so a filled optional alone
    // does not mean that a layout was found.
    EXPECT_TRUE(unreachable.get_raw_layout("a")->starts_with("Error: "));
}

// A type nested far deeper than any layout: saved, it used to crash every later reader.
std::string poisoned_layout(std::size_t depth) {
    // Depth 3 gives {"type": [[[]]]}. The enclosing object is one more level, so a depth of 64
    // makes 65 levels.
    return R"({"type": )" + std::string(depth, '[') + std::string(depth, ']') + "}";
}

// The same built in the program rather than read (the editor's document, say).
Json poisoned_document(std::size_t depth) {
    // Built from the inside out, starting with one empty array, which is why the loop counts from
    // 1: depth 3 goes from [] to [[]] to [[[]]]. Moving the value at each step avoids copying the
    // whole nest again.
    Json type = Json::array();
    for (std::size_t i = 1; i < depth; ++i) {
        Json outer = Json::array();
        outer.push_back(std::move(type));
        type = std::move(outer);
    }
    return Json{{"type", std::move(type)}};
}

TEST_F(DatabaseManagerTest, DocumentsOverTheLimitsAreNeitherStoredNorRead) {
    test::CapturedLog log;
    // The first two are JSON strings holding a document's text, the third is a finished value, so
    // both ways into save_layout meet the limit. The last two are over it by a single level.
    for (const Json& document :
         {Json(poisoned_layout(100'000)), Json(poisoned_layout(core::MAX_JSON_DEPTH)),
          poisoned_document(core::MAX_JSON_DEPTH)}) {
        EXPECT_FALSE(store.save_layout("Deep_A320", document));
    }
    EXPECT_TRUE(
        log.contains("[DatabaseManager] Error saving layout for Deep_A320: the layout is "
                     "over the limits: JSON nested deeper than 64 levels"));
    EXPECT_FALSE(store.get_raw_layout("Deep_A320"));
    // 63 arrays inside the object make exactly 64 levels, which is still allowed.
    EXPECT_TRUE(store.save_layout("Deep_A320", poisoned_layout(core::MAX_JSON_DEPTH - 1)))
        << "the deepest document that reads back";

    // Another program (or an older version) writes such a row all the same: it reads as no
    // layout, reported once however often it is read, and the others are still there.
    ASSERT_TRUE(store.save_layout("Good_C172", Json{{"type", "G1000"}}));
    {
        // Scrambled with the right key, so it unscrambles without trouble and only the depth
        // stands in the way.
        SqliteConnection db(dir / "aircraft_layouts.db", std::chrono::seconds(1));
        db.prepare(
              "INSERT INTO aircraft_layouts (aircraft_id, json_content) VALUES ('Bad_B738', ?)")
            .bind_blob(1, *scrambler.encrypt_data(poisoned_layout(100'000)))
            .run();
    }
    // A fresh capture after the row is in place, so that the exact list below holds nothing from
    // the refused saves.
    test::CapturedLog reads;
    for (int i = 0; i < 3; ++i) {
        EXPECT_FALSE(store.get_layout("Bad_B738"));
        EXPECT_TRUE(store.get_layout("Good_C172"));
    }
    EXPECT_THAT(reads.lines(),
                ElementsAre("[DatabaseManager] Layout of Bad_B738 is over the limits and is "
                            "skipped: JSON nested deeper than 64 levels"));
    // The three rows are Deep_A320, Good_C172 and Bad_B738. Listing does not need the document, so
    // the unreadable one counts too.
    EXPECT_EQ(store.get_all_layouts().size(), 3u) << "listed by its columns, as every row";

    test::CapturedLog next_start;
    // What has been reported is remembered by a store object, not in the file, so a new store is
    // due to report the row once more.
    const DatabaseManager again(dir / "aircraft_layouts.db", scrambler);
    EXPECT_FALSE(again.get_layout("Bad_B738"));
    EXPECT_THAT(next_start.lines(), Contains(HasSubstr("Bad_B738")).Times(1))
        << "the start's migration meets it first, the reads after it say nothing more";
}

// The companion plugin reads the file with its own SQLite and its own unscrambling: Debian's
// sqlite3 tool and a few lines of Python stand in for it here.
TEST_F(DatabaseManagerTest, OtherProgramsReadWhatIsStored) {
#if defined(_WIN32)
    GTEST_SKIP() << "the plugin's stand-in readers (Debian's sqlite3 and Python) are programs of "
                    "the Linux host";
#endif
    // The windows member is a list with one object in it. Its name has a degree sign in UTF-8,
    // which must survive the trip through the other programs.
    const Json document = {{"aircraft", "Laminar_Research_C172"},
                           {"texture_name", "2Dcockpit"},
                           {"windows", {{{"id", 1}, {"name", "PFD \xC2\xB0"}}}}};
    ASSERT_TRUE(store.save_layout("Laminar_Research_C172", document));
    // Undoes the scrambling without any of the C++ code: the base64 is removed, then each byte is
    // XORed with the key byte at its position modulo 32, so byte 32 uses key byte 0 again.
    const std::string script =
        "import base64,sys\n"
        "data = base64.b64decode(sys.stdin.read().strip())\n"
        "key = sys.argv[1].encode()\n"
        "sys.stdout.write(bytes(b ^ key[i % 32] for i, b in enumerate(data)).decode('utf-8'))\n";
    test::write_file(dir / "unscramble.py", script);
    // The paths and the key stand in single quotes and the SQL in double quotes, because the SQL
    // needs single quotes of its own. The CAST makes sqlite3 print the blob as text.
    const std::string command = "sqlite3 '" + (dir / "aircraft_layouts.db").string() +
                                "' \"SELECT CAST(json_content AS TEXT) FROM aircraft_layouts WHERE "
                                "aircraft_id = 'Laminar_Research_C172'\" | /usr/bin/python3 '" +
                                (dir / "unscramble.py").string() + "' '" + KEY + "'";
    std::string output;
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char buffer[4096];
    // Zero bytes read means the end of the output. It is drained before pclose, since a child
    // blocked on a full pipe would not end.
    while (const std::size_t read = std::fread(buffer, 1, sizeof buffer, pipe)) {
        output.append(buffer, read);
    }
    // The shell reports the status of the last program in the pipe, the Python one. If only
    // sqlite3 failed, the output would be empty and the parse below would fail.
    ASSERT_EQ(::pclose(pipe), 0) << output;
    Json expected = document;
    // The store stamped its own copy, not `document`, so the stamp is added here, at the end where
    // the store puts it.
    expected["last_modified"] = *store.get_last_modified("Laminar_Research_C172");
    EXPECT_EQ(Json::parse(output), expected);
}

TEST(DatabaseMigration, AnOlderTableGetsItsColumnsAndMetadataOnce) {
    const test::TempDir dir;
    const Scrambler scrambler(KEY);
    {
        // Builds a table that has `type` but none of the five columns the migration adds, and
        // closes the connection before the store opens the file.
        SqliteConnection db(dir / "old.db", std::chrono::seconds(1));
        db.execute(
            "CREATE TABLE aircraft_layouts (id INTEGER PRIMARY KEY AUTOINCREMENT, aircraft_id TEXT "
            "UNIQUE NOT NULL, "
            "json_content BLOB NOT NULL, updated_at DATETIME DEFAULT CURRENT_TIMESTAMP, type "
            "TEXT)");
        const auto insert = [&](const char* id, const Json& document, const char* type) {
            db.prepare(
                  "INSERT INTO aircraft_layouts (aircraft_id, json_content, type) VALUES (?, ?, ?)")
                .bind(1, std::string_view(id))
                .bind_blob(2, *scrambler.encrypt_data(document.dump()))
                .bind(3, std::string_view(type))
                .run();
        };
        insert("Laminar_Research_C172", Json{{"type", "G1000"}}, "G1000");
        // The document has no type while the old column says Airbus, so a panel_type of Airbus can
        // only come from the column copy.
        insert("Toliss_A321", Json{{"manufacturer", "Airbus"}}, "Airbus");
        // Its content is no scrambled document, so the migration has to step over it and go on.
        db.prepare(
              "INSERT INTO aircraft_layouts (aircraft_id, json_content) VALUES ('broken', 'zz')")
            .run();
    }

    // The migration runs inside the constructor, so the capture has to be there first.
    test::CapturedLog log;
    const DatabaseManager store(dir / "old.db", scrambler);
    for (const char* column : {"manufacturer", "panel_type", "icao", "editor", "last_modified"}) {
        EXPECT_TRUE(
            log.contains(std::string("[DatabaseManager] Migrated: Added '") + column + "' column"));
    }
    EXPECT_TRUE(log.contains("[DatabaseManager] Migrated: Copied 'type' data to 'panel_type'"));
    EXPECT_TRUE(
        log.contains("[DatabaseManager] Migration: Could not extract metadata for broken: "));
    // Counts the two readable rows; the broken one is reported but not counted, and it is still
    // listed below.
    EXPECT_TRUE(log.contains("[DatabaseManager] Migrated metadata for 2 rows"));
    const auto all = store.get_all_layouts();
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0].panel_type, "G1000");
    EXPECT_EQ(all[0].icao, "C172");
    EXPECT_EQ(all[0].editor, "Laminar");
    EXPECT_EQ(all[1].manufacturer, "Airbus");
    EXPECT_EQ(all[1].panel_type, "Airbus") << "copied from the old column";

    test::CapturedLog next_start;
    const DatabaseManager again(dir / "old.db", scrambler);
    EXPECT_FALSE(next_start.contains("Added '")) << "columns are announced once";
    EXPECT_TRUE(next_start.contains("[DatabaseManager] Migrated metadata for 1 rows"))
        << "the C172 row still lacks a manufacturer, and its id gives metadata again";
}

}  // namespace
}  // namespace panelora::layouts
