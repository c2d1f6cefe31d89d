/*
 * Reads and writes zip archives through libzip, turning its error codes into exceptions. The
 * reader lists the members once on opening; reading and extracting then share one chunk loop that
 * holds each member to its recorded size. Extraction goes through a part file and a rename, with
 * member names first reduced to relative paths. The writer only collects members: nothing reaches
 * the disk until it is closed, and a writer destroyed before that discards them.
 */
#include "core/formats/zip_archive.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <zip.h>

#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <random>
#include <stdexcept>

#include "core/platform/paths.hpp"
#include "core/platform/unique_fd.hpp"

namespace panelora::core {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t CHUNK = 64 * 1024;

struct ZipFileCloser {
    void operator()(zip_file_t* file) const { zip_fclose(file); }
};
using ZipFile = std::unique_ptr<zip_file_t, ZipFileCloser>;

// When zip_open fails there is no archive to ask for a message, only the code, so a temporary
// error object is built to translate it and then released.
std::string open_error_text(int code) {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return text;
}

bool is_unix_symlink(zip_t* archive, zip_uint64_t index) {
    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(archive, index, 0, &system, &attributes) != 0) {
        return false;
    }
    // The upper half holds the Unix mode, whatever system reads the archive.
    constexpr zip_uint32_t FILE_TYPE = 0170000;
    constexpr zip_uint32_t SYMBOLIC_LINK = 0120000;
    // A link with mode 0120777 keeps 0120000 under the mask and matches; a regular file, 0100644,
    // keeps 0100000 and does not. The mode counts only when the member was recorded as made on
    // Unix.
    return system == ZIP_OPSYS_UNIX && ((attributes >> 16) & FILE_TYPE) == SYMBOLIC_LINK;
}

bool starts_with_drive(std::string_view text) {
    return text.size() >= 2 && text[1] == ':' &&
           ((text[0] >= 'A' && text[0] <= 'Z') || (text[0] >= 'a' && text[0] <= 'z'));
}

// A new file beside `target` that nobody else opened, for writing; its descriptor and name.
std::pair<UniqueFd, fs::path> create_part_file(const fs::path& target) {
#if defined(_WIN32)
    std::random_device random;
    // The exclusive flag makes the open fail when the name is taken, and only that failure is
    // worth another random name. Any other error, such as a missing folder, would just repeat.
    for (int attempt = 0; attempt < 100; ++attempt) {
        fs::path name = target;
        name += ".part-" + std::to_string(random());
        const int fd = ::_wopen(name.c_str(), _O_CREAT | _O_EXCL | _O_WRONLY | _O_BINARY,
                                _S_IREAD | _S_IWRITE);
        if (fd >= 0) {
            return {UniqueFd(fd), name};
        }
        if (errno != EEXIST) {
            break;
        }
    }
    return {UniqueFd(), fs::path()};
#else
    // mkstemp replaces the X characters in this string, so it must be writable, and afterwards it
    // holds the real name.
    std::string pattern = target.string() + ".part-XXXXXX";
    UniqueFd fd(::mkstemp(pattern.data()));
    // mkstemp creates the file for its owner alone. The mode is widened here because the file
    // keeps it when renamed to the target.
    if (fd.valid()) {
        ::fchmod(fd.get(), 0644);
    }
    return {std::move(fd), fs::path(pattern)};
#endif
}

