#include "layouts/export/export_manager.hpp"

#include <gtest/gtest.h>
#include <zip.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <deque>

#include "core/platform/paths.hpp"
#include "service/streams/receiver_picture_source.hpp"
#include "streaming/receiver.hpp"
#include "support/fake_plugin.hpp"
#include "support/fake_xplane.hpp"
#include "support/ftp_server.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"
#include "support/wine.hpp"

namespace panelora::layouts {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string QUESTION =
    "ask: Export Complete | Do you want to send the instrument textures to the developer via "
    "direct upload?";
const std::string UPLOADED =
    "info: Export Successful | Aircraft exported and uploaded successfully!\n\nFile: "
    "Aerobask_E55P.zip";

// The desktop window as the export sees it: a user-interface thread of its own that runs what is
// posted, records every change shown and answers the upload question.
class FakeExportView final : public ExportView {
  public:
    FakeExportView() : _thread([this] { _run(); }) {}
    ~FakeExportView() override {
        {
            // The flag is set under the lock, so the thread cannot test it, miss the wake-up and
            // then sleep on.
            const std::lock_guard lock(_mutex);
            _closing = true;
        }
        _wake.notify_all();
        // The thread runs what is still queued before it ends, so actions posted earlier are not
        // lost.
        _thread.join();
    }

    void post(std::function<void()> action) override {
        const std::lock_guard lock(_mutex);
        _queue.push_back(std::move(action));
        _wake.notify_all();
    }
    void show_progress() override { _record("show"); }
    void close_progress() override { _record("close"); }
    void set_status(const std::string& text) override { _record("status: " + text); }
    void set_progress(double fraction) override {
        // to_string writes six decimals and the first four characters are kept, which cuts rather
        // than rounds: a third gives "0.33", two thirds "0.66".
        _record("progress: " + std::to_string(fraction).substr(0, 4));
    }
    void show_error(const std::string& title, const std::string& text) override {
        _record("error: " + title + " | " + text);
    }
    void show_info(const std::string& title, const std::string& text) override {
        _record("info: " + title + " | " + text);
    }
    void ask_yes_no(const std::string& title, const std::string& text,
                    std::function<void(bool)> answer) override {
        _record("ask: " + title + " | " + text);
        // The answer goes through the queue like a click would, so the callback never runs inside
        // the call that asks. `upload` is read only when the action runs.
        post([this, answer = std::move(answer)] { answer(upload); });
    }

    // Returns a copy, so that callers can search it without holding the lock while new events come
    // in.
    std::vector<std::string> events() const {
        const std::lock_guard lock(_mutex);
        return _events;
    }
    bool saw(const std::string& event) const {
        const auto all = events();
        return std::find(all.begin(), all.end(), event) != all.end();
    }
    bool wait_for(const std::string& event, std::chrono::milliseconds timeout = 10s) const {
        return test::eventually([&] { return saw(event); }, timeout);
    }
    // Whether `expected` occurs in this order (not necessarily next to each other).
    bool saw_in_order(const std::vector<std::string>& expected) const {
        const auto all = events();
        auto at = all.begin();
        for (const std::string& event : expected) {
            // Each search starts at the last match and not at the beginning, which is what makes
            // the order count.
            at = std::find(at, all.end(), event);
            if (at == all.end()) {
                return false;
            }
        }
        return true;
    }
    // Needed between rounds of one test: a leftover "close" or question would satisfy the next
    // wait at once.
    void clear() {
        const std::lock_guard lock(_mutex);
        _events.clear();
    }

    // Set on the test's thread and read on the window's thread, hence atomic.
    std::atomic<bool> upload{false};

  private:
    void _record(std::string event) {
        const std::lock_guard lock(_mutex);
        _events.push_back(std::move(event));
    }
    void _run() {
        std::unique_lock lock(_mutex);
        while (true) {
            _wake.wait(lock, [&] { return _closing || !_queue.empty(); });
            // The wait ends when closing or when there is work, so an empty queue here means
            // closing.
            if (_queue.empty()) {
                return;
            }
            auto action = std::move(_queue.front());
            _queue.pop_front();
            // The action runs without the lock, because recording an event or posting another
            // action takes the same mutex and would deadlock.
            lock.unlock();
            action();
            lock.lock();
        }
    }

