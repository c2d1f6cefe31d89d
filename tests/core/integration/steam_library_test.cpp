#include "core/integration/steam_library.hpp"

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace panelora::core {
namespace {

using Paths = std::vector<std::filesystem::path>;

TEST(SteamLibraryTest, LibraryFoldersInBothForms) {
    const struct {
        const char* name;
        const char* vdf;
        Paths expected;
    } cases[] = {
        {"current",
         R"("libraryfolders"
{
	"0"
	{
		"path"		"C:\\Program Files (x86)\\Steam"
		"label"		""
		"apps"
		{
			"228980"		"1"
			"path"		"not a library"
		}
	}
	// a comment
	"1"
	{
		"label"		"games"
		"path"		"D:\\SteamLibrary"
	}
})",
         {"C:\\Program Files (x86)\\Steam", "D:\\SteamLibrary"}},
        {"older",
         R"("LibraryFolders"
{
	"TimeNextStatsReport"		"1700000000"
	"ContentStatsID"		"-123"
	"1"		"E:\\Games\\Steam"
})",
         {"E:\\Games\\Steam"}},
        {"damaged after the first library",
         R"("libraryfolders" { "0" { "path" "F:\\One" } "1" { "path" "G:\\Tw)",
         {"F:\\One"}},
        {"not a library file", "just text", {}},
        {"empty", "", {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse_steam_library_folders(c.vdf), c.expected) << c.name;
    }
}

TEST(SteamLibraryTest, TheRootComesFirstAndEachLibraryOnce) {
    const test::TempDir steam;
    test::write_file(steam / "steamapps" / "libraryfolders.vdf",
                     "\"libraryfolders\" { \"0\" { \"path\" \"" + steam.path().generic_string() +
                         "\" } \"1\" { \"path\" \"/mnt/games\" } }");
    EXPECT_EQ(steam_libraries(steam.path()), (Paths{steam.path(), "/mnt/games"}));

    const test::TempDir without_file;
    EXPECT_EQ(steam_libraries(without_file.path()), Paths{without_file.path()});
    EXPECT_EQ(steam_libraries({}), Paths{});
}

}  // namespace
}  // namespace panelora::core