void write_all(int fd, const char* data, std::size_t size, const fs::path& file) {
    // One call may write less than asked, so the loop advances by what was taken until nothing is
    // left. An interrupted call wrote nothing and is repeated.
    while (size > 0) {
#if defined(_WIN32)
        const auto written =
            ::_write(fd, data, static_cast<unsigned>(std::min<std::size_t>(size, 1U << 30)));
#else
        const auto written = ::write(fd, data, size);
#endif
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written < 0) {
            throw std::runtime_error("cannot write " + file.string() + ": " + std::strerror(errno));
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
}

// Removes the partly written file unless the extraction succeeded.
struct PartialFile {
    fs::path path;
    bool keep = false;
    ~PartialFile() {
        if (!keep && !path.empty()) {
            // The error is swallowed because this destructor also runs while an exception is under
            // way, where a second one would end the program.
            std::error_code ignored;
            fs::remove(path, ignored);
        }
    }
};

// A name is accepted only if the clean-up leaves it unchanged. "a/b.txt" passes; "../b.txt",
// "a//b.txt", "a\b.txt" and "a/" are refused, as each would come back different.
void require_plain_name(std::string_view name) {
    const fs::path safe = safe_member_path(name);
    if (name.empty() || safe.empty() || safe.generic_string() != name) {
        throw std::invalid_argument("not a plain member name: " + std::string(name));
    }
}

}  // namespace

void ZipArchiveDeleter::operator()(zip* archive) const {
    // Discarding closes the archive without writing changes, which suits a reader as well as an
    // abandoned writer.
    zip_discard(archive);
}

// Rebuilds the name from its usable pieces, with both kinds of slash as separators: "/etc/x"
// becomes "etc/x" and "..\a\.\b" becomes "a/b". The dots are dropped, not resolved, so "a/../b"
// gives "a/b". An empty result means no usable piece was left.
fs::path safe_member_path(std::string_view member_name) {
    std::string name(member_name);
    for (char& c : name) {
        if (c == '\\') {
            c = '/';
        }
    }
    std::string_view rest = name;
    fs::path safe;
    while (!rest.empty()) {
        const auto slash = rest.find('/');
        std::string_view part = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
        // Whatever comes first must not read as a drive either ("c:d:x", "c:/d:/x"): joined to
        // a folder on Windows, it would leave it. Further in a colon is a file name's character,
        // except where the system reads the piece as a drive of its own: on Windows, joining
        // "a" and "c:b" gives the drive-relative "c:b", which lies outside the folder as well.
        while (starts_with_drive(part) &&
               (safe.empty() || fs::path(std::string(part)).has_root_name())) {
            // Repeated by the loop, because taking one drive off can uncover another: "c:d:x"
            // first becomes "d:x", then "x".
            part.remove_prefix(2);
        }
        if (part.empty() || part == "." || part == "..") {
            continue;
        }
        safe /= std::string(part);
    }
    return safe;
}

ZipReader::ZipReader(const fs::path& archive) {
    int code = 0;
    _archive.reset(zip_open(utf8_path(archive).c_str(), ZIP_RDONLY, &code));
    if (!_archive) {
        throw std::runtime_error("cannot open the archive " + archive.filename().string() + ": " +
                                 open_error_text(code));
    }
    const zip_int64_t count = zip_get_num_entries(_archive.get(), 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        const auto index = static_cast<zip_uint64_t>(i);
        zip_stat_t stat;
        zip_stat_init(&stat);
        if (zip_stat_index(_archive.get(), index, 0, &stat) != 0 ||
            (stat.valid & ZIP_STAT_NAME) == 0) {
            throw std::runtime_error(std::string("damaged archive: ") +
                                     zip_strerror(_archive.get()));
        }
        ZipMember member;
        member.index = index;
        member.name = stat.name;
        // A member without a recorded size gets 0, so reading it fails as soon as it delivers any
        // data.
        member.size = (stat.valid & ZIP_STAT_SIZE) != 0 ? stat.size : 0;
        // Zip has no separate entry kind for folders; a trailing slash in the name marks them.
        member.is_directory = !member.name.empty() && member.name.back() == '/';
        member.is_symlink = is_unix_symlink(_archive.get(), index);
        _members.push_back(std::move(member));
    }
}

