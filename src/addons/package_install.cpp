/*
 * Puts downloaded add-on packages into X-Plane's plugin folder, with a separate procedure for
 * FlyWithLua, for the companion plugin and for script packages. Where an installed folder is
 * replaced, the order matters: extract to the work folder, choose the source, copy the user's
 * files aside, remove the old folder, bring in the new one, then put the user's files back. The
 * small file helpers settle which side wins when a name exists on both. The install mode selects
 * the log tags and decides whether a failed restore ends the install or is only logged.
 */
#include "addons/package_install.hpp"

#include <algorithm>
#include <chrono>
#include <functional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "core/formats/text.hpp"
#include "core/platform/files.hpp"
#include "core/runtime/logger.hpp"

namespace panelora::addons {

namespace fs = std::filesystem;

namespace {

// This name is looked up both at the top of the plugin folder and inside "Aircraft".
constexpr const char* LAYOUT_DATABASE = "aircraft_layouts.db";

// The entries of a folder by name, so that "first" means the same on every file system.
std::vector<fs::directory_entry> sorted_entries(const fs::path& folder) {
    // The listing is read whole before it is returned, so callers may change files while looping
    // over it. A folder that cannot be opened makes the iterator throw.
    std::vector<fs::directory_entry> entries{fs::directory_iterator(folder),
                                             fs::directory_iterator()};
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
        return a.path().filename() < b.path().filename();
    });
    return entries;
}

std::vector<fs::path> sorted_subfolders(const fs::path& folder) {
    std::vector<fs::path> folders;
    for (const auto& entry : sorted_entries(folder)) {
        // is_directory() follows links, so links are ruled out separately. This keeps a walk
        // inside the extracted tree and out of link cycles.
        if (entry.is_directory() && !entry.is_symlink()) {
            folders.push_back(entry.path());
        }
    }
    return folders;
}

// Writes a list for the log: the names 64 and data give ['64', 'data'], and an empty list gives
// [].
std::string name_list(const std::vector<std::string>& names) {
    std::ostringstream text;
    text << '[';
    for (std::size_t i = 0; i < names.size(); ++i) {
        text << (i > 0 ? ", " : "") << '\'' << names[i] << '\'';
    }
    text << ']';
    return text.str();
}

bool is_macos_resource_name(const fs::path& name) {
    return core::to_lower(name.string()) == "__macosx";
}