    mutable std::mutex _mutex;
    std::condition_variable _wake;
    std::deque<std::function<void()>> _queue;
    std::vector<std::string> _events;
    bool _closing = false;
    // Has to stay the last member: the thread starts during construction and uses the mutex, the
    // queue and the flag at once, so they must exist by then.
    std::thread _thread;
};

// Name and bytes of every member, read back with libzip; every member must be deflated.
std::map<std::string, std::string> read_archive(const fs::path& path) {
    // Sorted by name, so the order of the members inside the archive does not matter to the
    // comparison.
    std::map<std::string, std::string> members;
    int error = 0;
    zip_t* archive = zip_open(core::utf8_path(path).c_str(), ZIP_RDONLY, &error);
    if (archive == nullptr) {
        ADD_FAILURE() << "cannot open " << path;
        return members;
    }
    for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
        zip_stat_t stat;
        zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &stat);
        EXPECT_EQ(stat.comp_method, ZIP_CM_DEFLATE) << stat.name;
        // The size in the entry is the uncompressed one, so a single read has to fill the whole
        // buffer.
        std::string bytes(stat.size, '\0');
        zip_file_t* file = zip_fopen_index(archive, static_cast<zip_uint64_t>(i), 0);
        EXPECT_EQ(zip_fread(file, bytes.data(), bytes.size()),
                  static_cast<zip_int64_t>(bytes.size()));
        zip_fclose(file);
        // The name belongs to the open archive; using it as the map's key copies it before the
        // archive is closed.
        members[stat.name] = bytes;
    }
    zip_close(archive);
    return members;
}

// Its one caller is compiled only outside Windows, so elsewhere it would raise an unused-function
// warning.
[[maybe_unused]] std::string command_output(const std::string& command) {
    std::string output;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[512];
        while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
            output += buffer;
        }
        ::pclose(pipe);
    }
    return output;
}

// Directory iteration has no fixed order, so the names are sorted to be comparable.
std::vector<std::string> folder_entries(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Files a store left unfinished anywhere on the FTP server.
std::vector<std::string> partial_files(const fs::path& root) {
    std::vector<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (entry.path().extension() == ".part") {
            found.push_back(entry.path().filename().string());
        }
    }
    return found;
}

// Bytes no compressor shrinks, so that an archive holding them is as large as they are.
std::string noise(std::size_t size) {
    std::string bytes(size, '\0');
    // A fixed seed gives the same bytes in each run.
    std::uint32_t seed = 2024;
    for (char& c : bytes) {
        seed = seed * 1103515245u + 12345u;
        // The top byte is taken because the low bits of such a generator repeat quickly: the
        // lowest byte has a period of at most 256 and would compress well. The unsigned arithmetic
        // wraps at 32 bits by rule.
        c = static_cast<char>(seed >> 24);
    }
    return bytes;
}

Json plugin_header() {
    Json header = test::FakePlugin::default_header();
    // The first two pieces of this id give the author Aerobask, the icao E55P and the archive name
    // Aerobask_E55P.zip. The third appears only in the full id in info.json.
    header["aircraft"] = "Aerobask_E55P_G1000";
    return header;
}

// Sets up a connected receiver whose callbacks stand for the editor and count what reaches them,
// so a test can tell whether a picture went to the editor or to the export.
class ExportManagerTest : public ::testing::Test {
  protected:
    ExportManagerTest() {
        config.XPLANE_PORT = xplane.port();
        receiver.set_on_gallery_start([this](long long count) { editor_gallery = count; });
        receiver.start([this](const core::SharedBytes&, int) { ++editor_frames; });
        // An export refuses to start without a plugin connection, so the fixture waits for it.
        // EXPECT is used because the ASSERT macros return from the function, which a constructor
        // does not allow.
        EXPECT_TRUE(test::eventually([&] { return receiver.connected(); }));
    }
    ~ExportManagerTest() override {
        // The manager goes first, while the receiver, the window and the workers it uses still
        // exist.
        manager.reset();
        // Stopped by hand, because the counters its callbacks write to are declared after the
        // receiver and would be destroyed before it.
        receiver.stop();
    }