// Hands the member's data to the sink piece by piece. The buffer is reused, so the sink must take
// what it needs before returning. An exception from the sink passes through, and the member is
// closed on the way out.
void ZipReader::_read_chunks(
    const ZipMember& member,
    const std::function<void(const char* data, std::size_t size)>& sink) const {
    if (member.is_directory || member.is_symlink) {
        throw std::runtime_error("not a file member: " + member.name);
    }
    ZipFile source(zip_fopen_index(_archive.get(), member.index, 0));
    if (!source) {
        throw std::runtime_error("cannot read " + member.name + ": " +
                                 zip_strerror(_archive.get()));
    }
    std::vector<char> buffer(CHUNK);
    std::uint64_t total = 0;
    for (;;) {
        const zip_int64_t got = zip_fread(source.get(), buffer.data(), buffer.size());
        if (got < 0) {
            throw std::runtime_error("cannot read " + member.name + ": " +
                                     zip_file_strerror(source.get()));
        }
        if (got == 0) {
            return;
        }
        total += static_cast<std::uint64_t>(got);
        // The stored size is what the archive promised; a member that inflates past it is forged.
        if (total > member.size) {
            throw std::runtime_error("member larger than recorded: " + member.name);
        }
        // Reached only after the size check, so the sink gets no more than the recorded size in
        // total.
        sink(buffer.data(), static_cast<std::size_t>(got));
    }
}

// The data goes to a new file beside the target, which takes the target's name only when complete.
// Until then an existing target stays as it was. Being in the same folder keeps the rename within
// one file system. The target's folder must exist already.
void ZipReader::extract_member(const ZipMember& member, const fs::path& target) const {
    if (member.is_directory || member.is_symlink) {
        throw std::runtime_error("not a file member: " + member.name);
    }
    auto [fd, part] = create_part_file(target);
    if (!fd.valid()) {
        throw std::runtime_error("cannot write beside " + target.string() + ": " +
                                 std::strerror(errno));
    }
    PartialFile partial{part};
    const int out = fd.get();
    _read_chunks(member,
                 [&](const char* data, std::size_t size) { write_all(out, data, size, target); });
    // The descriptor is given up before the rename, since Windows does not rename a file that is
    // open this way.
    fd.reset();
    fs::rename(partial.path, target);
    // Set last, so that a failed rename still removes the part file.
    partial.keep = true;
}

std::string ZipReader::read_member(const ZipMember& member, std::uint64_t limit) const {
    // Tested on the recorded size before anything is reserved or inflated. The chunk loop then
    // stops data that exceeds that size, so the two checks together keep the result within the
    // limit.
    if (member.size > limit) {
        throw std::runtime_error(member.name + " is too large (" + std::to_string(member.size) +
                                 " bytes, at most " + std::to_string(limit) + ")");
    }
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(member.size));
    _read_chunks(member, [&](const char* data, std::size_t size) { bytes.append(data, size); });
    return bytes;
}

// Returns how many files were written; folders and skipped members do not count. An exception
// stops the run and leaves the files extracted so far in place. When two members lead to the same
// path, the later one replaces the earlier and both are counted.
std::size_t ZipReader::extract_all(const fs::path& folder) const {
    fs::create_directories(folder);
    std::size_t written = 0;
    for (const ZipMember& member : _members) {
        if (member.is_symlink) {
            continue;
        }
        const fs::path relative = safe_member_path(member.name);
        // Names such as "../" have nothing left after the clean-up, and joining an empty path
        // would point at the folder itself.
        if (relative.empty()) {
            continue;
        }
        const fs::path target = folder / relative;
        if (member.is_directory) {
            fs::create_directories(target);
            continue;
        }
        // Archives need not list their folders, so a file's parents are created here even if no
        // folder member came before it.
        fs::create_directories(target.parent_path());
        extract_member(member, target);
        ++written;
    }
    return written;
}

ZipWriter::ZipWriter(const fs::path& archive) {
    int code = 0;
    // Truncating makes libzip ignore the content of an existing archive and start empty; the file
    // itself is replaced when the archive is closed.
    _archive.reset(zip_open(utf8_path(archive).c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code));
    if (!_archive) {
        throw std::runtime_error("cannot create the archive " + archive.string() + ": " +
                                 open_error_text(code));
    }
}

