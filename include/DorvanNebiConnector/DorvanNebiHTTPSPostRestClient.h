#pragma once

/// @file
/// The cloud's upload client.

#include <DorvanNebiConnector/DorvanNebiConnectorExport.h>
#include <DorvanNebiConnector/DorvanNebiHTTPSRestClient.h>

#include <Poco/Net/HTTPResponse.h>
#include <wx/string.h>

#include <map>
#include <string>

/// A multipart POST to the cloud: the form fields, then the file as the part
/// "file", streamed from disk in a chunked request body (the file is never
/// measured beforehand nor held in memory). The answer is kept in memory.
class DORVANNEBICONNECTOR_EXPORT DorvanNebiHTTPSPostRestClient : public DorvanNebiHTTPSRestClient
{
public:
    /// Form fields by name, values UTF-8.
    using FormFields = std::map<std::string, std::string>;

    /// @param uri where the form goes.
    /// @param headers the request's header fields.
    /// @param formFields the form's fields.
    /// @param uploadFilePath the file sent as the part "file"; an empty path
    ///        sends the fields alone.
    DorvanNebiHTTPSPostRestClient(const Poco::URI& uri, const HeaderFields& headers, const FormFields& formFields,
                                  const wxString& uploadFilePath);
    ~DorvanNebiHTTPSPostRestClient() override; ///< Nothing to release.

    /// Sends the form on the calling thread (a worker).
    /// @return true when the form was sent whole and an answer arrived and
    ///         was read, whatever its status: a caller succeeds only with true
    ///         and then status 200 in m_response. False, with a log line, when
    ///         the file cannot be opened or read to its end, or changes its
    ///         size while it is sent (the request is then broken off, so that
    ///         the cloud never receives a complete form), or the exchange
    ///         failed (also for an answer cut short or larger than 4 MiB).
    bool SendRequest() override;

    HeaderFields m_headers;             ///< the request's header fields
    FormFields m_formFields;            ///< name to value, values UTF-8; sent in ascending name order
    wxString m_uploadFilePath;          ///< the file sent as the part "file"; empty: none
    Poco::Net::HTTPResponse m_response; ///< the answer's status and header, after SendRequest() returned true
    std::string m_responseBody;         ///< the answer's body, after SendRequest() returned true
};
