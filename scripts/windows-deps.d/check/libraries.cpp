// Exercises each non-Qt library of the prefix once, the way the program uses it, and prints one
// line per check; exits non-zero when any fails. Arguments: a PNG and a WebP file made by another
// encoder (the host's), decoded here as the program decodes panel pictures.
#include <curl/curl.h>
#include <qrencode.h>
#include <sqlite3.h>
#include <zip.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

int failures = 0;

// A failed check is counted and the run goes on, so one run shows the state of every library. The
// count is a plain int: call this from the main thread.
void report(bool ok, const std::string& what) {
    std::printf("%s %s\n", ok ? "ok  " : "FAIL", what.c_str());
    failures += ok ? 0 : 1;
}

void check_sqlite() {
    sqlite3* db = nullptr;
    // The handle is closed below whether or not the open succeeded, since SQLite usually hands one
    // back even on failure.
    bool ok = sqlite3_open(":memory:", &db) == SQLITE_OK &&
              sqlite3_exec(db, "CREATE TABLE t(v TEXT); INSERT INTO t VALUES('{\"a\":1}');",
                           nullptr, nullptr, nullptr) == SQLITE_OK;
    std::string value;
    sqlite3_stmt* statement = nullptr;
    if (ok &&
        sqlite3_prepare_v2(db, "SELECT json_extract(v, '$.a') FROM t", -1, &statement, nullptr) ==
            SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW) {
        // Copied at once, because the text belongs to the statement and is gone after the
        // finalize. The JSON number 1 comes back as the text "1".
        value = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
    }
    // The statement goes first: sqlite3_close refuses to close a connection that still has one
    // open. Finalizing a null statement does nothing.
    sqlite3_finalize(statement);
    sqlite3_close(db);
    report(ok && value == "1", std::string("sqlite ") + sqlite3_libversion() + ", json_extract");
}

void check_curl() {
    const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
    // curl reports null when built without TLS, and a std::string must not be made from null.
    const std::string ssl = info->ssl_version ? info->ssl_version : "";
    std::string protocols;
    // The list ends with a null pointer. The space after each name lets the search for "http "
    // tell it from "https".
    for (const char* const* protocol = info->protocols; *protocol; ++protocol) {
        protocols += std::string(*protocol) + " ";
    }
    const bool all = protocols.find("http ") != std::string::npos &&
                     protocols.find("https ") != std::string::npos &&
                     protocols.find("ftp ") != std::string::npos &&
                     protocols.find("ftps ") != std::string::npos;
    // Both halves are needed: a curl that names Schannel and OpenSSL together fails the check.
    report(ssl.find("Schannel") != std::string::npos && ssl.find("OpenSSL") == std::string::npos &&
               all,
           std::string("curl ") + info->version + ", TLS: " + ssl + ", protocols: " + protocols);

    // A closed port on loopback: the request must fail as a refused connection, not crash.
    CURL* easy = curl_easy_init();
    curl_easy_setopt(easy, CURLOPT_URL, "https://127.0.0.1:9/");
    // Bounds the wait if the connection attempt is dropped silently; that ends in a timeout code,
    // which fails the check below. The option is read as a long, hence the suffix.
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, 3000L);
    const CURLcode code = curl_easy_perform(easy);
    curl_easy_cleanup(easy);
    report(code == CURLE_COULDNT_CONNECT,
           std::string("curl to a closed loopback port: ") + curl_easy_strerror(code));
}

void check_zip() {
    const char* path = "check.zip";
    const std::string text = "panel layout";
    int error = 0;
    zip_t* archive = zip_open(path, ZIP_CREATE | ZIP_TRUNCATE, &error);
    bool ok = archive != nullptr;
    if (ok) {
        // The final 0 leaves the buffer with the caller. libzip reads it when zip_close writes the
        // archive, so `text` has to live until then.
        zip_source_t* source = zip_source_buffer(archive, text.data(), text.size(), 0);
        ok = zip_file_add(archive, "layout.txt", source, ZIP_FL_ENC_UTF_8) >= 0 &&
             zip_close(archive) == 0;
    }
    std::string back(text.size(), '\0');
    // If this open fails, `ok` stays true but `back` still holds zero bytes, so the comparison
    // with `text` reports the failure.
    archive = ok ? zip_open(path, ZIP_RDONLY, &error) : nullptr;
    if (archive) {
        zip_file_t* file = zip_fopen(archive, "layout.txt", 0);
        ok = file &&
             zip_fread(file, back.data(), back.size()) == static_cast<zip_int64_t>(back.size());
        if (file) {
            zip_fclose(file);
        }
        // Lets go of the archive without writing anything, which is enough after reading.
        zip_discard(archive);
    }
    std::remove(path);
    report(ok && back == text,
           std::string("libzip ") + zip_libzip_version() + ", write and read back");
}