void ZipWriter::add_bytes(std::string_view member_name, std::string_view content) {
    require_plain_name(member_name);
    if (!_archive) {
        throw std::runtime_error("the archive is already closed");
    }
    // libzip reads the source only when the archive is closed, so it gets its own copy to free.
    // An empty member needs no buffer (libzip would not free one of length 0).
    void* copy = nullptr;
    if (!content.empty()) {
        copy = std::malloc(content.size());
        if (copy == nullptr) {
            throw std::bad_alloc();
        }
        std::memcpy(copy, content.data(), content.size());
    }
    zip_source_t* source =
        zip_source_buffer(_archive.get(), copy, content.size(), copy != nullptr ? 1 : 0);
    if (source == nullptr) {
        std::free(copy);
        throw std::runtime_error(std::string("cannot add ") + std::string(member_name) + ": " +
                                 zip_strerror(_archive.get()));
    }
    _add(member_name, source);
}

void ZipWriter::add_file(std::string_view member_name, const fs::path& source_file) {
    require_plain_name(member_name);
    if (!_archive) {
        throw std::runtime_error("the archive is already closed");
    }
    std::error_code error;
    if (!fs::is_regular_file(source_file, error)) {
        throw std::runtime_error("no such file: " + source_file.string());
    }
    // Start and length of zero mean the whole file. Its data is read when the archive is closed,
    // so the file must still be there by then.
    zip_source_t* source = zip_source_file(_archive.get(), utf8_path(source_file).c_str(), 0, 0);
    if (source == nullptr) {
        throw std::runtime_error("cannot add " + source_file.string() + ": " +
                                 zip_strerror(_archive.get()));
    }
    _add(member_name, source);
}

// Takes over the source. Once the member is added, it belongs to the archive; if adding fails, it
// is still ours and has to be freed. A member of the same name is replaced.
void ZipWriter::_add(std::string_view member_name, zip_source_t* source) {
    const std::string name(member_name);
    const zip_int64_t index =
        zip_file_add(_archive.get(), name.c_str(), source, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
    if (index < 0) {
        zip_source_free(source);
        throw std::runtime_error("cannot add " + name + ": " + zip_strerror(_archive.get()));
    }
    // libzip's default stores small or incompressible members; every member is deflated so that
    // any unzip tool, however old, reads the archive the same way.
    if (zip_set_file_compression(_archive.get(), static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE,
                                 0) != 0) {
        // The source is not freed here, because the archive owns it by now.
        throw std::runtime_error("cannot compress " + name + ": " + zip_strerror(_archive.get()));
    }
}

// Compresses and writes all that was added. Whether it succeeds or fails, the writer holds no
// archive afterwards, so further adds and a second close throw.
void ZipWriter::close(const std::function<bool()>& cancelled) {
    if (!_archive) {
        throw std::runtime_error("the archive is already closed");
    }
    if (cancelled) {
        // libzip asks between members and between blocks of one member's data.
        zip_register_cancel_callback_with_state(
            _archive.get(),
            [](zip_t*, void* state) -> int {
                // A non-zero answer makes zip_close give up. The state points at the caller's
                // function, which outlives its use because the callback runs during the close
                // below.
                return (*static_cast<const std::function<bool()>*>(state))() ? 1 : 0;
            },
            nullptr, const_cast<std::function<bool()>*>(&cancelled));
    }
    if (zip_close(_archive.get()) != 0) {
        // zip_close leaves the archive open when it fails, and the error lives inside it, so code
        // and text are copied out before the reset frees it.
        const bool was_cancelled =
            zip_error_code_zip(zip_get_error(_archive.get())) == ZIP_ER_CANCELLED;
        const std::string reason = zip_strerror(_archive.get());
        _archive.reset();  // discards what was added, and libzip's temporary file with it
        if (was_cancelled) {
            throw ZipCancelled();
        }
        throw std::runtime_error("cannot write the archive: " + reason);
    }
    (void)_archive.release();  // zip_close freed it
}

}  // namespace panelora::core
