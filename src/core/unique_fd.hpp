/*
 * Ties a POSIX descriptor to one owner: a move hands it over and leaves -1 behind, and both
 * destruction and move assignment close through reset().
 */
#pragma once

#include <unistd.h>

#include <utility>

namespace panelora::core {

// Owns one POSIX file descriptor and closes it when it goes.
class UniqueFd {
  public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : _fd(fd) {}
    ~UniqueFd() { reset(); }
    UniqueFd(UniqueFd&& other) noexcept : _fd(std::exchange(other._fd, -1)) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) {
            reset(std::exchange(other._fd, -1));
        }
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int get() const { return _fd; }
    bool valid() const { return _fd >= 0; }
    // `fd` must differ from the descriptor already held, because that one is closed before `fd` is
    // stored.
    void reset(int fd = -1) {
        if (_fd >= 0) {
            ::close(_fd);
        }
        _fd = fd;
    }

  private:
    int _fd = -1;
};

}  // namespace panelora::core