void check_qrencode() {
    // Version 0 lets the library choose the smallest size that fits. The 22 bytes at level M need
    // version 2, 25 modules wide; 21 is the width of the smallest QR code.
    QRcode* code = QRcode_encodeString("http://192.0.2.1:8080/", 0, QR_ECLEVEL_M, QR_MODE_8, 1);
    report(code && code->width >= 21,
           "qrencode, a " + std::to_string(code ? code->width : 0) + "-module code");
    QRcode_free(code);
}

// Binary mode matters on Windows, where text mode would translate line endings and corrupt a
// picture. A file that cannot be opened gives an empty vector, not an error.
std::vector<unsigned char> read_file(const char* path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void check_opencv(const char* png_path, const char* webp_path) {
    cv::Mat image(48, 64, CV_8UC3);
    for (int y = 0; y < image.rows; ++y) {
        for (int x = 0; x < image.cols; ++x) {
            // The largest values are 63 × 4 = 252 and 47 × 5 = 235, so the gradients fit a byte
            // without wrapping.
            image.at<cv::Vec3b>(y, x) = {static_cast<uchar>(x * 4), static_cast<uchar>(y * 5), 99};
        }
    }
    // Lossless round trips (PNG, WebP at quality 101) must give back every pixel.
    for (const auto& [extension, parameters] :
         std::vector<std::pair<std::string, std::vector<int>>>{
             {".png", {}}, {".webp", {cv::IMWRITE_WEBP_QUALITY, 101}}}) {
        std::vector<uchar> encoded;
        const bool written = cv::imencode(extension, image, encoded, parameters);
        const cv::Mat decoded = cv::imdecode(encoded, cv::IMREAD_UNCHANGED);
        // NORM_INF is the largest difference in any channel, so 0 means identical pixels. The
        // emptiness test comes first because norm throws on images of different sizes.
        report(written && !decoded.empty() && cv::norm(decoded, image, cv::NORM_INF) == 0,
               "opencv " + extension + " round trip");
    }
    std::vector<uchar> jpeg;
    const bool jpeg_written = cv::imencode(".jpg", image, jpeg);
    // JPEG is lossy, so the size is compared and the pixels are not.
    report(jpeg_written && cv::imdecode(jpeg, cv::IMREAD_COLOR).size() == image.size(),
           "opencv .jpg round trip");

    for (const char* path : {png_path, webp_path}) {
        const cv::Mat decoded = cv::imdecode(read_file(path), cv::IMREAD_UNCHANGED);
        report(!decoded.empty(), std::string("opencv decodes ") + path + ": " +
                                     std::to_string(decoded.cols) + "x" +
                                     std::to_string(decoded.rows) + ", " +
                                     std::to_string(decoded.channels()) + " channels");
    }

    // An error inside the OpenCV DLL reaches this program as an exception it can catch.
    bool caught = false;
    try {
        cv::Mat grey;
        // This conversion needs three or four channels; the one-channel input makes OpenCV throw a
        // cv::Exception, which derives from std::exception.
        cv::cvtColor(cv::Mat(2, 2, CV_8UC1), grey, cv::COLOR_BGR2GRAY);
    } catch (const std::exception&) {
        caught = true;
    }
    report(caught, "an OpenCV exception caught across the DLL boundary");

    // OpenCV's own threads, started from a thread of this program.
    cv::Mat blurred;
    std::thread worker([&] { cv::GaussianBlur(image, blurred, {5, 5}, 0); });
    // `blurred` belongs to the worker until this join; reading its size earlier would be a race.
    worker.join();
    report(blurred.size() == image.size(),
           "opencv in a std::thread, " + std::to_string(cv::getNumThreads()) + " threads");
}

}  // namespace

int main(int argc, char** argv) {
    // Exit code 2 means wrong usage, which a calling script can tell from 1, a failed check.
    if (argc < 3) {
        std::fprintf(stderr, "usage: libraries PNG WEBP\n");
        return 2;
    }
    // Comes before the first curl call and while the program still has one thread, as curl's
    // global setup may not be thread-safe.
    curl_global_init(CURL_GLOBAL_DEFAULT);
    check_sqlite();
    check_curl();
    check_zip();
    check_qrencode();
    check_opencv(argv[1], argv[2]);
    curl_global_cleanup();
    std::printf("libraries: %d failed\n", failures);
    return failures == 0 ? 0 : 1;
}