    ExportManager& make_manager(const std::function<void(ExportOptions&)>& tweak = {}) {
        // The old manager is gone before the new one is built, so two of them never share the
        // receiver and the window.
        manager.reset();
        ExportOptions options;
        options.working_dir = work.path();
        options.resolve_xplane_path = [this] {
            return std::optional<fs::path>(xplane_folder.path());
        };
        options.open_folder = [this](const fs::path& folder) {
            // The folder may be opened from another thread than the one that reads the list.
            const std::lock_guard lock(opened_mutex);
            opened.push_back(folder);
        };
        // Short waits keep the tests quick. A test that needs other values sets them in `tweak`,
        // which runs after these.
        options.fetch_listen = 500ms;
        options.fetch_silence = 150ms;
        options.upload_done_pause = 0ms;
        if (tweak) {
            tweak(options);
        }
        manager = std::make_unique<ExportManager>(config, state, workers, pictures, view, options);
        return *manager;
    }

    // Plays the plugin's side of the gallery scan the export asks for.
    void send_gallery(long long announced, const std::vector<std::uint32_t>& ids) {
        // Pictures sent before the export asked for the scan would go to the editor. A failed
        // ASSERT leaves only this helper, not the calling test.
        ASSERT_TRUE(plugin.wait_for_line("G+"));
        // The announced count is separate from the ids, so a test can promise three pictures and
        // send one.
        plugin.send_raw("GS:" + std::to_string(announced) + "\n");
        for (const std::uint32_t id : ids) {
            plugin.send_frame(id, "image-" + std::to_string(id));
        }
    }

    // The editor's callbacks work again once the export let go of them.
    void expect_receiver_given_back() {
        // Exactly one more frame must arrive. No scan in these tests announces 7 pictures, so that
        // count can only come from here.
        const int before = editor_frames;
        plugin.send_raw("GS:7\n");
        plugin.send_frame(1, "after");
        EXPECT_TRUE(
            test::eventually([&] { return editor_frames == before + 1 && editor_gallery == 7; }));
    }

    test::CapturedLog log;
    test::TempDir work;
    test::TempDir xplane_folder;
    test::FakeXplane xplane;
    test::FakePlugin plugin{plugin_header()};
    core::State state;
    core::Config config;
    streaming::PaneloraReceiver receiver{
        state,
        streaming::ReceiverOptions{"127.0.0.1", plugin.port(), [] { return true; }, 0.05, 0.05}};
    service::ReceiverPictureSource pictures{receiver};
    std::atomic<int> editor_frames{0};
    // -1 stands for no gallery seen yet, since 0 is a count the plugin can announce.
    std::atomic<long long> editor_gallery{-1};
    std::mutex opened_mutex;
    std::vector<fs::path> opened;
    FakeExportView view;
    core::WorkerPool workers{{.threads = 2, .queue_limit = 16}};
    // Declared last because it uses the members above; a test that never makes a manager leaves it
    // null.
    std::unique_ptr<ExportManager> manager;
};

