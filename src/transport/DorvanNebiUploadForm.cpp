/*
 * Builds the multipart/form-data body of an upload. The constructor opens the file, or none when
 * the path is empty; PrepareSubmit gives the request a new boundary and chunked encoding; Write
 * streams the fields and then the file part into the chunked body writer and ends with the closing
 * delimiter. PrepareSubmit must run before Write, since Write delimits every part with m_boundary.
 * Afterwards, WasFileReadWhole tells whether the file part holds exactly the file as it was
 * opened.
 */
#include <transport/DorvanNebiUploadForm.h>

#include <runtime/DorvanNebiConnectorConstants.h>
#include <runtime/DorvanNebiConnectorText.h>
#include <transport/DorvanNebiChunkedBodyWriter.h>

#include <CoreServices/GlobalUtils.h>

#include <Poco/Exception.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/MessageHeader.h>
#include <Poco/Net/MultipartWriter.h>
#include <wx/filename.h>

#include <ostream>
#include <utility>

namespace DorvanNebi::transport
{
namespace
{
constexpr char kFormMediaType[] = "multipart/form-data";

// The file name goes into the part header between quotes, as it is: a quote
// or a line break there would end the header field early.
std::string PartFileName(const wxString& path)
{
    // Only the last path component is sent. For example, a file named a"b.zip goes out as a_b.zip.
    std::string name = DorvanNebi::runtime::ToUtf8(wxFileName(path).GetFullName());
    for (char& c : name)
    {
        if (c == '"' || c == '\r' || c == '\n' || c == '\0')
        {
            c = '_';
        }
    }
    return name;
}

Poco::Net::MessageHeader PartHeader(const std::string& name)
{
    Poco::Net::MessageHeader header;
    header.set("Content-Disposition", "form-data; name=\"" + name + "\"");
    return header;
}

Poco::Net::MessageHeader FilePartHeader(const std::string& fileName)
{
    Poco::Net::MessageHeader header;
    header.set("Content-Disposition", std::string("form-data; name=\"") + DorvanNebiConstants::kFilePartName +
                                          "\"; filename=\"" + fileName + "\"");
    header.set("Content-Type", DorvanNebiConstants::kFilePartMediaType);
    return header;
}
} // namespace

DorvanNebiUploadForm::DorvanNebiUploadForm(Fields fields, const wxString& path)
    : m_fields(std::move(fields)),
      m_hasFile(!path.empty()),
      m_fileName(PartFileName(path))
{
    // With no file, m_file is never opened; Write then skips the file part and WasFileReadWhole
    // reports true.
    if (!m_hasFile)
    {
        return;
    }
    // Checked before opening, so a missing file gets its own message, apart from one that exists
    // but cannot be opened.
    if (!wxFileName::FileExists(path))
    {
        throw Poco::OpenFileException("no such file", DorvanNebi::runtime::ToUtf8(path));
    }
    if (!m_file.Open(GlobalUtils::ToFileSystemPath(path)))
    {
        throw Poco::OpenFileException("cannot open the file", DorvanNebi::runtime::ToUtf8(path));
    }
}

void DorvanNebiUploadForm::PrepareSubmit(Poco::Net::HTTPRequest& request)
{
    // A new boundary on each call; Write uses it for every part's delimiter and for the closing
    // one.
    m_boundary = Poco::Net::MultipartWriter::createBoundary();
    request.setContentType(std::string(kFormMediaType) + "; boundary=\"" + m_boundary + "\"");
    // Chunked, because the form's total length is never computed ahead of sending.
    request.setChunkedTransferEncoding(true);
}

void DorvanNebiUploadForm::Write(DorvanNebiChunkedBodyWriter& body)
{
    std::ostream out(&body);
    // Without this, a failed write would only set the stream's state, and the rest of the form
    // would go on being written into a broken stream.
    out.exceptions(std::ios::badbit); // a failed send keeps its own exception
    Poco::Net::MultipartWriter writer(out, m_boundary);
    for (const auto& field : m_fields)
    {
        // Fields go out in the map's ascending name order.
        writer.nextPart(PartHeader(field.first));
        out << field.second;
    }
    if (m_hasFile)
    {
        writer.nextPart(FilePartHeader(m_fileName));
        // The file's bytes go into the writer's chunk buffer straight from m_file, not through
        // out.
        body.WriteFrom(m_file);
    }
    // Writes the closing delimiter; without it, the server would never see the form end.
    writer.close();
}

bool DorvanNebiUploadForm::WasFileReadWhole() const
{
    return !m_hasFile || m_file.IsComplete();
}
} // namespace DorvanNebi::transport
