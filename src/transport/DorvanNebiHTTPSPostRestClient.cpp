#include <DorvanNebiConnector/DorvanNebiHTTPSPostRestClient.h>

#include <transport/DorvanNebiChunkedBodyWriter.h>
#include <runtime/DorvanNebiConnectorConstants.h>
#include <runtime/DorvanNebiConnectorText.h>
#include <runtime/DorvanNebiLog.h>
#include <transport/DorvanNebiHTTPSSession.h>
#include <transport/DorvanNebiUploadForm.h>

#include <Poco/Exception.h>
#include <Poco/Net/HTTPRequest.h>

using namespace DorvanNebi::transport;

namespace
{
// A file that could not be read to its end has gone out short. The connection
// is dropped before the request body's last chunk, so that the cloud never
// sees a complete form and stores no truncated archive.
void BreakOffUnlessReadWhole(const DorvanNebiUploadForm& form, const wxString& path, DorvanNebiHTTPSSession& session)
{
    if (!form.WasFileReadWhole())
    {
        session.abort();
        throw Poco::ReadFileException("the upload file could not be read to its end as it was when opened",
                                       DorvanNebi::runtime::ToUtf8(path));
    }
}
} // namespace

DorvanNebiHTTPSPostRestClient::DorvanNebiHTTPSPostRestClient(const Poco::URI& uri, const HeaderFields& headers,
                                                             const FormFields& formFields,
                                                             const wxString& uploadFilePath)
    : DorvanNebiHTTPSRestClient(uri),
      m_headers(headers),
      m_formFields(formFields),
      m_uploadFilePath(uploadFilePath)
{
}

DorvanNebiHTTPSPostRestClient::~DorvanNebiHTTPSPostRestClient() = default;

bool DorvanNebiHTTPSPostRestClient::SendRequest()
{
    try
    {
        DorvanNebiHTTPSSession session(m_uri);
        DorvanNebiUploadForm form(m_formFields, m_uploadFilePath);
        Poco::Net::HTTPRequest request;
        PrepareRequest(request, Poco::Net::HTTPRequest::HTTP_POST, m_headers);
        // Multipart, chunked, no Content-Length.
        form.PrepareSubmit(request);
        // The header goes out now; the body in large chunks of our own
        // framing. POCO's chunked stream is left empty: closing it when the
        // answer is awaited sends the body's last (zero-size) chunk.
        session.sendRequest(request);
        DorvanNebiChunkedBodyWriter chunks(
            [&session](const char* data, std::size_t length) { session.SendBody(data, length); });
        form.Write(chunks);
        BreakOffUnlessReadWhole(form, m_uploadFilePath, session);
        chunks.Finish();
        session.ReceiveHeader(m_response);
        m_responseBody = ReadBodyInMemory(session, m_response);
        return true;
    }
    catch (const std::exception& e)
    {
        return FailWith(e, DORVAN_NEBI_FUNCTION, "HTTP_POST ");
    }
}
