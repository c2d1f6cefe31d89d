/*
 * Drives ZipReader and ZipWriter on real files in a temporary folder and inspects the disk
 * afterwards. Archives with unusual content come from the zip_builder helpers, because ZipWriter
 * refuses such member names itself. The reader cases check where members land and how much of them
 * is read. The writer cases check that adding only collects members and that the archive appears
 * at close, so an abandoned or cancelled writer leaves the target path as it was.
 */
#include "core/formats/zip_archive.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>

#include "support/temp_dir.hpp"
#include "support/zip_builder.hpp"

namespace panelora::core {
namespace {

namespace fs = std::filesystem;
using test::TestZipMember;

// Lists everything below the folder as relative paths with forward slashes, so that expectations
// read the same on each platform. A symlink gets a trailing "@"; the iterator does not descend
// into linked folders by default.
std::set<std::string> tree(const fs::path& folder) {
    std::set<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        found.insert(fs::relative(entry.path(), folder).generic_string() +
                     (entry.is_symlink() ? "@" : ""));
    }
    return found;
}

TEST(ZipArchiveTest, MemberNamesAreConfinedToTheirFolder) {
    const struct {
        const char* name;
        // Parent steps are dropped, not resolved: "a/../../b" gives "a/b", not "b". Drives at the
        // front are removed repeatedly, so "C:/D:/evil" ends as "evil". An empty result means that
        // no usable name is left.
        const char* safe;
    } cases[] = {
        {"plugin/64/lin.xpl", "plugin/64/lin.xpl"},
        {"../../evil", "evil"},
        {"/etc/evil", "etc/evil"},
        {"C:\\Windows\\evil.dll", "Windows/evil.dll"},
        {"c:evil", "evil"},
        {"c:d:evil", "evil"},  // no drive may be left at the front
        {"C:/D:/evil", "evil"},
        {"./c:..\\evil", "evil"},
#if defined(_WIN32)
        {"a/c:b", "a/b"},  // on Windows a drive further in would leave the folder too
#else
        {"a/c:b", "a/c:b"},  // further in, a colon is a file name's character
#endif
        {"a/./b//c/", "a/b/c"},
        {"a/../../b", "a/b"},
        {"..\\..\\evil", "evil"},
        {"..", ""},
        {"/", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(safe_member_path(c.name).generic_string(), c.safe) << c.name;
    }
}

TEST(ZipArchiveTest, HostileArchiveWritesNothingOutsideItsFolder) {
    test::TempDir dir;
    test::write_zip(dir / "hostile.zip", {
                                             TestZipMember::file("../../evil", "1"),
                                             TestZipMember::file("/abs_evil", "2"),
                                             TestZipMember::file("C:/drive_evil", "3"),
                                             TestZipMember::symlink("link", "/etc"),
                                             TestZipMember::file("link/passwd", "4"),
                                             TestZipMember::folder("empty/"),
                                             TestZipMember::file("ok/file.txt", "5"),
                                         });
    const ZipReader archive(dir / "hostile.zip");
    ASSERT_EQ(archive.members().size(), 7u);
    EXPECT_TRUE(archive.members()[3].is_symlink);
    EXPECT_TRUE(archive.members()[5].is_directory);

    // Deep enough that "../../evil" unchecked would still land inside the temporary folder.
    const fs::path target = dir / "a/b/target";
    // The count covers written files only: evil, abs_evil, drive_evil, link/passwd and
    // ok/file.txt. The symlink and the folder member do not add to it.
    EXPECT_EQ(archive.extract_all(target), 5u);
    std::set<std::string> outside = tree(dir.path());
    // The prefix ends in a slash, so the contents of the target go but the entry "a/b/target"
    // itself stays and has to be expected below.
    std::erase_if(outside, [](const std::string& path) { return path.starts_with("a/b/target/"); });
    EXPECT_EQ(outside, (std::set<std::string>{"hostile.zip", "a", "a/b", "a/b/target"}));
    EXPECT_EQ(tree(target), (std::set<std::string>{"evil", "abs_evil", "drive_evil", "link",
                                                   "link/passwd", "empty", "ok", "ok/file.txt"}));
    // The folder exists because "link/passwd" needs a parent. Had the symlink been created first,
    // that file would have been written through it into /etc.
    EXPECT_TRUE(fs::is_directory(target / "link")) << "the link member itself is never created";
    EXPECT_EQ(test::read_file(target / "ok/file.txt"), "5");
    EXPECT_THROW(archive.extract_member(archive.members()[3], dir / "x"), std::runtime_error);
}

TEST(ZipArchiveTest, WrittenArchiveReadsBack) {
    test::TempDir dir;
    // The explicit length is needed because the data starts with a zero byte: two control bytes
    // plus "binary" make 8.
    test::write_file(dir / "source.bin", std::string("\0\1binary", 8));
    ZipWriter writer(dir / "out.zip");
    writer.add_bytes("readme.txt", "hello");
    writer.add_bytes("Aircraft/empty.dat", "");
    writer.add_file("data/source.bin", dir / "source.bin");
    // Each refused name must also leave the writer usable: the archive read back below holds just
    // the three good members.
    for (const char* bad : {"../x", "/x", "a\\b", "a//b", "", "C:x"}) {
        EXPECT_THROW(writer.add_bytes(bad, "no"), std::invalid_argument) << bad;
    }
    // A missing source is reported when it is added, not later at close.
    EXPECT_THROW(writer.add_file("missing", dir / "missing.bin"), std::runtime_error);
    EXPECT_FALSE(fs::exists(dir / "out.zip")) << "nothing is written before close";
    writer.close();

    const ZipReader archive(dir / "out.zip");
    std::vector<std::string> names;
    for (const auto& member : archive.members()) {
        names.push_back(member.name);
    }
    EXPECT_THAT(names,
                ::testing::ElementsAre("readme.txt", "Aircraft/empty.dat", "data/source.bin"));
    EXPECT_EQ(archive.extract_all(dir / "back"), 3u);
    EXPECT_EQ(test::read_file(dir / "back/readme.txt"), "hello");
    EXPECT_EQ(test::read_file(dir / "back/Aircraft/empty.dat"), "");
    EXPECT_EQ(test::read_file(dir / "back/data/source.bin"), std::string("\0\1binary", 8));
    // The limit is inclusive: the 5 bytes of "hello" pass with a limit of 5 and throw with 4.
    EXPECT_EQ(archive.read_member(archive.members()[0], 5), "hello");
    EXPECT_THROW(archive.read_member(archive.members()[0], 4), std::runtime_error);

    {
        // The inner scope runs the destructor without a close, which must discard the collected
        // members.
        ZipWriter abandoned(dir / "abandoned.zip");
        abandoned.add_bytes("a.txt", "a");
    }
    EXPECT_FALSE(fs::exists(dir / "abandoned.zip"));
}

TEST(ZipArchiveTest, ACancelledCloseLeavesTheDiskAsItWas) {
    test::TempDir dir;
    // Noise, so that every member takes many blocks to deflate.
    std::string noise(1 << 20, '\0');
    std::uint32_t seed = 12345;
    // Unsigned arithmetic wraps modulo 2^32, so the noise is identical on each run. The top byte
    // of the state is taken for each character.
    for (char& c : noise) {
        seed = seed * 1103515245u + 12345u;
        c = static_cast<char>(seed >> 24);
    }
    for (const char* name : {"a.bin", "b.bin", "c.bin"}) {
        test::write_file(dir / name, noise);
    }
    test::write_file(dir / "out.zip", "the archive of an earlier run");
    ZipWriter writer(dir / "out.zip");
    for (const char* name : {"a.bin", "b.bin", "c.bin"}) {
        writer.add_file(name, dir / name);
    }
    int asked = 0;
    // The callback answers no twice and yes on the third call, while close is still working. A
    // count above 3 would mean that it went on after the yes.
    EXPECT_THROW(writer.close([&] { return ++asked == 3; }), ZipCancelled);
    EXPECT_EQ(asked, 3) << "writing stopped at the first yes";
    EXPECT_EQ(test::read_file(dir / "out.zip"), "the archive of an earlier run");
    EXPECT_EQ(tree(dir.path()), (std::set<std::string>{"a.bin", "b.bin", "c.bin", "out.zip"}))
        << "no temporary file is left";
}

TEST(ZipArchiveTest, AMemberIsNeverReadPastItsRecordedSize) {
    test::TempDir dir;
    test::write_zip(dir / "forged.zip", {test::TestZipMember::file("big.png", "0123456789"),
                                         test::TestZipMember::file("small.png", "0123456789")});
    // One claims 2 GB, the other less than it holds.
    test::declare_member_size(dir / "forged.zip", "big.png", 0x7fffffffU);
    test::declare_member_size(dir / "forged.zip", "small.png", 4);
    const ZipReader archive(dir / "forged.zip");
    EXPECT_EQ(archive.members()[0].size, 0x7fffffffU);
    // The limit is 128 MiB, far below the claimed 2147483647 bytes. The second member claims 4
    // bytes, well within the limit, yet holds 10, so it must fail on the mismatch instead.
    EXPECT_THROW(archive.read_member(archive.members()[0], 128U << 20U), std::runtime_error);
    EXPECT_THROW(archive.read_member(archive.members()[1], 128U << 20U), std::runtime_error);
    EXPECT_THROW(archive.extract_member(archive.members()[1], dir / "small.png"),
                 std::runtime_error);
    // A failed extraction must not leave a partial file behind.
    EXPECT_FALSE(fs::exists(dir / "small.png"));
}

TEST(ZipArchiveTest, NoArchiveIsRefused) {
    test::TempDir dir;
    test::write_file(dir / "page.zip", "<html>not found</html>");
    // The constructor itself throws, both for a file that is not an archive and for a path that
    // does not exist.
    EXPECT_THROW(ZipReader(dir / "page.zip"), std::runtime_error);
    EXPECT_THROW(ZipReader(dir / "missing.zip"), std::runtime_error);
}

}  // namespace
}  // namespace panelora::core
