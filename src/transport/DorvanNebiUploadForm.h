#pragma once

// The multipart form of an upload. Internal: not installed with the public
// headers.

#include <transport/DorvanNebiFixedSizeFileBuffer.h>

#include <wx/string.h>

#include <map>
#include <string>

namespace Poco::Net
{
class HTTPRequest;
}

namespace DorvanNebi::transport
{
class DorvanNebiChunkedBodyWriter;

// The fields of an upload's form, then the archive as the part "file",
// streamed from disk: the archive is read straight into the request body's
// chunk buffer, so its bytes are never copied on their way from the disk to
// the TLS socket, and the file is never held in memory whole. The part is
// named after the file (its last path component) and holds the bytes the
// file had when it was opened.
class DorvanNebiUploadForm
{
public:
    // Form fields by name, values UTF-8; written in ascending name order.
    using Fields = std::map<std::string, std::string>;

    // Opens the file at once, unless path is empty (the form then has its
    // fields alone); throws Poco::OpenFileException when path names no
    // regular file or the file cannot be opened for reading.
    DorvanNebiUploadForm(Fields fields, const wxString& path);

    // Gives request the form's content type, with a new boundary, and a
    // chunked body.
    void PrepareSubmit(Poco::Net::HTTPRequest& request);

    // Writes the whole form, its closing delimiter included, into body.
    void Write(DorvanNebiChunkedBodyWriter& body);

    // Whether the form holds the file as it was when opened: false when
    // reading it failed part-way, or the file shrank or grew meanwhile.
    bool WasFileReadWhole() const;

private:
    Fields m_fields;
    bool m_hasFile;
    std::string m_fileName;
    DorvanNebiFixedSizeFileBuffer m_file;
    std::string m_boundary;
};
} // namespace DorvanNebi::transport
