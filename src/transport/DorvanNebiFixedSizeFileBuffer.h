#pragma once

// A file read as the size it had when it was opened. Internal: not installed
// with the public headers.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <streambuf>

namespace DorvanNebi::transport
{
// A read-only stream buffer over a file that hands out exactly the bytes the
// file had when it was opened. A file that shrinks meanwhile ends early, one
// that grows ends at the size it had; either way IsComplete stays false, so
// that what was read is never taken for the file. It has no buffer of its
// own: its bytes are read with sgetn (std::istream::read), straight into the
// reader's memory.
class DorvanNebiFixedSizeFileBuffer : public std::streambuf
{
public:
    // False when the file cannot be opened for reading or measured.
    bool Open(const std::filesystem::path& path);

    // Whether every byte was handed out and the file then ended there.
    bool IsComplete() const { return m_complete; }

protected:
    // Reads straight from the file into s, in as few reads as the system
    // allows: the bytes are copied once, from the file to their destination.
    std::streamsize xsgetn(char_type* s, std::streamsize count) override;

private:
    // Reads up to count of the bytes left straight into s; 0 at the end.
    std::streamsize ReadLeft(char* s, std::streamsize count);

    std::filebuf m_file;
    std::uint64_t m_left = 0;
    bool m_complete = false;
};
} // namespace DorvanNebi::transport
