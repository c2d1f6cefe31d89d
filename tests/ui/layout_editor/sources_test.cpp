/*
 * Checks where the editor's background pictures come from: snapshot files in a folder, frames
 * offered one at a time for a pending request, and pictures inside an imported zip package. File
 * cases build their input in a temporary folder and then look at the returned paths, names, log
 * lines or exceptions. The package cases also cover what must not happen, such as a member name
 * leading out of its folder or anything being written to disk. A picture request has its own
 * order: begin opens it, offers are refused until one fits, and that one closes it.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "layouts/export/package_import.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"
#include "support/zip_builder.hpp"
#include "ui/layout_editor/background.hpp"

namespace panelora::ui {
namespace {

namespace fs = std::filesystem;
using test::TestZipMember;
using testing::ElementsAre;

TEST(LayoutEditorBackgroundTest, SnapshotsArePreferredInOrderAndNamesStayInTheFolder) {
    test::TempDir dir;
    EXPECT_EQ(find_snapshot(dir.path(), "C172"), std::nullopt);
    // The plain .png is written first and the preferred names later, so each check shows a better
    // match taking over while the others still exist: .tex.png, then .tex.webp, then .png.
    test::write_file(dir / "C172.png", "png");
    test::write_file(dir / "C172.tex.webp", "webp");
    EXPECT_EQ(find_snapshot(dir.path(), "C172"), dir / "C172.tex.webp");
    test::write_file(dir / "C172.tex.png", "png");
    EXPECT_EQ(find_snapshot(dir.path(), "C172"), dir / "C172.tex.png");

    // An aircraft name from the simulator that would lead out of the folder finds nothing.
    fs::create_directories(dir / "inner");
    test::write_file(dir / "outside.png", "png");
    // outside.png really exists one level above the searched folder, so "../outside" would find it
    // if names were simply joined. An absolute name matters because joining it to a
    // std::filesystem path on POSIX discards the folder in front.
    for (const char* name : {"../outside", "inner/../outside", "", "/etc/passwd"}) {
        EXPECT_EQ(find_snapshot(dir / "inner", name), std::nullopt) << name;
    }
}

TEST(LayoutEditorBackgroundTest, OneFramePerRequestAndOnlyTheChosenTexture) {
    PictureRequest request;
    request.select(22);
    request.begin();
    // Refused frames do not use up the request, so it is still open when texture 22 arrives.
    EXPECT_FALSE(request.offer(18));
    EXPECT_FALSE(request.offer(21));
    const auto taken = request.offer(22);
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->texture_id, 22);
    EXPECT_TRUE(taken->matched_selection);
    EXPECT_FALSE(request.offer(22)) << "one picture per request";
    // Opening a new request keeps the chosen texture; only the one-picture limit starts over.
    request.begin();
    EXPECT_TRUE(request.offer(22));

    // Without a chosen texture the first frame of the scan wins and its id is chosen.
    PictureRequest open;
    open.begin();
    const auto first = open.offer(18);
    ASSERT_TRUE(first);
    EXPECT_FALSE(first->matched_selection);
    // Accepting a frame also fixes the choice, which is why the next request refuses texture 21.
    // matched_selection stays false for this first frame because nothing had been chosen when it
    // came.
    EXPECT_EQ(open.selected(), 18);
    open.begin();
    EXPECT_FALSE(open.offer(21));
}

std::vector<std::string> image_names(const layouts::ImportPackage& package) {
    std::vector<std::string> names;
    for (const layouts::ArchiveImage& image : package.images) {
        names.push_back(image.filename);
    }
    return names;
}

TEST(LayoutEditorImportTest, PicturesInArchiveOrderAndTheAircraftOfInfoJson) {
    test::TempDir dir;
    test::write_zip(dir / "package.zip",
                    {TestZipMember::file("info.json", R"({"author": "Aerobask"})"),
                     TestZipMember::file("12.webp", "twelve"), TestZipMember::folder("shots/"),
                     TestZipMember::file("shots/photo.JPG", "photo"),
                     TestZipMember::file("aircraft_datarefs.json", "{}"),
                     TestZipMember::file("notes.txt", "not a picture")});
    const layouts::ImportPackage package = layouts::read_import_package(dir / "package.zip");
    // info.json is present but has no aircraft_id, so the placeholder is used and the import goes
    // on.
    EXPECT_EQ(package.aircraft_id, "Unknown_Aircraft");
    // ElementsAre checks order and count together, so the folder entry, the JSON files and the
    // text file must all be absent. The upper-case extension JPG still counts as a picture.
    EXPECT_THAT(image_names(package), ElementsAre("12.webp", "shots/photo.JPG"));
    EXPECT_EQ(*package.images[0].data, "twelve");

    const Json document = layouts::imported_texture_document("E55P", "12.webp", 2048, 1024);
    EXPECT_EQ(document.dump(),
              R"({"version":"2.0","aircraft":"E55P","texture_name":"12.webp","width":2048,)"
              R"("height":1024,"windows":[],"type":"Other"})");
}

TEST(LayoutEditorImportTest, HostileArchivesAreReadWithoutLeavingTheirBounds) {
    test::TempDir dir;
    const fs::path hostile = dir / "inbox" / "hostile.zip";
    fs::create_directories(hostile.parent_path());
    test::write_zip(hostile, {TestZipMember::file("info.json", R"({"aircraft_id": "  "})"),
                              TestZipMember::file("../../evil.png", "evil"),
                              TestZipMember::symlink("link.png", "/etc/passwd"),
                              TestZipMember::file("huge.png", "small really"),
                              TestZipMember::file("C:/windows/win.png", "win")});
    // Changes only the size the archive declares; the member really holds a few bytes. It is
    // therefore turned down on the declared size, 0x7fffffff = 2147483647, which appears in the
    // log line below.
    test::declare_member_size(hostile, "huge.png", 0x7fffffffU);
    test::CapturedLog log;
    const layouts::ImportPackage package = layouts::read_import_package(hostile);
    EXPECT_EQ(package.aircraft_id, "Unknown_Aircraft") << "a blank id is no id";
    // Leading ".." parts and the drive prefix are removed from the names, and the pictures are
    // kept under what remains.
    EXPECT_THAT(image_names(package), ElementsAre("evil.png", "windows/win.png"));
    EXPECT_TRUE(log.contains("[Import] Skipping link.png: not a picture file"));
    EXPECT_TRUE(log.contains("[Import] Skipping huge.png: too large (2147483647 bytes)"));
    EXPECT_FALSE(fs::exists(dir / "evil.png"));
    // Counts everything below the temporary folder: the inbox directory and hostile.zip. A third
    // entry would mean that reading had unpacked something.
    EXPECT_EQ(std::distance(fs::recursive_directory_iterator(dir.path()), {}), 2)
        << "nothing but the inbox and its archive";

    struct Broken {
        const char* what;
        std::vector<TestZipMember> members;
    };
    // A link named info.json is treated like a missing one, so both packages have to end in the
    // same message.
    const Broken cases[] = {
        {"no info.json", {TestZipMember::file("12.webp", "x")}},
        {"info.json as a link", {TestZipMember::symlink("info.json", "/etc/hostname")}},
    };
    for (const Broken& broken : cases) {
        test::write_zip(dir / "broken.zip", broken.members);
        // Written out instead of using EXPECT_THROW because the message is checked too. Reaching
        // the line after the call means that nothing was thrown, which is reported as a failure of
        // its own.
        try {
            layouts::read_import_package(dir / "broken.zip");
            ADD_FAILURE() << broken.what;
        } catch (const layouts::InvalidPackage& error) {
            EXPECT_STREQ(error.what(), "Invalid Zip: 'info.json' missing.") << broken.what;
        }
    }
    // Here info.json exists but holds a list instead of an object. This case and the file that is
    // no zip at all are checked only for an exception of type std::runtime_error or one derived
    // from it.
    test::write_zip(dir / "list.zip", {TestZipMember::file("info.json", "[1, 2]")});
    EXPECT_THROW(layouts::read_import_package(dir / "list.zip"), std::runtime_error);
    test::write_file(dir / "page.zip", "<html>not an archive</html>");
    EXPECT_THROW(layouts::read_import_package(dir / "page.zip"), std::runtime_error);
}

}  // namespace
}  // namespace panelora::ui
