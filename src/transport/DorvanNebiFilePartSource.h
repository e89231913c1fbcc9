#pragma once

// The archive of an upload as a part of the multipart form. Internal: not
// installed with the public headers.

#include <transport/DorvanNebiFixedSizeFileBuffer.h>

#include <Poco/Net/PartSource.h>
#include <wx/string.h>

#include <istream>
#include <string>

namespace DorvanNebi::transport
{
// Streams a file from disk into the form, so that the file is never held in
// memory whole. The part is named after the file (its last path component)
// and holds the bytes the file had when it was opened.
class DorvanNebiFilePartSource : public Poco::Net::PartSource
{
public:
    // Opens the file at once; throws Poco::OpenFileException when path names
    // no regular file or the file cannot be opened for reading.
    explicit DorvanNebiFilePartSource(const wxString& path);

    std::istream& stream() override;
    const std::string& filename() const override;

    // Whether the form writer read the file to its end. False when reading
    // failed part-way, or the file shrank or grew meanwhile: the part then
    // holds something other than the file as it was opened.
    bool WasReadToTheEnd() const;

private:
    DorvanNebiFixedSizeFileBuffer m_file;
    std::istream m_stream{&m_file};
    std::string m_fileName;
};
} // namespace DorvanNebi::transport
