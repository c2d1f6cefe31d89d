/*
 * Builds a ZIP archive through libzip, which only notes the members as they are added and does the
 * reading, compressing and writing in zip_close. Both add methods wrap their input in a libzip
 * source, hand it to the archive and then select deflate for the new entry. Members can only be
 * added before close() succeeds, because that releases the archive.
 */
#include "layouts/zip_writer.hpp"

#include <zip.h>

#include <stdexcept>
#include <utility>

namespace panelora::layouts {

namespace {

// The text belongs to the archive, so it is copied into a string here.
std::string archive_error(zip_t* archive) {
    return zip_strerror(archive);
}

}  // namespace

void ZipWriter::Discard::operator()(zip_t* archive) const {
    zip_discard(archive);
}

ZipWriter::ZipWriter(const std::filesystem::path& path) : _path(path) {
    int error = 0;
    // ZIP_TRUNCATE ignores what an existing file at the path contains, so the archive starts
    // without members.
    _archive.reset(zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error));
    if (!_archive) {
        // A failed open leaves no archive to ask for the reason, only a code. The text is copied
        // before zip_error_fini releases the details that own it.
        zip_error_t details;
        zip_error_init_with_code(&details, error);
        const std::string reason = zip_error_strerror(&details);
        zip_error_fini(&details);
        throw std::runtime_error("Cannot create " + path.string() + ": " + reason);
    }
}

ZipWriter::~ZipWriter() = default;

void ZipWriter::add_file(const std::string& name, const std::filesystem::path& source) {
    zip_source_t* data = zip_source_file(_archive.get(), source.c_str(), 0, -1);  // -1: to the end
    if (data == nullptr) {
        throw std::runtime_error("Cannot add " + source.string() + ": " +
                                 archive_error(_archive.get()));
    }
    // A successful add passes ownership of the source to the archive; after a failure it still
    // belongs to this method. With ZIP_FL_OVERWRITE a name that is already present replaces the
    // earlier member instead of failing.
    const zip_int64_t index =
        zip_file_add(_archive.get(), name.c_str(), data, ZIP_FL_OVERWRITE | ZIP_FL_ENC_UTF_8);
    if (index < 0) {
        zip_source_free(data);  // not taken over by a failed add
        throw std::runtime_error("Cannot add " + name + ": " + archive_error(_archive.get()));
    }
    _deflate_last(name, index);
}

void ZipWriter::add_bytes(const std::string& name, std::string bytes) {
    // A list keeps its strings in place as it grows. In a vector, growth would move them, and
    // short strings store their bytes inside the object, so the pointer given to libzip would
    // dangle. The final 0 below tells libzip not to free the bytes.
    const std::string& kept = _buffers.emplace_back(std::move(bytes));
    zip_source_t* data = zip_source_buffer(_archive.get(), kept.data(), kept.size(), 0);
    if (data == nullptr) {
        throw std::runtime_error("Cannot add " + name + ": " + archive_error(_archive.get()));
    }
    const zip_int64_t index =
        zip_file_add(_archive.get(), name.c_str(), data, ZIP_FL_OVERWRITE | ZIP_FL_ENC_UTF_8);
    if (index < 0) {
        zip_source_free(data);
        throw std::runtime_error("Cannot add " + name + ": " + archive_error(_archive.get()));
    }
    _deflate_last(name, index);
}

void ZipWriter::_deflate_last(const std::string& name, long long index) {
    // The last argument, 0, selects the default compression level.
    if (zip_set_file_compression(_archive.get(), static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE,
                                 0) != 0) {
        throw std::runtime_error("Cannot compress " + name + ": " + archive_error(_archive.get()));
    }
}

void ZipWriter::close() {
    if (!_archive) {
        throw std::runtime_error("Archive " + _path.string() + " is already closed");
    }
    if (zip_close(_archive.get()) != 0) {
        // The archive stays open on failure; the deleter discards it.
        throw std::runtime_error("Cannot write " + _path.string() + ": " +
                                 archive_error(_archive.get()));
    }
    (void)_archive.release();  // zip_close freed it
    // Only now may the bytes go: zip_close has just read them, and after a failure the archive
    // still refers to them.
    _buffers.clear();
}

}  // namespace panelora::layouts
