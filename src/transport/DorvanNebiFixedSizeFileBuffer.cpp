#include <transport/DorvanNebiFixedSizeFileBuffer.h>

#include <runtime/DorvanNebiConnectorConstants.h>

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
    m_buffer.resize(DorvanNebiConstants::kUploadReadBlockSize);
    return true;
}

DorvanNebiFixedSizeFileBuffer::int_type DorvanNebiFixedSizeFileBuffer::underflow()
{
    if (m_left == 0)
    {
        // Complete only when the file ends where it ended at opening.
        m_complete = traits_type::eq_int_type(m_file.sgetc(), traits_type::eof());
        return traits_type::eof();
    }
    const std::streamsize wanted =
        static_cast<std::streamsize>(std::min<std::uint64_t>(m_left, m_buffer.size()));
    const std::streamsize n = m_file.sgetn(m_buffer.data(), wanted);
    if (n <= 0)
    {
        return traits_type::eof(); // the file has shrunk
    }
    m_left -= static_cast<std::uint64_t>(n);
    setg(m_buffer.data(), m_buffer.data(), m_buffer.data() + n);
    return traits_type::to_int_type(m_buffer[0]);
}
} // namespace DorvanNebi::transport
