#pragma once

#include <QApplication>
#include <QTemporaryDir>
#include <memory>

namespace panelora::test {

// Without a runtime folder of the session, Qt makes /tmp/runtime-<user> and leaves it there:
// the test programs, benchmarks and picture tools get a private one, removed at their end.
struct PrivateRuntimeFolder {
    PrivateRuntimeFolder() {
        if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR")) {
            folder = std::make_unique<QTemporaryDir>();
            qputenv("XDG_RUNTIME_DIR", folder->path().toLocal8Bit());
        }
    }
    std::unique_ptr<QTemporaryDir> folder;
};

// Chooses Qt's offscreen platform unless the environment names one: always for the tests, which
// must never open windows on a developer's screen; only without a display for the benchmarks.
struct OffscreenPlatform : PrivateRuntimeFolder {
    enum class When { always, without_display };
    explicit OffscreenPlatform(When when) {
        const bool display = !qEnvironmentVariableIsEmpty("DISPLAY") ||
                             !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && (when == When::always || !display)) {
            qputenv("QT_QPA_PLATFORM", "offscreen");
        }
    }
};

// The application object of the test programs and benchmarks: the platform is chosen before
// Qt reads it, which is when the application object is made.
class OffscreenApplication : private OffscreenPlatform, public QApplication {
  public:
    using When = OffscreenPlatform::When;
    OffscreenApplication(int& argc, char** argv, When when)
        : OffscreenPlatform(when), QApplication(argc, argv) {}
};

}  // namespace panelora::test