// Copies a whole tree to a destination that must not exist yet.
void copy_tree(const fs::path& source, const fs::path& destination) {
    // symlink_status looks at the entry itself, so even a link whose target is gone counts as
    // existing.
    if (fs::exists(fs::symlink_status(destination))) {
        throw std::runtime_error("destination already exists: " + destination.string());
    }
    fs::create_directories(destination.parent_path());
    fs::copy(source, destination, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
}

// A file over an existing one, with the source's modification time.
void copy_file_keeping_time(const fs::path& source, const fs::path& destination) {
    core::copy_file_over(source, destination);
    // The time is set last, because writing the copy would give the file a new one.
    fs::last_write_time(destination, fs::last_write_time(source));
}

// Moves a folder, also across file systems (the temporary folder may live on another one).
void move_folder(const fs::path& source, const fs::path& destination) {
    std::error_code error;
    // The error code keeps a failed rename from throwing, so that the copy below gets its turn.
    fs::rename(source, destination, error);
    if (!error) {
        return;
    }
    copy_tree(source, destination);
    // The new folder is complete at this point, so a source that cannot be removed does not fail
    // the move.
    fs::remove_all(source, error);
}

// Adds every file under `saved` that `target` lacks, keeping what is there.
void add_missing_files(const fs::path& saved, const fs::path& target) {
    // The iterator yields a folder before its contents, so a destination folder exists by the time
    // its files are copied.
    for (auto it = fs::recursive_directory_iterator(saved);
         it != fs::recursive_directory_iterator(); ++it) {
        const fs::path relative = fs::relative(it->path(), saved);
        const fs::path destination = target / relative;
        if (it->is_directory()) {
            // Does nothing for a folder that is already there, so folders present on both sides
            // are merged.
            fs::create_directories(destination);
        } else if (!fs::exists(fs::symlink_status(destination))) {
            fs::copy(it->path(), destination, fs::copy_options::copy_symlinks);
        }
    }
}

// The first folder, top-down, for which `matches` holds; folders `skip` rejects are not entered.
std::optional<fs::path> walk_top_down(const fs::path& folder,
                                      const std::function<bool(const fs::path&)>& skip,
                                      const std::function<bool(const fs::path&)>& matches) {
    // Skipping is tested before matching, so a rejected folder can neither be the result nor lead
    // to one.
    if (skip(folder)) {
        return std::nullopt;
    }
    // A parent is tested before its children, but the walk goes deep before it goes wide: if a/x
    // and b both match, a/x is returned, because everything under a is visited before b.
    if (matches(folder)) {
        return folder;
    }
    for (const fs::path& child : sorted_subfolders(folder)) {
        if (auto found = walk_top_down(child, skip, matches)) {
            return found;
        }
    }
    return std::nullopt;
}

// The user's layout database over the one a package brought.
void put_back_database(const fs::path& saved, const fs::path& target) {
    // The package may have brought no "Aircraft" folder, so the parent is created first.
    fs::create_directories(target.parent_path());
    core::copy_file_over(saved, target);
}

// The user's plain files of the old "Aircraft" folder that the package did not bring; sub-folders
// are not put back.
void put_back_aircraft_files(const fs::path& saved, const fs::path& target) {
    fs::create_directories(target);
    for (const auto& entry : sorted_entries(saved)) {
        const fs::path destination = target / entry.path().filename();
        // An existing entry of the same name stays, whether the package or an earlier restore step
        // put it there.
        if (entry.is_regular_file() && !entry.is_symlink() &&
            !fs::exists(fs::symlink_status(destination))) {
            fs::copy_file(entry.path(), destination);
        }
    }
}

// The tag of an install's progress lines, and of its warnings.
const char* progress_tag(InstallMode mode) {
    return mode == InstallMode::auto_update ? "[AutoUpdate] " : "[Debug] ";
}
const char* warning_tag(InstallMode mode) {
    return mode == InstallMode::auto_update ? "[AutoUpdate] " : "[Prereqs] ";
}

// Runs one step of putting a backed-up file back. On request its failure fails the install; the
// auto-update logs `failure_line` with the reason and goes on.
template <typename Step>
bool restore_step(InstallMode mode, const char* failure_line, Step step) {
    // On request the exception passes straight to the caller, so false is returned only in
    // auto-update mode.
    if (mode == InstallMode::on_request) {
        step();
        return true;
    }
    try {
        step();
        return true;
    } catch (const std::exception& error) {
        core::log(failure_line, error.what());
        return false;
    }
}

// Runs one backup copy. Its failure ends the install before anything is removed; the
// auto-update says which copy failed first.
template <typename Step>
void backup_step(InstallMode mode, const char* failure_line, Step step) {
    try {
        step();
    } catch (const std::exception& error) {
        if (mode == InstallMode::auto_update) {
            core::log("[AutoUpdate] ", failure_line, error.what());
        }
        // Rethrown in both modes: going on without the copy would let the caller remove the only
        // one left.
        throw;
    }
}

// The names passed in must already be lower case, since only the entry's own name is lowered.
// `folders` selects whether folders or other entries are compared, and a link to a folder counts
// as one of the others.
bool has_entry_named(const fs::path& folder, const std::set<std::string>& lower_names,
                     bool folders) {
    for (const auto& entry : sorted_entries(folder)) {
        const bool is_folder = entry.is_directory() && !entry.is_symlink();
        if (is_folder == folders &&
            lower_names.count(core::to_lower(entry.path().filename().string())) > 0) {
            return true;
        }
    }
    return false;
}

}  // namespace

