#pragma once

// A file read as the size it had when it was opened. Internal: not installed
// with the public headers.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <streambuf>
#include <vector>

namespace DorvanNebi::transport
{
// A read-only stream buffer over a file that hands out exactly the bytes the
// file had when it was opened. A file that shrinks meanwhile ends early, one
// that grows ends at the size it had; either way IsComplete stays false, so
// that what was read is never taken for the file.
class DorvanNebiFixedSizeFileBuffer : public std::streambuf
{
public:
    // False when the file cannot be opened for reading or measured.
    bool Open(const std::filesystem::path& path);

    // Whether every byte was handed out and the file then ended there.
    bool IsComplete() const { return m_complete; }

protected:
    int_type underflow() override;

private:
    std::filebuf m_file;
    std::uint64_t m_left = 0;
    std::vector<char> m_buffer;
    bool m_complete = false;
};
} // namespace DorvanNebi::transport
