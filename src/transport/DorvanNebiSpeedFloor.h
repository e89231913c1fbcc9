#pragma once

// The low-speed limit of a cloud exchange. Internal: not installed with the
// public headers.

#include <chrono>
#include <cstddef>

namespace DorvanNebi::transport
{
// Watches the bytes an exchange moves, both ways, in windows of a fixed
// length: a window that ends with fewer bytes than the floor makes Moved
// throw Poco::TimeoutException. The first window opens with the first
// transfer after construction or Restart, so that connecting, and the peer's
// thinking before it answers, are bounded by the time-outs alone. A per-read time-out alone restarts with every
// byte, so a peer that trickles one byte a second would never be given up.
class DorvanNebiSpeedFloor
{
public:
    DorvanNebiSpeedFloor(std::size_t floorBytes, std::chrono::seconds window);

    // Called after every transfer with the bytes it moved (0 allowed).
    void Moved(std::size_t bytes);

    // The next transfer opens a new window (called when the answer begins).
    void Restart();

private:
    bool m_started = false;
    std::size_t m_floorBytes;
    std::chrono::steady_clock::duration m_window;
    std::chrono::steady_clock::time_point m_windowStart;
    std::size_t m_bytesInWindow = 0;
};
} // namespace DorvanNebi::transport
