#include "core/platform/files.hpp"

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace panelora::core {
namespace {

namespace fs = std::filesystem;

TEST(FilesTest, ACopyReplacesTheFileThatIsThere) {
    const test::TempDir dir;
    test::write_file(dir / "new.db", "new content");
    test::write_file(dir / "old.db", "old and longer content");
    copy_file_over(dir / "new.db", dir / "old.db");
    EXPECT_EQ(test::read_file(dir / "old.db"), "new content");
    copy_file_over(dir / "new.db", dir / "fresh.db");
    EXPECT_EQ(test::read_file(dir / "fresh.db"), "new content");
    EXPECT_THROW(copy_file_over(dir / "missing.db", dir / "old.db"), fs::filesystem_error);
    EXPECT_EQ(test::read_file(dir / "old.db"), "new content") << "a failed copy changes nothing";
}

TEST(FilesTest, ATreeIsMergedIntoWhatIsThere) {
    const test::TempDir source;
    const test::TempDir target;
    test::write_file(source / "a.dat", "a from the source");
    test::write_file(source / "sub" / "b.dat", "b from the source");
    test::write_file(target / "a.dat", "a of the target");
    test::write_file(target / "sub" / "c.dat", "c of the target");
    copy_tree_over(source.path(), target.path());
    EXPECT_EQ(test::read_file(target / "a.dat"), "a from the source");
    EXPECT_EQ(test::read_file(target / "sub" / "b.dat"), "b from the source");
    EXPECT_EQ(test::read_file(target / "sub" / "c.dat"), "c of the target");

    copy_tree_over(source.path(), target / "new" / "folder");
    EXPECT_EQ(test::read_file(target / "new" / "folder" / "sub" / "b.dat"), "b from the source");
}

}  // namespace
}  // namespace panelora::core