TEST_F(ExportManagerTest, AGalleryOfThreePicturesBecomesTheExportPackage) {
    // Four datarefs are listed, but the messages below speak of three, so one is left out before
    // the fetch.
    test::write_file(xplane_folder / "Resources" / "plugins" / "DataRefs.txt",
                     "aerobask/e55p/pfd_brightness\tfloat\ty\n"
                     "sim/time/zulu_time_sec\tfloat\n"
                     "laminar/c172/knob\tint\n"
                     "sim/cockpit/radios/com1_freq_hz\tint\n");
    // Only two of the three names asked for get a value, so the third must be missing from the
    // JSON rather than appear as null or zero.
    xplane.answer_rref(
        {{"sim/cockpit/radios/com1_freq_hz", 12345.0f}, {"aerobask/e55p/pfd_brightness", 0.5f}});
    make_manager().start_export();
    send_gallery(3, {12, 18, 22});

    ASSERT_TRUE(view.wait_for(QUESTION));
    ASSERT_TRUE(
        view.wait_for("info: Manual Send | Please send the zip file to the developer "
                      "manually.\n\nOpening folder..."));
    // The list leaves out the second picture's steps; other events may lie between those named
    // here.
    EXPECT_TRUE(view.saw_in_order(
        {"show", "status: Status: Requesting Texture Scan...",
         "status: Status: Receiving Textures (0/3)...", "progress: 0.33",
         "status: Status: Receiving Textures (1/3)...", "progress: 1.00",
         "status: Status: Receiving Textures (3/3)...", "status: Status: Processing...",
         "status: Status: Saving Textures...", "status: Status: Creating JSON...",
         "status: Status: Scanning Aircraft Datarefs...",
         "status: Status: Fetching Values for 3 Datarefs...",
         "status: Status: Fetching Values (0/3)...", "status: Status: Zipping...", "close",
         QUESTION}));
    EXPECT_EQ(editor_frames, 0) << "the export's pictures are not the editor's";
    // The folder may be opened a little after the message is recorded, so this is waited for.
    EXPECT_TRUE(test::eventually([&] {
        const std::lock_guard lock(opened_mutex);
        return opened == std::vector<fs::path>{work.path()};
    }));

    const fs::path archive = work / "Aerobask_E55P.zip";
    EXPECT_EQ(manager->final_zip_path(), archive);
    EXPECT_EQ(folder_entries(work.path()), std::vector<std::string>{"Aerobask_E55P.zip"})
        << "no temporary folder is left";
    const auto members = read_archive(archive);
    // The whole content is compared, down to the four-space indent and the lack of a final line
    // break.
    EXPECT_EQ(
        members,
        (std::map<std::string, std::string>{
            {"12.webp", "image-12"},
            {"18.webp", "image-18"},
            {"22.webp", "image-22"},
            {"info.json",
             "{\n    \"author\": \"Aerobask\",\n    \"icao\": \"E55P\",\n    \"aircraft_id\": "
             "\"Aerobask_E55P_G1000\"\n}"},
            {"aircraft_datarefs.json",
             "{\n    \"aerobask/e55p/pfd_brightness\": 0.5,\n    "
             "\"sim/cockpit/radios/com1_freq_hz\": "
             "12345.0\n}"},
        }));
#if defined(_WIN32)
    test::skip_case("Info-ZIP's listing", "unzip, the independent reader, is a program of Linux");
#else
    // Reads the archive with a program that does not share the library used above, so a mistake
    // common to writing and reading it back would show.
    const std::string listing = command_output("unzip -l '" + archive.string() + "'");
    for (const auto& [name, bytes] : members) {
        EXPECT_NE(listing.find(name), std::string::npos) << listing;
    }
    // Three pictures and two JSON files.
    EXPECT_NE(listing.find("5 files"), std::string::npos) << listing;
#endif

    const auto requests = xplane.rref_requests();
    // Three subscriptions and three cancels, so the dataref that was never answered is cancelled
    // as well.
    EXPECT_EQ(requests.size(), 6u);
    EXPECT_TRUE(xplane.open_subscriptions().empty()) << "every subscription is cancelled";
    EXPECT_TRUE(log.contains("[ExportManager] Exporting 3 datarefs."));
    EXPECT_TRUE(log.contains("X-Plane Path deduced: " + xplane_folder.path().string()));
    EXPECT_FALSE(manager->is_exporting());
    expect_receiver_given_back();
}

