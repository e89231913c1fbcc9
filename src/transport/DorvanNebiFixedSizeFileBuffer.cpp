/*
 * Open measures the file by seeking to its end and back and keeps that size as the count of bytes
 * left. xsgetn loops over ReadLeft, which never reads past that count and, once it reaches zero,
 * peeks once to see whether the file really ends there.
 */
#include <transport/DorvanNebiFixedSizeFileBuffer.h>

#include <algorithm>

namespace DorvanNebi::transport
{
bool DorvanNebiFixedSizeFileBuffer::Open(const std::filesystem::path& path)
{
    if (!m_file.open(path, std::ios::in | std::ios::binary))
    {
        return false;
    }
    const std::streamoff size = m_file.pubseekoff(0, std::ios::end, std::ios::in);
    if (size < 0 || m_file.pubseekpos(0, std::ios::in) != std::streampos(0))
    {
        return false;
    }
    m_left = static_cast<std::uint64_t>(size);
    return true;
}

std::streamsize DorvanNebiFixedSizeFileBuffer::xsgetn(char_type* s, std::streamsize count)
{
    std::streamsize done = 0;
    while (done < count)
    {
        const std::streamsize n = ReadLeft(s + done, count - done);
        // ReadLeft gives 0 both at the measured end and when the file has shrunk, so either case
        // stops the loop with a short count.
        if (n <= 0)
        {
            break;
        }
        done += n;
    }
    return done;
}

std::streamsize DorvanNebiFixedSizeFileBuffer::ReadLeft(char* s, std::streamsize count)
{
    if (m_left == 0)
    {
        // Complete only when the file ends where it ended at opening.
        m_complete = traits_type::eq_int_type(m_file.sgetc(), traits_type::eof());
        return 0;
    }
    const std::streamsize wanted = static_cast<std::streamsize>(std::min<std::uint64_t>(m_left, count));
    const std::streamsize n = m_file.sgetn(s, wanted);
    if (n <= 0)
    {
        return 0; // the file has shrunk
    }
    m_left -= static_cast<std::uint64_t>(n);
    return n;
}
} // namespace DorvanNebi::transport
