/*
 * Checks the scrambling of layout data, from single strings up to whole files and the conversion
 * of old plain JSON files. Text is XORed with a repeating key and written as Base64; unscrambling
 * reverses this and accepts the result if it is UTF-8. Saving, loading and migration all build on
 * these two steps, so a key that cannot be used stops each of them. Failures come back as an empty
 * optional, an empty text or false, while loading a document throws.
 */
#include "layouts/scrambling.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/formats/base64.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"

namespace panelora::layouts {
namespace {

namespace fs = std::filesystem;

// Thirty-two characters, the length after which the key starts again.
const std::string KEY = "k3Y-for.Tests_0123456789abcdefXY";

TEST(Scrambling, RoundTripsTextAndMatchesTheSharedScheme) {
    const Scrambler scrambler(KEY);
    ASSERT_TRUE(scrambler.has_key());
    for (const std::string& text : {std::string("{\"a\": \"caf\xC3\xA9 12\xC2\xB0\"}"),
                                    std::string("x"), std::string(100, 'q')}) {
        const auto scrambled = scrambler.encrypt_data(text);
        ASSERT_TRUE(scrambled);
        // Padding rounds each started group of three bytes up to four characters: 1 byte gives 4,
        // and 100 bytes give 4 * 34 = 136.
        EXPECT_EQ(scrambled->size(), 4 * ((text.size() + 2) / 3)) << "Base64 of the UTF-8 bytes";
        EXPECT_EQ(scrambler.decrypt_data(*scrambled), text);
    }
    // Byte i meets key byte i mod 32: bytes 0 and 32 of a uniform text scramble alike.
    const auto bytes = core::base64_decode(*scrambler.encrypt_data(std::string(33, 'A')));
    ASSERT_TRUE(bytes);
    EXPECT_EQ((*bytes)[0], (*bytes)[32]);
    EXPECT_EQ((*bytes)[0], static_cast<char>('A' ^ KEY[0]));
    // An empty text is a valid input and yields an empty text, not the empty optional that stands
    // for failure.
    EXPECT_EQ(scrambler.encrypt_data(""), "");
    EXPECT_EQ(scrambler.decrypt_data(""), "");
}

TEST(Scrambling, BadInputGivesEmptyTextAndOneLogLine) {
    const Scrambler scrambler(KEY);
    const Scrambler other("another key of thirty-two chars!");
    // Scrambling takes any bytes; UTF-8 is checked on the way back, so this input fails there.
    const std::string not_utf8 =
        *Scrambler(KEY).encrypt_data("\xFF\xFE plain");  // scrambled invalid bytes
    // "QUJDR" has one character beyond a full group of four, and "QUJD=" has padding after a group
    // that needs none. The foreign key is noticed because its result is not UTF-8.
    const struct {
        const char* what;
        std::string input;
    } cases[] = {
        {"an incomplete group", "QUJDR"},
        {"wrong padding", "QUJD="},
        {"another key, not UTF-8", *other.encrypt_data("\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9")},
        {"bytes that are not UTF-8", not_utf8},
    };
    for (const auto& c : cases) {
        // A new capture for each case, so an earlier message cannot satisfy a later check.
        test::CapturedLog log;
        EXPECT_EQ(scrambler.decrypt_data(c.input), "") << c.what;
        EXPECT_TRUE(log.contains("[Security] Decryption failed: ")) << c.what;
    }
    std::string wrapped = *scrambler.encrypt_data("ABCDEF");
    // Six bytes scramble to eight characters, so the break falls between the two groups of four.
    wrapped.insert(4, "\r\n");
    EXPECT_EQ(scrambler.decrypt_data(wrapped), "ABCDEF") << "line breaks are skipped";
}

TEST(Scrambling, WithoutAUsableKeyEverythingFailsCleanly) {
    for (const std::string& key : {std::string(), std::string("short")}) {
        test::CapturedLog log;
        const Scrambler scrambler(key);
        EXPECT_TRUE(log.contains("XOR_KEY")) << "one clear line says why";
        EXPECT_FALSE(scrambler.encrypt_data("{}"));
        // The input comes from a working key, so the empty result is due to the unusable key
        // alone.
        EXPECT_EQ(scrambler.decrypt_data(*Scrambler(KEY).encrypt_data("{}")), "");
        const test::TempDir dir;
        EXPECT_FALSE(save_encrypted_json(scrambler, dir / "a.dat", Json::object()));
        test::write_file(dir / "Aircraft" / "a.json", "{}");
        // Without a key no .dat can be written, so the plain original has to stay.
        run_migration(scrambler, dir.path());
        EXPECT_TRUE(fs::exists(dir / "Aircraft" / "a.json")) << "nothing is lost";
    }
}

TEST(Scrambling, DocumentsSaveAndLoadWhole) {
    const Scrambler scrambler(KEY);
    const test::TempDir dir;
    const Json document = {{"name", "\xC3\xA9t\xC3\xA9"}, {"list", {1, 2.5}}};
    ASSERT_TRUE(save_encrypted_json(scrambler, dir / "c.dat", document));
    // Documents are stored with four-space indentation, escaped non-ASCII characters and members
    // in the order they were added.
    EXPECT_EQ(scrambler.decrypt_data(test::read_file(dir / "c.dat")),
              "{\n    \"name\": \"\\u00e9t\\u00e9\",\n    \"list\": [\n        1,\n        2.5\n   "
              " ]\n}");
    EXPECT_EQ(load_encrypted_json(scrambler, dir / "c.dat"), document);
    // Unlike decrypt_data, loading throws for a missing file as well as for one that cannot be
    // unscrambled, so callers have to catch.
    EXPECT_ANY_THROW(load_encrypted_json(scrambler, dir / "missing.dat"));
    test::write_file(dir / "bad.dat", "@@@");
    EXPECT_ANY_THROW(load_encrypted_json(scrambler, dir / "bad.dat"));
}

TEST(Scrambling, MigrationConvertsVerifiedFilesAndKeepsTheRest) {
    const Scrambler scrambler(KEY);
    const test::TempDir plugin;
    const fs::path aircraft = plugin / "Aircraft";
    // Both kinds of line end are covered: "\r\n" and the lone "\r" at the end each become "\n".
    test::write_file(aircraft / "crlf.json", "{\r\n  \"a\": 1\r\n}\r");
    // The extension matches in any case, and only the last one is replaced, so "a.b.json" becomes
    // "a.b.dat".
    test::write_file(aircraft / "Config.JSON", "[1, 2]");
    test::write_file(aircraft / "a.b.json", "{\"x\": \"\xC2\xB0\"}");
    // From here on nothing is converted: three files do not pass as JSON (a byte order mark is
    // enough for that), one has another extension, and one lies in a subfolder, which is not
    // searched.
    test::write_file(aircraft / "broken.json", "{\"a\": ");
    test::write_file(aircraft / "empty.json", "");
    test::write_file(aircraft / "bom.json", "\xEF\xBB\xBF{}");
    test::write_file(aircraft / "notes.txt", "{}");
    test::write_file(aircraft / "sub" / "inner.json", "{}");

    test::CapturedLog log;
    run_migration(scrambler, plugin.path());

    EXPECT_EQ(scrambler.decrypt_data(test::read_file(aircraft / "crlf.dat")), "{\n  \"a\": 1\n}\n");
    // The text is carried over as it was, not parsed and written anew; otherwise the array would
    // be spread over several lines.
    EXPECT_EQ(scrambler.decrypt_data(test::read_file(aircraft / "Config.dat")), "[1, 2]");
    EXPECT_EQ(scrambler.decrypt_data(test::read_file(aircraft / "a.b.dat")),
              "{\"x\": \"\xC2\xB0\"}");
    for (const char* converted : {"crlf.json", "Config.JSON", "a.b.json"}) {
        EXPECT_FALSE(fs::exists(aircraft / converted)) << converted;
        EXPECT_TRUE(log.contains(std::string("[Security] Migrated ") + converted + " to .dat"))
            << converted;
    }
    for (const char* kept :
         {"broken.json", "empty.json", "bom.json", "notes.txt", "sub/inner.json"}) {
        EXPECT_TRUE(fs::exists(aircraft / kept)) << kept;
    }
    EXPECT_TRUE(
        log.contains("[Security] Skipping invalid JSON: " + (aircraft / "bom.json").string()));
    EXPECT_TRUE(log.contains("[Security] Migrated 3 aircraft configuration files."));

    test::CapturedLog again;
    run_migration(scrambler, plugin.path());
    EXPECT_FALSE(again.contains("aircraft configuration files")) << "nothing left to convert";
    // An empty path and a missing folder have to be accepted quietly, since an exception here
    // would fail the test.
    run_migration(scrambler, "");
    run_migration(scrambler, plugin / "missing");
}

}  // namespace
}  // namespace panelora::layouts