TEST_F(ExportManagerTest, TheExportEndsWhenThePictureScanComesToNothing) {
    // One way for a scan to fail. The last entry of `shown` is the event the loop waits for, so it
    // must be the last thing the window is told.
    struct Case {
        std::string name;
        std::function<void()> act;
        std::vector<std::string> shown;
    };
    // The lambdas reach `manager` through the fixture when they run, so each acts on the manager
    // made for its own round.
    const std::vector<Case> cases = {
        {"no textures",
         [&] { send_gallery(0, {}); },
         {"status: Status: No textures found.", "close",
          "error: Export Failed | No textures found."}},
        {"cancel",
         [&] {
             // Cancelled only after the plugin was asked, so that a scan really is under way.
             ASSERT_TRUE(plugin.wait_for_line("G+"));
             manager->cancel_export();
         },
         {"close"}},
        {"watchdog",
         [&] { send_gallery(3, {12}); },
         {"status: Status: Receiving Textures (1/3)...", "close",
          "error: Export Failed | Timeout: Not all images received."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case ends with "close" among its events, so the last round's events have to go
        // before the next start.
        view.clear();
        make_manager([](ExportOptions& options) {
            // In the third case one picture of three arrives and then nothing more, which is what
            // lets this short limit run out.
            options.watchdog_timeout = 300ms;
        }).start_export();
        c.act();
        ASSERT_TRUE(view.wait_for(c.shown.back()));
        EXPECT_TRUE(view.saw_in_order(c.shown));
        EXPECT_FALSE(manager->is_exporting());
        expect_receiver_given_back();
        // Counted after the check above, which has itself sent a frame to the editor.
        const int before = editor_frames;
        plugin.send_frame(18, "late");
        ASSERT_TRUE(test::eventually([&] { return editor_frames == before + 1; }))
            << "a late picture is the editor's";
        EXPECT_FALSE(view.saw(QUESTION));
    }
    EXPECT_TRUE(log.contains("[ExportManager] Timeout reached!"));
    EXPECT_TRUE(log.contains("[ExportManager] Gallery Start: 0 images expected."));
}

TEST_F(ExportManagerTest, ProcessingThatOutlastsTheWatchdogIsNoTimeout) {
    // One dataref and an X-Plane that never answers: the fetch alone waits longer than the
    // watchdog.
    test::write_file(xplane_folder / "Resources" / "DataRefs.txt", "sim/silent/value float\n");
    make_manager([](ExportOptions& options) {
        options.watchdog_timeout = 100ms;
        options.fetch_silence = 400ms;
    }).start_export();
    send_gallery(3, {12, 18, 22});
    ASSERT_TRUE(view.wait_for(QUESTION));
    // The question comes after the fetch has waited its 400 ms, so a watchdog still running would
    // have struck at 100 ms.
    EXPECT_FALSE(log.contains("Timeout"));
    EXPECT_FALSE(view.saw("error: Export Failed | Timeout: Not all images received."));
}

TEST_F(ExportManagerTest, ACancelStopsTheProcessingAndNothingIsAsked) {
    // X-Plane never answers and the fetch would listen for a minute per batch: the processing
    // sits in it until stopped.
    std::string names;
    // 250 names make three batches of at most 100, so there is more to send when the cancel comes.
    for (int i = 0; i < 250; ++i) {
        names += "sim/test/value_" + std::to_string(i) + " float\n";
    }
    test::write_file(xplane_folder / "Resources" / "DataRefs.txt", names);
    xplane.answer_rref({});
    make_manager([](ExportOptions& options) {
        options.fetch_listen = std::chrono::minutes(1);
        options.fetch_silence = std::chrono::minutes(1);
    }).start_export();
    send_gallery(2, {12, 18});
    ASSERT_TRUE(view.wait_for("status: Status: Fetching Values (0/250)..."));
    ASSERT_EQ(folder_entries(work.path()).size(), 1u) << "the scratch folder";

    manager->cancel_export();
    // The limit is well below the one-minute waits, so the fetch cannot simply have run out.
    ASSERT_TRUE(test::eventually([&] { return manager->idle(); }, 20s)) << "the fetch stops";
    EXPECT_EQ(folder_entries(work.path()), std::vector<std::string>{})
        << "neither the scratch folder nor an archive is left";
    EXPECT_FALSE(view.saw(QUESTION));
    EXPECT_TRUE(view.saw_in_order({"status: Status: Fetching Values (0/250)...", "close"}));
    ASSERT_TRUE(test::eventually([&] { return xplane.open_subscriptions().empty(); }));
    // 100 subscriptions and 100 cancels of the first batch.
    EXPECT_EQ(xplane.rref_requests().size(), 200u) << "the second batch is never sent";
    EXPECT_TRUE(log.contains("[ExportManager] Export cancelled."));
    expect_receiver_given_back();

    // The same manager starts afresh.
    test::write_file(xplane_folder / "Resources" / "DataRefs.txt", "");
    view.clear();
    // The manager still has its one-minute fetch waits. The dataref list was emptied above so that
    // this run has nothing to wait for.
    manager->start_export();
    plugin.send_raw("GS:1\n");
    plugin.send_frame(22, "image-22");
    ASSERT_TRUE(view.wait_for(QUESTION));
    EXPECT_EQ(read_archive(work / "Aerobask_E55P.zip").count("22.webp"), 1u);
}

TEST_F(ExportManagerTest, FailuresBeforeTheQuestionAreShown) {
    // Without a plugin connection nothing starts.
    streaming::PaneloraReceiver idle{
        state, streaming::ReceiverOptions{"127.0.0.1", plugin.port(), [] { return true; }}};
    {
        ExportOptions options;
        options.working_dir = work.path();
        // The receiver behind this source was never started, so it has no connection although the
        // plugin is listening.
        service::ReceiverPictureSource idle_pictures(idle);
        ExportManager unconnected(config, state, workers, idle_pictures, view, options);
        unconnected.start_export();
        ASSERT_TRUE(view.wait_for("error: Error | Not connected to X-Plane Plugin."));
        EXPECT_FALSE(view.saw("show"));
    }
    // A processing failure (the archive's name is taken by a folder) still removes the scratch
    // folder.
    fs::create_directory(work / "Aerobask_E55P.zip");
    make_manager().start_export();
    send_gallery(2, {12, 18});
    ASSERT_TRUE(test::eventually([&] {
        // The middle of the message is not spelled out here, so only its beginning and the
        // archive's name are looked for.
        for (const std::string& event : view.events()) {
            if (event.starts_with("error: Export Failed | ") &&
                event.find("Aerobask_E55P.zip") != std::string::npos) {
                return true;
            }
        }
        return false;
    }));
    EXPECT_FALSE(view.saw(QUESTION));
    // What remains is the folder that took the name; it is not removed to make room.
    EXPECT_EQ(folder_entries(work.path()), std::vector<std::string>{"Aerobask_E55P.zip"});
    expect_receiver_given_back();
}

// Adds a local FTP server and a window that answers yes to the upload question.
class ExportUploadTest : public ExportManagerTest {
  protected:
    ExportUploadTest() {
        // Only this folder exists below the login folder, so a directory named "missing" really is
        // missing.
        fs::create_directory(ftp_root / "uploads");
        config.deployment.FTP_HOST = "127.0.0.1";
        config.deployment.FTP_USER = "maker";
        config.deployment.FTP_PASS = PASSWORD;
        view.upload = true;
    }

    // The check is made here and not in the constructor, because a skip in SetUp also keeps the
    // test body from running.
    void SetUp() override {
        if (const auto why = test::LocalFtpServer::unavailable()) {
            GTEST_SKIP() << *why;
        }
        ftp.emplace(ftp_root.path(), "maker", PASSWORD);
    }

    void export_and_upload() {
        view.clear();
        make_manager([this](ExportOptions& options) {
            // Runs while the manager is being made, so the server must have been started by then,
            // as SetUp does.
            options.ftp_port = ftp->port();
        }).start_export();
        send_gallery(1, {12});
    }

    static constexpr const char* PASSWORD = "s3cret-Pass_1234";
    test::TempDir ftp_root;
    // Optional because it is started only where a server is available. It is declared after its
    // folder, so it stops before the folder is removed.
    std::optional<test::LocalFtpServer> ftp;
};

TEST_F(ExportUploadTest, TheArchiveLandsInTheConfiguredFolder) {
    struct Case {
        std::string directory;
        std::string landing;  // below the login folder
    };
    // A leading slash makes no difference: "uploads" and "/uploads" end in the same place. A
    // directory that does not exist falls back to the login folder instead of failing the upload.
    const std::vector<Case> cases = {
        {"/", ""}, {"", ""}, {"uploads", "uploads"}, {"/uploads", "uploads"}, {"missing", ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE("FTP_DIRECTORY " + c.directory);
        config.deployment.FTP_DIRECTORY = c.directory;
        const fs::path landed = ftp_root.path() / c.landing / "Aerobask_E55P.zip";
        // The older file lies exactly where the new one is expected, so each case also checks that
        // it is replaced.
        test::write_file(landed, "an older upload");
        export_and_upload();
        ASSERT_TRUE(view.wait_for(UPLOADED));
        EXPECT_TRUE(view.saw_in_order(
            {QUESTION, "show", "status: Status: Connecting to 127.0.0.1...", "progress: 0.10",
             "status: Status: Uploading Aerobask_E55P.zip...", "progress: 0.30", "progress: 1.00",
             "status: Status: Upload Complete!", "close", UPLOADED}));
        EXPECT_EQ(test::read_file(landed), test::read_file(work / "Aerobask_E55P.zip"))
            << "replaced by the new archive";
        EXPECT_EQ(partial_files(ftp_root.path()), std::vector<std::string>{});
        EXPECT_FALSE(manager->is_exporting());
        fs::remove(landed);
    }
}

TEST_F(ExportUploadTest, ACancelDuringTheUploadLeavesNothingOnTheServer) {
    const test::LocalFtpServer slow(ftp_root.path(), "maker", PASSWORD, 64 * 1024);
    test::write_file(ftp_root / "Aerobask_E55P.zip", "an older upload");
    // Uses the port of the server made in this test and not the one the fixture started.
    make_manager([&](ExportOptions& options) { options.ftp_port = slow.port(); }).start_export();
    ASSERT_TRUE(plugin.wait_for_line("G+"));
    plugin.send_raw("GS:1\n");
    // 2 MiB of noise stay about that size in the archive, so the upload lasts long enough to be
    // cancelled midway. A small text picture would be through at once.
    plugin.send_frame(12, noise(std::size_t{2} << 20));
    // A partial file is growing on the server.
    ASSERT_TRUE(test::eventually(
        [&] {
            const auto partial = partial_files(ftp_root.path());
            // The size is checked too, since a file that has only been created does not show that
            // data is flowing.
            return partial.size() == 1 && fs::file_size(ftp_root / partial[0]) > 0;
        },
        30s));
    ASSERT_TRUE(view.saw("status: Status: Uploading Aerobask_E55P.zip..."));

    manager->cancel_export();
    ASSERT_TRUE(test::eventually([&] { return manager->idle(); }, 30s));
    EXPECT_EQ(partial_files(ftp_root.path()), std::vector<std::string>{});
    // The new data goes into a .part file first, so the old archive keeps its content until an
    // upload is complete. Comparing inside EXPECT_TRUE keeps a mismatch from printing megabytes.
    EXPECT_TRUE(test::read_file(ftp_root / "Aerobask_E55P.zip") == "an older upload")
        << "the file on the server is left as it was";
    EXPECT_TRUE(log.contains("[ExportManager] Upload cancelled."));
    EXPECT_FALSE(log.contains("FTP Error"));
    // A cancel is the user's own choice, so the window shows neither an error nor a success
    // message for it.
    for (const std::string& event : view.events()) {
        EXPECT_FALSE(event.starts_with("error:") || event.starts_with("info:")) << event;
    }
    EXPECT_TRUE(fs::exists(work / "Aerobask_E55P.zip")) << "the archive stays for a manual send";
}

TEST_F(ExportUploadTest, AWrongPasswordFailsWithoutShowingIt) {
    // Replaces the right password set by the fixture; the server still expects the old one.
    config.deployment.FTP_PASS = "wrong-password-99";
    export_and_upload();
    std::string shown;
    ASSERT_TRUE(test::eventually(
        [&] {
            for (const std::string& event : view.events()) {
                if (event.starts_with("error: Export Failed | Upload Failed: ")) {
                    // Kept for the check below, because the rest of the message is not fixed here.
                    shown = event;
                    return true;
                }
            }
            return false;
        },
        20s));  // the server answers a failed login only after a pause
    EXPECT_EQ(shown.find("wrong-password-99"), std::string::npos) << shown;
    EXPECT_TRUE(log.contains("[ExportManager] FTP Error: "));
    // Every captured line is searched, not only the FTP one, since the password could slip into a
    // message about the settings or the connection.
    for (const std::string& line : log.lines()) {
        EXPECT_EQ(line.find("wrong-password-99"), std::string::npos) << line;
    }
    EXPECT_FALSE(fs::exists(ftp_root / "Aerobask_E55P.zip"));
    EXPECT_TRUE(fs::exists(work / "Aerobask_E55P.zip")) << "the archive stays for a manual send";
    EXPECT_FALSE(manager->is_exporting());
}

}  // namespace
}  // namespace panelora::layouts