fs::path find_plugin_root(const fs::path& extracted, InstallMode mode) {
    const char* tag = progress_tag(mode);
    if (mode == InstallMode::auto_update) {
        core::log(tag, "Scanning extracted content...");
    } else {
        core::log(tag, "Scanning extracted content in ", extracted.string(), "...");
    }
    const auto skip = [&](const fs::path& folder) {
        // The path is taken relative to the extraction folder, so that a "__macosx" somewhere in
        // the temporary folder's own path does not reject everything.
        return core::contains(core::to_lower(fs::relative(folder, extracted).generic_string()),
                              "__macosx");
    };
    // Besides testing, this logs the contents of each folder the walk reaches, which shows
    // afterwards why a root was chosen.
    const auto is_root = [tag](const fs::path& folder) {
        std::vector<std::string> dirs;
        std::vector<std::string> files;
        for (const auto& entry : sorted_entries(folder)) {
            (entry.is_directory() ? dirs : files).push_back(entry.path().filename().string());
        }
        core::log(tag, "Walk: ", folder.string(), " | Dirs: ", name_list(dirs),
                  " | Files: ", name_list(files));
        if (has_entry_named(folder, {"win.xpl", "lin.xpl", "mac.xpl"}, false)) {
            core::log(tag, "Found Plugin Root (contains .xpl): ", folder.string());
            return true;
        }
        // A plugin folder is recognised here before the walk enters its platform folder. With
        // Foo/64/win.xpl, Foo matches through its "64" folder, so Foo is returned and not Foo/64.
        if (has_entry_named(folder, {"64", "win_x64", "lin_x64", "mac_x64"}, true)) {
            core::log(tag, "Found Plugin Root (contains 64 folder): ", folder.string());
            return true;
        }
        return false;
    };

    fs::path found_root;
    if (auto root = walk_top_down(extracted, skip, is_root)) {
        // Reached only when no folder of the package looked like a plugin.
        found_root = *root;
    } else if (const fs::path possible = extracted / "PaneloraBridge"; fs::is_directory(possible)) {
        core::log(tag, "Fallback: Using 'PaneloraBridge' folder: ", possible.string());
        found_root = possible;
    } else {
        core::log(tag, "Fallback: Using temp root: ", extracted.string());
        found_root = extracted;
    }

    try {
        // Hidden entries and macOS resource folders are left out of the count. A root holding
        // ".DS_Store" and "PaneloraBridge" therefore has one kept entry and is descended into;
        // with a "notes.txt" beside them it has two and stays as it is.
        std::vector<fs::directory_entry> kept;
        for (const auto& entry : sorted_entries(found_root)) {
            const fs::path name = entry.path().filename();
            if (!name.string().starts_with('.') && !is_macos_resource_name(name)) {
                kept.push_back(entry);
            }
        }
        // This takes effect only after a fallback, since a root found by the walk holds a plugin
        // file or platform folder that is kept too. The name is compared in lower case, so a
        // folder spelled "panelorabridge" is also found here. One level is peeled at most.
        if (kept.size() == 1 && kept.front().is_directory() &&
            core::to_lower(kept.front().path().filename().string()) == "panelorabridge") {
            core::log(tag, "Peel: Found nested PaneloraBridge folder in ", found_root.string(),
                      ", descending...");
            found_root = kept.front().path();
        }
    } catch (const std::exception& error) {
        // A failure here is not fatal; the root chosen above is still used.
        core::log(tag, "Peel Error: ", error.what());
    }
    return found_root;
}

