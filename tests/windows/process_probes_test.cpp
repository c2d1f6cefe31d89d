// The process and window probes against Wine's real process list and window manager.
#include "core/platform/process_probes.hpp"

// Winsock first: the IP helper's socket tables need it.
#include <winsock2.h>
// Then the socket tables, and the rest.
#include <gtest/gtest.h>
#include <iphlpapi.h>

#include <algorithm>
#include <vector>

#include "core/net/network_probes.hpp"
#include "core/net/sockets.hpp"
#include "core/platform/os_services.hpp"
#include "core/platform/win_registry.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"
#include "windows/windows_test_support.hpp"
#include "xplane/installation.hpp"

namespace panelora::core {
namespace {

namespace fs = std::filesystem;
using test::eventually;

bool listed(const fs::path& executable) {
    const auto processes = list_processes();
    return std::any_of(processes.begin(), processes.end(), [&](const ProcessInfo& process) {
        return process.name == "X-Plane.exe" && fs::equivalent(process.executable_path, executable);
    });
}

TEST(ProcessProbesTest, AProcessNamedAsXPlaneIsSeenUntilItEnds) {
    const test::TempDir dir;
    const fs::path xplane = dir / "X-Plane 12" / "X-Plane.exe";
    fs::create_directories(xplane.parent_path());
    fs::create_directories(dir / "X-Plane 12" / "Resources");
    fs::copy_file(test::build_output("idle_process.exe"), xplane);
    ASSERT_FALSE(is_process_running({"x-plane.exe"}));

    test::ChildProcess running(xplane);
    EXPECT_TRUE(eventually([] { return is_process_running({"x-plane.exe"}); }));
    EXPECT_TRUE(eventually([&] { return listed(xplane); }));
    // The window decides while the look-up works: a process without X-Plane's window is not
    // yet a running simulator.
    EXPECT_FALSE(is_xplane_running());

    // The installation is found from the running process's executable.
    const Config config;
    State state;
    const win::RegistrySettingsStore settings("Software\\PaneloraTests\\Unused");
    const xplane::XplaneInstallation installation(config, state, settings);
    const auto found = installation.get_xplane_path();
    ASSERT_TRUE(found);
    EXPECT_TRUE(fs::equivalent(*found, dir / "X-Plane 12"));

    running.end();
    EXPECT_TRUE(eventually([] { return !is_process_running({"x-plane.exe"}); }));
}

// A socket of this process bound to an ephemeral loopback port, and the port.
std::pair<net::UniqueSocket, std::uint16_t> bound_socket(int type) {
    net::UniqueSocket socket(net::open_socket(AF_INET, type));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof address;
    if (!socket.valid() ||
        ::bind(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(socket.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ADD_FAILURE() << "cannot bind: " << net::last_error_text();
    }
    return {std::move(socket), ntohs(address.sin_port)};
}

// Windows names this program; Wine lists the sockets without their owners, which reads as
// "System".
void expect_owned_here(const std::optional<std::string>& owner) {
    ASSERT_TRUE(owner);
    EXPECT_TRUE(*owner == "windows_tests.exe" || *owner == "System") << *owner;
}

// Wine reports this process's own sockets as "System". The checks that a number is free over TCP
// take fresh numbers until one is clear of other programs' listeners; a lookup that mixed up the
// protocols, or kept a closed listener, would fail every time.
TEST(ProcessProbesTest, PortOwnersAreFoundPerProtocol) {
    bool free_over_tcp = false;
    for (int attempt = 0; attempt < 5 && !free_over_tcp; ++attempt) {
        std::uint16_t tcp_port = 0;
        std::uint16_t udp_port = 0;
        bool datagram_only = false;
        {
            const auto [listener, tcp] = bound_socket(SOCK_STREAM);
            ASSERT_EQ(::listen(listener.get(), 1), 0);
            const auto [datagram, udp] = bound_socket(SOCK_DGRAM);
            tcp_port = tcp;
            udp_port = udp;

            expect_owned_here(get_port_owner(tcp_port));
            expect_owned_here(get_port_owner(udp_port, "udp"));
            datagram_only = get_port_owner(udp_port, "tcp") == std::nullopt;
        }
        EXPECT_EQ(get_port_owner(udp_port, "udp"), std::nullopt) << "free once the socket is gone";
        free_over_tcp = datagram_only && get_port_owner(tcp_port) == std::nullopt;
    }
    EXPECT_TRUE(free_over_tcp) << "a datagram socket's number or a closed listener's number "
                                  "was taken over TCP in every attempt";
}

sockaddr_in loopback(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// Whether the system lists a connection in TIME_WAIT on local `port`.
bool time_wait_on(std::uint16_t port) {
    std::vector<unsigned char> buffer(1 << 20);
    auto size = static_cast<DWORD>(buffer.size());
    if (::GetExtendedTcpTable(buffer.data(), &size, FALSE, AF_INET, TCP_TABLE_OWNER_PID_ALL, 0) !=
        NO_ERROR) {
        return false;
    }
    const auto* table = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(buffer.data());
    for (DWORD i = 0; i < table->dwNumEntries; ++i) {
        const auto& row = table->table[i];
        if (ntohs(static_cast<u_short>(row.dwLocalPort)) == port &&
            row.dwState == MIB_TCP_STATE_TIME_WAIT) {
            return true;
        }
    }
    return false;
}

// After a restart the system still keeps, for a while, the connections the server closed. They
// do not stop anyone from listening on the port, so they are no conflict; the listener was.
TEST(ProcessProbesTest, ClosedConnectionsOnAPortHaveNoOwner) {
    std::uint16_t port = 0;
    {
        const auto [listener, number] = bound_socket(SOCK_STREAM);
        port = number;
        ASSERT_EQ(::listen(listener.get(), 1), 0);
        const net::UniqueSocket client(net::open_socket(AF_INET, SOCK_STREAM));
        const sockaddr_in address = loopback(port);
        ASSERT_EQ(
            ::connect(client.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address),
            0);
        net::UniqueSocket answered(::accept(listener.get(), nullptr, nullptr));
        ASSERT_TRUE(answered.valid());
        expect_owned_here(get_port_owner(port));
        answered.reset();  // the server's side closes first, as after a page it served
    }
    ASSERT_TRUE(eventually([&] { return time_wait_on(port); })) << "no TIME_WAIT on the port";
    EXPECT_EQ(get_port_owner(port), std::nullopt);
}

// A top-level window of the given class, owned by this thread.
class TestWindow {
  public:
    explicit TestWindow(const wchar_t* window_class) : _class(window_class) {
        WNDCLASSW description{};
        description.lpfnWndProc = ::DefWindowProcW;
        description.hInstance = ::GetModuleHandleW(nullptr);
        description.lpszClassName = window_class;
        ::RegisterClassW(&description);
        _window = ::CreateWindowExW(0, window_class, L"probe", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100,
                                    nullptr, nullptr, description.hInstance, nullptr);
    }
    ~TestWindow() {
        if (_window != nullptr) {
            ::DestroyWindow(_window);
        }
        ::UnregisterClassW(_class, ::GetModuleHandleW(nullptr));
    }
    TestWindow(const TestWindow&) = delete;
    TestWindow& operator=(const TestWindow&) = delete;
    bool created() const { return _window != nullptr; }

  private:
    const wchar_t* _class;
    HWND _window = nullptr;
};

TEST(ProcessProbesTest, TheSimulatorsWindowClassesDecide) {
    EXPECT_EQ(platform::top_level_window_exists("X-System"), false);
    EXPECT_FALSE(is_xplane_running());
    EXPECT_FALSE(is_msfs_running());
    {
        const TestWindow xplane(L"X-System");
        ASSERT_TRUE(xplane.created());
        EXPECT_EQ(platform::top_level_window_exists("X-System"), true);
        EXPECT_TRUE(is_xplane_running());
        EXPECT_FALSE(is_msfs_running());
    }
    EXPECT_FALSE(is_xplane_running());
    const TestWindow msfs(L"AceApp");
    ASSERT_TRUE(msfs.created());
    EXPECT_TRUE(is_msfs_running());
}

}  // namespace
}  // namespace panelora::core
