/*
 * Enforces a minimum throughput over windows of fixed length. Moved adds each transfer's bytes to
 * the open window; once the window's length has passed, it throws a timeout if the total is below
 * the floor, and otherwise opens the next window at that moment. Restart makes the next Moved open
 * a fresh window.
 */
#include <transport/DorvanNebiSpeedFloor.h>

#include <Poco/Exception.h>

#include <string>

namespace DorvanNebi::transport
{
DorvanNebiSpeedFloor::DorvanNebiSpeedFloor(std::size_t floorBytes, std::chrono::seconds window)
    : m_floorBytes(floorBytes),
      m_window(window)
{
}

void DorvanNebiSpeedFloor::Restart()
{
    m_started = false;
}

void DorvanNebiSpeedFloor::Moved(std::size_t bytes)
{
    const auto now = std::chrono::steady_clock::now();
    if (!m_started)
    {
        m_started = true;
        m_windowStart = now;
        m_bytesInWindow = 0;
    }
    m_bytesInWindow += bytes;
    if (now - m_windowStart < m_window)
    {
        return;
    }
    // Example: with a floor of 1000 bytes and a 10 s window, 600 bytes counted by the first call
    // at or after 10 s throw; 1200 bytes instead reset the count to zero.
    if (m_bytesInWindow < m_floorBytes)
    {
        throw Poco::TimeoutException("the peer moved " + std::to_string(m_bytesInWindow) + " bytes in " +
                                     std::to_string(std::chrono::duration_cast<std::chrono::seconds>(
                                                        now - m_windowStart)
                                                        .count()) +
                                     " s, below the low-speed limit");
    }
    m_windowStart = now;
    m_bytesInWindow = 0;
}
} // namespace DorvanNebi::transport
