#include <DorvanNebiConnector/DorvanNebiHTTPSPostRestClient.h>

#include <transport/DorvanNebiChunkedBodyWriter.h>
#include <runtime/DorvanNebiConnectorConstants.h>
#include <runtime/DorvanNebiConnectorText.h>
#include <runtime/DorvanNebiLog.h>
#include <transport/DorvanNebiFilePartSource.h>
#include <transport/DorvanNebiHTTPSSession.h>

#include <Poco/Exception.h>
#include <Poco/Net/HTMLForm.h>
#include <Poco/Net/HTTPRequest.h>

#include <memory>
#include <ostream>

using namespace DorvanNebi::transport;

namespace
{
void AddFormFields(Poco::Net::HTMLForm& form, const DorvanNebiHTTPSPostRestClient::FormFields& formFields)
{
    // The form keeps the order in which the fields are set: ascending names.
    for (const auto& field : formFields)
    {
        form.set(field.first, field.second);
    }
}

// The file part, owned by the form; null without a file.
DorvanNebiFilePartSource* AddFilePart(Poco::Net::HTMLForm& form, const wxString& uploadFilePath)
{
    if (uploadFilePath.empty())
    {
        return nullptr;
    }
    auto filePart = std::make_unique<DorvanNebiFilePartSource>(uploadFilePath);
    DorvanNebiFilePartSource* const part = filePart.get();
    form.addPart(DorvanNebiConstants::kFilePartName, filePart.release());
    return part;
}

// A file that could not be read to its end has gone out short. The connection
// is dropped before the request body's last chunk, so that the cloud never
// sees a complete form and stores no truncated archive.
void BreakOffUnlessReadWhole(const DorvanNebiFilePartSource* filePart, const wxString& path,
                             DorvanNebiHTTPSSession& session)
{
    if (filePart && !filePart->WasReadToTheEnd())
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
        Poco::Net::HTMLForm form;
        form.setEncoding(Poco::Net::HTMLForm::ENCODING_MULTIPART);
        AddFormFields(form, m_formFields);
        const DorvanNebiFilePartSource* filePart = AddFilePart(form, m_uploadFilePath);

        Poco::Net::HTTPRequest request;
        PrepareRequest(request, Poco::Net::HTTPRequest::HTTP_POST, m_headers);
        // Multipart over HTTP/1.1 without options: chunked, no Content-Length.
        form.prepareSubmit(request);

        // The header goes out now; the body in large chunks of our own
        // framing. POCO's chunked stream is left empty: closing it when the
        // answer is awaited sends the body's last (zero-size) chunk.
        session.sendRequest(request);
        DorvanNebiChunkedBodyWriter chunks(
            [&session](const char* data, std::size_t length) { session.SendBody(data, length); });
        std::ostream requestBody(&chunks);
        requestBody.exceptions(std::ios::badbit); // a failed send keeps its own exception
        form.write(requestBody);
        BreakOffUnlessReadWhole(filePart, m_uploadFilePath, session);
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