void install_flywithlua(const core::ZipReader& package, const fs::path& plugins_dir,
                        const std::string& install_type, const fs::path& work_dir) {
    const fs::path installed = plugins_dir / "FlyWithLua";
    // Script packages go straight into the installed "Scripts" folder. Nothing is removed first,
    // so the user's other files there stay.
    if (install_type == "lua") {
        package.extract_all(installed / "Scripts");
        return;
    }
    const fs::path extracted = work_dir / "extract";
    package.extract_all(extracted);
    std::optional<fs::path> source;
    if (fs::is_directory(extracted / "FlyWithLua")) {
        source = extracted / "FlyWithLua";
    } else {
        // The walk returns the folder that contains "FlyWithLua", not that folder itself, which is
        // why the name is appended afterwards.
        source = walk_top_down(
            extracted, [](const fs::path&) { return false; },
            [](const fs::path& folder) { return fs::is_directory(folder / "FlyWithLua"); });
        if (source) {
            *source /= "FlyWithLua";
        }
    }
    // Without a "FlyWithLua" folder the archive is unpacked directly into the plugin folder, and
    // the installed folder is not removed.
    if (!source) {
        package.extract_all(plugins_dir);
        return;
    }
    // The user's own scripts (and the script add-ons) live in the folder about to be replaced.
    const fs::path saved_scripts = work_dir / "saved_scripts";
    if (fs::is_directory(installed / "Scripts")) {
        // This has to come before the removal. If the copy throws, the installed folder has not
        // been touched yet.
        fs::copy(installed / "Scripts", saved_scripts,
                 fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    }
    // The old folder must be gone before the move, because the copying fallback in move_folder
    // refuses an existing destination.
    fs::remove_all(installed);
    move_folder(*source, installed);
    if (fs::is_directory(saved_scripts)) {
        // The package may ship no "Scripts" folder of its own.
        fs::create_directories(installed / "Scripts");
        // On equal names the package's file stays: a saved a.lua is dropped if the package brought
        // an a.lua, while a saved mine.lua comes back.
        add_missing_files(saved_scripts, installed / "Scripts");
    }
}

void install_panelora_bridge(const core::ZipReader& package, const fs::path& plugins_dir,
                             const fs::path& work_dir, const fs::path& backup_parent,
                             InstallMode mode) {
    const char* tag = progress_tag(mode);
    const fs::path extracted = work_dir / "extract";
    core::log(tag, "Extracting to temp: ", extracted.string());
    package.extract_all(extracted);
    // The source is chosen before the installed plugin is touched, so a package that cannot be
    // extracted or scanned leaves the old one in place.
    const fs::path found_root = find_plugin_root(extracted, mode);
    const fs::path final_dest = plugins_dir / "PaneloraBridge";
    core::log(tag, "Selected Source Root: ", found_root.string());
    core::log(tag, "Final Destination: ", final_dest.string());

    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
    const char* backup_prefix =
        mode == InstallMode::auto_update ? "panelora_auto_backup_" : "panelora_backup_";
    // The backup goes under backup_parent and not into work_dir, because the caller removes
    // work_dir after the install.
    const fs::path backup_dir = backup_parent / (backup_prefix + std::to_string(seconds));
    fs::create_directories(backup_dir);

    // The layout database sits in "Aircraft"; older plugin versions kept it at the top.
    const fs::path databases[] = {LAYOUT_DATABASE, fs::path("Aircraft") / LAYOUT_DATABASE};
    std::vector<fs::path> saved_databases;
    bool saved_aircraft = false;
    if (fs::exists(final_dest)) {
        // Only the database at the top needs a copy of its own; the one in "Aircraft" is saved
        // along with that folder below.
        if (fs::is_regular_file(final_dest / LAYOUT_DATABASE)) {
            backup_step(mode, "Failed DB backup: ", [&] {
                core::copy_file_over(final_dest / LAYOUT_DATABASE, backup_dir / LAYOUT_DATABASE);
            });
            core::log(tag, "Backed up DB to ", backup_dir.string());
        }
        if (fs::is_directory(final_dest / "Aircraft")) {
            backup_step(mode, "Failed Aircraft backup: ", [&] {
                core::copy_tree_over(final_dest / "Aircraft", backup_dir / "Aircraft");
            });
            core::log(tag, "Backed up Aircraft folder to ", backup_dir.string());
            saved_aircraft = true;
        }
        // Notes which databases the user had while the old folder still exists. The paths are
        // relative, so "Aircraft/aircraft_layouts.db" can be appended to the backup folder and to
        // the destination alike.
        for (const fs::path& database : databases) {
            if (fs::is_regular_file(final_dest / database)) {
                saved_databases.push_back(database);
            }
        }
        std::error_code error;
        // A failed removal is only logged here, but copy_tree below throws if the destination
        // still exists, so old and new files are not mixed.
        fs::remove_all(final_dest, error);
        if (error) {
            core::log(warning_tag(mode),
                      "Warning: Failed to fully remove old plugin: ", error.message());
        } else {
            core::log(tag, "Removed old plugin folder.");
        }
    }

    try {
        copy_tree(found_root, final_dest);
        core::log(tag, "Copied content from ", found_root.string(), " to ", final_dest.string());
    } catch (const std::exception& error) {
        core::log(warning_tag(mode), "Critical: Check copy failed: ", error.what());
        // Ends the install in either mode. The restore below is not reached, and the user's files
        // remain in the backup folder.
        throw;
    }

    // True for a first install, and for an old folder with neither a database nor an "Aircraft"
    // folder.
    if (saved_databases.empty() && !saved_aircraft) {
        return;
    }
    core::log(tag, "Restoring backup...");
    // The user's layouts win over a database the package ships; other files of the package win.
    bool restored = true;
    // Databases overwrite the package's, whereas the "Aircraft" step below only fills gaps. A
    // database put back here is therefore left alone by that step.
    for (const fs::path& database : saved_databases) {
        const bool done = restore_step(mode, "Restore DB failed: ", [&] {
            put_back_database(backup_dir / database, final_dest / database);
        });
        // The step runs before its result is combined, so one failure does not keep the next step
        // from running. The flag only decides whether the closing line is logged.
        restored = restored && done;
    }
    if (saved_aircraft) {
        const bool done = restore_step(mode, "Restore Aircraft failed: ", [&] {
            put_back_aircraft_files(backup_dir / "Aircraft", final_dest / "Aircraft");
        });
        restored = restored && done;
    }
    if (restored) {
        core::log(tag, "Backup restored.");
    }
}

void install_lua_scripts(const core::ZipReader& package, const fs::path& plugins_dir,
                         const fs::path& work_dir) {
    const fs::path extracted = work_dir / "extract";
    package.extract_all(extracted);
    const auto folders = sorted_subfolders(extracted);
    // Files lying loose at the top of the archive are not enough; the scripts must sit in a
    // folder.
    if (folders.empty()) {
        throw std::runtime_error("the archive holds no folder");
    }
    const fs::path& root = folders.front();
    // Both layouts end up the same: pack/Scripts/a.lua and pack/a.lua each become
    // FlyWithLua/Scripts/a.lua.
    const fs::path source = fs::is_directory(root / "Scripts") ? root / "Scripts" : root;
    const fs::path destination = plugins_dir / "FlyWithLua" / "Scripts";
    fs::create_directories(destination);
    for (const auto& entry : sorted_entries(source)) {
        const std::string name = entry.path().filename().string();
        const std::string lower = core::to_lower(name);
        // Compared in lower case, so "README.md" is left out too. This applies to the source's top
        // level only; files of these names inside sub-folders are copied.
        if (lower == "version.txt" || lower == "readme.md") {
            continue;
        }
        if (entry.is_directory()) {
            // An installed folder of the same name is replaced whole, including files added to it
            // since, because copy_tree does not accept an existing destination. Entries the
            // package does not name are left alone.
            fs::remove_all(destination / name);
            copy_tree(entry.path(), destination / name);
        } else {
            copy_file_keeping_time(entry.path(), destination / name);
        }
    }
}

}  // namespace panelora::addons
