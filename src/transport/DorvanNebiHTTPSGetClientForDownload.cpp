#include <DorvanNebiConnector/DorvanNebiHTTPSGetClientForDownload.h>

#include <runtime/DorvanNebiConnectorConstants.h>
#include <runtime/DorvanNebiConnectorText.h>
#include <runtime/DorvanNebiLog.h>
#include <transport/DorvanNebiExchangeOutcome.h>
#include <transport/DorvanNebiHTTPSBodyReader.h>
#include <transport/DorvanNebiHTTPSSession.h>

#include <CoreServices/FileRename.h>
#include <CoreServices/GlobalUtils.h>

#include <Poco/Exception.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/NetException.h>
#include <Poco/String.h>
#include <wx/file.h>
#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/log.h>
#include <wx/utils.h>

#include <string>
#include <vector>

using namespace DorvanNebi::transport;

using namespace DorvanNebiConstants;

namespace
{
// Eight characters of a new UUID and ".zip".
wxString NewDownloadFileName()
{
    return GlobalUtils::GetUUID().Left(kDownloadFileNameLength) + kDownloadFileExtension;
}

wxString PathIn(const wxString& directory, const wxString& fileName)
{
    wxFileName path(directory, wxEmptyString, wxPATH_NATIVE);
    path.SetFullName(fileName);
    return path.GetFullPath(wxPATH_NATIVE);
}

std::string Utf8(const wxString& text)
{
    return DorvanNebi::runtime::ToUtf8(text);
}

// A new, empty file for the body, beside the final name; returns its path.
wxString CreatePartialFile(const wxString& directory, wxFile& file)
{
    for (int attempt = 0; attempt < kDownloadNameAttempts; ++attempt)
    {
        const wxString path = PathIn(directory, NewDownloadFileName() + kPartialDownloadExtension);
        // Created only if no file of that name exists: never someone else's.
        if (file.Create(path, false))
        {
            return path;
        }
        if (!wxFileName::Exists(path))
        {
            throw Poco::CreateFileException("cannot create a file in the download directory", Utf8(directory));
        }
    }
    throw Poco::CreateFileException("no free file name in the download directory", Utf8(directory));
}

// The connector never asks for a content coding: an archive that arrives
// compressed (or otherwise coded) would be saved as something it is not.
void CheckIdentityCoding(const Poco::Net::HTTPResponse& response)
{
    for (const auto& field : response)
    {
        if (Poco::icompare(field.first, "Content-Encoding") == 0 &&
            Poco::icompare(Poco::trim(field.second), "identity") != 0)
        {
            throw Poco::Net::MessageException("the archive arrived with the content coding " + field.second);
        }
    }
}

// A declared length that the disk cannot hold fails before the first byte
// is written, rather than filling the disk and then failing.
void CheckFreeSpace(const DorvanNebiHTTPSBodyReader& body, const wxString& directory)
{
    wxLongLong freeBytes;
    if (body.HasDeclaredLength() && wxGetDiskSpace(directory, nullptr, &freeBytes) &&
        body.DeclaredLength() > static_cast<unsigned long long>(freeBytes.GetValue()))
    {
        throw Poco::WriteFileException("the archive of " + std::to_string(body.DeclaredLength()) +
                                           " bytes does not fit on the disk",
                                       Utf8(directory));
    }
}

// Reads the body until block is full or the body has ended (one read hands
// out at most one TLS record); returns the bytes read, 0 at the end.
std::size_t FillBlock(DorvanNebiHTTPSBodyReader& body, std::vector<char>& block)
{
    std::size_t filled = 0;
    for (std::size_t n = 1; n > 0 && filled < block.size(); filled += n)
    {
        n = body.Read(block.data() + filled, block.size() - filled);
    }
    return filled;
}

// Copies the response body into file (at path); throws when the body does
// not arrive whole, is larger than a download may be, does not fit on the
// disk, or cannot be written.
void CopyBody(DorvanNebiHTTPSSession& session, const Poco::Net::HTTPResponse& response, wxFile& file,
              const wxString& path, const wxString& directory)
{
    DorvanNebiHTTPSBodyReader body([&session](char* buffer, std::streamsize length) {
        return session.ReadBody(buffer, length);
    }, response, kMaxDownloadBytes);
    CheckFreeSpace(body, directory);
    std::vector<char> block(kDownloadBlockSize);
    for (std::size_t n = FillBlock(body, block); n > 0; n = FillBlock(body, block))
    {
        if (file.Write(block.data(), n) != n)
        {
            throw Poco::WriteFileException("cannot write the downloaded archive", Utf8(path));
        }
    }
}

void CloseFile(wxFile& file, const wxString& path)
{
    if (!file.Close())
    {
        throw Poco::WriteFileException("cannot close the downloaded archive", Utf8(path));
    }
}

// Renames the complete file to its final name; returns that name's path.
wxString MoveIntoPlace(const wxString& partialPath, const wxString& directory)
{
    // First the name the partial file was made for, then fresh ones. The
    // rename itself refuses a name that is taken, so an archive already there
    // (or one that appears meanwhile) is never replaced.
    wxString fileName = wxFileName(partialPath).GetName();
    for (int attempt = 0; attempt < kDownloadNameAttempts; ++attempt)
    {
        const wxString path = PathIn(directory, fileName);
        const FileRename::Result result = FileRename::RenameWithoutReplacing(partialPath, path);
        if (result == FileRename::Result::Renamed)
        {
            return path;
        }
        if (result != FileRename::Result::TargetExists)
        {
            break;
        }
        fileName = NewDownloadFileName();
    }
    throw Poco::FileException("cannot give the downloaded archive its name", Utf8(partialPath));
}

void RemovePartialFile(const wxString& partialPath)
{
    if (!partialPath.empty() && wxFileName::Exists(partialPath) && !wxRemoveFile(partialPath))
    {
        DORVAN_NEBI_LOG(SeverityError, kLogSourceRestClient) << "cannot remove the incomplete download " << Utf8(partialPath);
    }
}
} // namespace

DorvanNebiHTTPSGetClientForDownload::DorvanNebiHTTPSGetClientForDownload(const Poco::URI& uri,
                                                                         const HeaderFields& headers)
    : DorvanNebiHTTPSRestClient(uri),
      m_headers(headers)
{
}

DorvanNebiHTTPSGetClientForDownload::~DorvanNebiHTTPSGetClientForDownload() = default;

bool DorvanNebiHTTPSGetClientForDownload::SendRequest()
{
    // wxWidgets would report file errors on its own; they are logged here.
    wxLogNull noWxMessages;
    wxString partialPath;
    try
    {
        DorvanNebiHTTPSSession session(m_uri);
        Poco::Net::HTTPRequest request;
        PrepareRequest(request, Poco::Net::HTTPRequest::HTTP_GET, m_headers);
        session.sendRequest(request);
        Poco::Net::HTTPResponse response;
        session.ReceiveHeader(response);
        if (response.getStatus() != Poco::Net::HTTPResponse::HTTP_OK)
        {
            using DorvanNebi::transport::DorvanNebiExchangeOutcome;
            m_failure = DorvanNebiExchangeOutcome::Refused(static_cast<int>(response.getStatus())).Failure();
            return false;
        }
        CheckIdentityCoding(response);

        const wxString directory = GlobalUtils::GetUserDataSubDir(kDownloadDirName);
        wxFile file;
        partialPath = CreatePartialFile(directory, file);
        CopyBody(session, response, file, partialPath, directory);
        CloseFile(file, partialPath);
        m_downloadedFilePath = MoveIntoPlace(partialPath, directory);
        return true;
    }
    catch (const std::exception& e)
    {
        // The file was closed when the try block was left.
        RemovePartialFile(partialPath);
        return FailWith(e, DORVAN_NEBI_FUNCTION, "HTTP_DOWNLOAD ");
    }
    catch (...)
    {
        RemovePartialFile(partialPath);
        throw;
    }
}
