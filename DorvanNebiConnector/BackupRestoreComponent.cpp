/*
 * Turns the host's backup requests (back up a file, restore, list, delete) into jobs on the
 * connector's worker pool. Each request returns a fresh request id at once, and the job later
 * reports through the component's signals on the GUI thread, carrying that id. Every job builds
 * its cloud URI with MakeCloudURI and gets a fresh login token through MakeRequestHeaders. It runs
 * one HTTPS client and turns every failure, whether thrown or returned, into a false result.
 * Initialize hooks the login state so that a logout clears the last private backup time, and it
 * queues a sweep of stale partial downloads. That time is cached in m_lastPrivateBackupTimestamp
 * and stored as ISO text in the connector configuration.
 */
#include <DorvanNebiConnector/BackupRestoreComponent.h>

#include <DorvanNebiConnector/DorvanNebiBackupListReader.h>
#include <DorvanNebiConnector/DorvanNebiConnector.h>
#include <DorvanNebiConnector/DorvanNebiConnectorConstants.h>
#include <DorvanNebiConnector/DorvanNebiConnectorText.h>
#include <DorvanNebiConnector/DorvanNebiConnectorThreads.h>
#include <DorvanNebiConnector/DorvanNebiConnectorUtil.h>
#include <DorvanNebiConnector/DorvanNebiHTTPSDeleteRestClient.h>
#include <DorvanNebiConnector/DorvanNebiHTTPSGetClientForDownload.h>
#include <DorvanNebiConnector/DorvanNebiHTTPSGetRestClient.h>
#include <DorvanNebiConnector/DorvanNebiHTTPSPostRestClient.h>

#include <CoreServices/GlobalUtils.h>
#include <CoreServices/Logger.h>
#include <DorvanServices/GenericConfig.h>

#include <Poco/Exception.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <wx/filefn.h>
#include <wx/log.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

using namespace DorvanNebiConstants;

namespace
{
using HeaderFields = std::map<std::string, std::string>;
using FormFields = std::map<std::string, std::string>;
using Resources = std::vector<DorvanNebiResource>;

// Logs at error severity under the backup source, with the caller's function name and line, so
// each entry points at the job it came from.
void LogBackup(const char* function, int line, const std::string& message)
{
    SetLevelAndGetLogger(SeverityError, kLogSourceBackup, function, line) << message;
}

std::string Utf8(const wxString& text)
{
    return DorvanNebiConnectorUtil::ToUtf8(text);
}

// The most telling text of an exception: POCO's own exceptions name their
// cause only in their display text.
std::string MessageOf(const std::exception& e)
{
    // The dynamic_cast yields null for any exception that is not a POCO one, and those fall back
    // to what().
    const auto* pocoException = dynamic_cast<const Poco::Exception*>(&e);
    return pocoException ? pocoException->displayText() : std::string(e.what());
}

std::string StatusText(const Poco::Net::HTTPResponse& response)
{
    // The numeric code as decimal text, for example "403" for a forbidden answer.
    return std::to_string(static_cast<int>(response.getStatus()));
}

// ---- Resource ids -----------------------------------------------------------

// A resource id names exactly one path segment below "/resource/". The
// request URI keeps its path decoded, so an encoded "/" would reach the wire
// as a separator: ids with one are refused, like "." and "..".
bool IsUsableResourceId(const wxString& resourceId, const char* function)
{
    // An empty id is refused without a log line.
    if (resourceId.empty())
    {
        return false;
    }
    const std::string id = Utf8(resourceId);
    // Both tests run on the UTF-8 bytes, the same bytes that ResourcePath encodes later. An empty
    // encoding is taken as the encoder's refusal.
    if (DorvanNebiConnectorUtil::EncodePathSegment(id).empty() || id.find('/') != std::string::npos)
    {
        LogBackup(function, __LINE__, "resource id \"" + id + "\" refused: it names no single resource");
        return false;
    }
    return true;
}

// "/resource/<id>/", the id percent-encoded as one segment.
std::string ResourcePath(const wxString& resourceId)
{
    // Restore and Delete check the id with IsUsableResourceId before queuing, so a queued restore
    // or delete never builds its path from an id the encoder refuses.
    return std::string(kCloudResourcePathPrefix) + DorvanNebiConnectorUtil::EncodePathSegment(Utf8(resourceId)) +
           kCloudResourcePathSuffix;
}

wxString AccessText(const DorvanNebiResource& resource)
{
    // Any access value other than Public maps to the private text.
    return resource.GetAccess() == DorvanNebiResource::Public ? kAccessPublic : kAccessPrivate;
}

// ---- Deliveries to the GUI thread -------------------------------------------

BackupRestoreComponent::BackupStatus BackupStatusOf(const wxString& requestId,
                                                    BackupRestoreComponent::OperationState state,
                                                    BackupRestoreComponent::OperationError error)
{
    // Shared by PostBackupStatus and by the GUI-thread lambda of a successful upload, so both
    // deliver statuses built the same way.
    BackupRestoreComponent::BackupStatus status;
    status.requestId = requestId;
    status.state = state;
    status.error = error;
    return status;
}

void PostBackupStatus(BackupRestoreComponent* component, const wxString& requestId,
                      BackupRestoreComponent::OperationState state, BackupRestoreComponent::OperationError error)
{
    const BackupRestoreComponent::BackupStatus status = BackupStatusOf(requestId, state, error);
    // The status is captured by value because the lambda runs later on the GUI thread, after the
    // worker's locals are gone. The component pointer must still be alive when it runs.
    DorvanNebiConnectorUtil::PostToGuiThread([component, status] { component->m_sigBackupStatus(status); });
}

void PostRestoreStatus(BackupRestoreComponent* component, const wxString& requestId,
                       BackupRestoreComponent::OperationState state, BackupRestoreComponent::OperationError error,
                       const wxString& filePath)
{
    // filePath carries the downloaded file only for a successful Finished status; Started and
    // failures pass an empty string.
    BackupRestoreComponent::RestoreStatus status;
    status.requestId = requestId;
    status.state = state;
    status.error = error;
    status.filePath = filePath;
    DorvanNebiConnectorUtil::PostToGuiThread([component, status] { component->m_sigRestoreStatus(status); });
}

// ---- The last private backup time in the connector configuration -----------

wxString ReadLastPrivateBackupTime()
{
    // Gives an empty string when the key is absent from the configuration.
    return DorvanNebiConnector::GetInstance()->GetConfig()->GetValue<wxString>(kKeyLastPrivateBackupTime, wxString());
}

void WriteLastPrivateBackupTime(const wxString& text)
{
    // Writing empty text clears the record, and GetLastPrivateBackupTimestamp then treats it as no
    // backup.
    DorvanNebiConnector::GetInstance()->GetConfig()->SetValue<wxString>(kKeyLastPrivateBackupTime, text);
}

// ---- The four exchanges ------------------------------------------------------
// Each runs on a worker and reports failure by its result, whatever goes wrong:
// also a configuration whose base path is no URI path, or request headers
// that cannot be made, make it fail, rather than end the job without a word
// to the host.

using MakeHeaders = std::function<HeaderFields()>;

// The type, app name and keywords are fixed constants. Access, description and resource name come
// from the caller, converted to UTF-8.
FormFields MakeUploadFields(const wxString& access, const wxString& resourceName, const wxString& description)
{
    FormFields fields;
    fields[kFieldAccessibility] = Utf8(access);
    fields[kFieldType] = kBackupResourceType;
    fields[kFieldAppName] = kAppName;
    fields[kFieldDescription] = Utf8(description);
    fields[kFieldKeywords] = kKeywords;
    fields[kFieldResourceName] = Utf8(resourceName);
    return fields;
}

// Succeeds only when SendRequest returns true and the status is exactly 200. The headers are made
// inside the try, so a token lookup or a header build that throws also ends as false. The log
// names DoBackup, its only caller.
bool UploadArchive(const wxString& filePath, const FormFields& fields, const MakeHeaders& makeHeaders)
{
    try
    {
        auto client = std::make_shared<DorvanNebiHTTPSPostRestClient>(
            DorvanNebiConnectorUtil::MakeCloudURI(kCloudUploadPath), makeHeaders(), fields, filePath);
        if (!client->SendRequest())
        {
            return false;
        }
        // Any other status counts as refused, including 201 or 204.
        if (client->m_response.getStatus() != Poco::Net::HTTPResponse::HTTP_OK)
        {
            LogBackup("BackupRestoreComponent::DoBackup", __LINE__,
                      "upload of " + Utf8(filePath) + " refused, status " + StatusText(client->m_response));
            return false;
        }
        return true;
    }
    catch (const std::exception& e)
    {
        LogBackup("BackupRestoreComponent::DoBackup", __LINE__, "upload failed, message " + MessageOf(e));
    }
    return false;
}

// Success rests on SendRequest's result alone. filePath is set only on success and left as it was
// otherwise.
bool DownloadArchive(const wxString& resourceId, const MakeHeaders& makeHeaders, wxString& filePath)
{
    try
    {
        auto client = std::make_shared<DorvanNebiHTTPSGetClientForDownload>(
            DorvanNebiConnectorUtil::MakeCloudURI(ResourcePath(resourceId)), makeHeaders());
        if (!client->SendRequest())
        {
            LogBackup("BackupRestoreComponent::DoRestore", __LINE__,
                      "restore of resource \"" + Utf8(resourceId) + "\" failed");
            return false;
        }
        // The path where the download client wrote the archive; DoRestore hands it to the host in
        // the Finished status.
        filePath = client->m_downloadedFilePath;
        return true;
    }
    catch (const std::exception& e)
    {
        LogBackup("BackupRestoreComponent::DoRestore", __LINE__, "restore failed, message " + MessageOf(e));
    }
    return false;
}

// The same pattern as the upload: true only for a sent request answered with status 200.
bool DeleteResource(const wxString& resourceId, const MakeHeaders& makeHeaders)
{
    try
    {
        auto client = std::make_shared<DorvanNebiHTTPSDeleteRestClient>(
            DorvanNebiConnectorUtil::MakeCloudURI(ResourcePath(resourceId)), makeHeaders());
        if (!client->SendRequest())
        {
            return false;
        }
        if (client->m_response.getStatus() != Poco::Net::HTTPResponse::HTTP_OK)
        {
            LogBackup("BackupRestoreComponent::DoDelete", __LINE__,
                      "delete of resource \"" + Utf8(resourceId) + "\" refused, status " +
                          StatusText(client->m_response));
            return false;
        }
        return true;
    }
    catch (const std::exception& e)
    {
        LogBackup("BackupRestoreComponent::DoDelete", __LINE__, "delete failed, message " + MessageOf(e));
    }
    return false;
}

// The list URI is the list prefix with the backup resource type appended. resources is filled by
// the reader, and only a Read result counts as success.
bool FetchBackupList(const MakeHeaders& makeHeaders, Resources& resources)
{
    try
    {
        auto client = std::make_shared<DorvanNebiHTTPSGetRestClient>(
            DorvanNebiConnectorUtil::MakeCloudURI(kCloudResourceListPathPrefix + std::string(kBackupResourceType)),
            makeHeaders());
        if (!client->SendRequest())
        {
            return false;
        }
        if (client->m_response.getStatus() != Poco::Net::HTTPResponse::HTTP_OK)
        {
            LogBackup("BackupRestoreComponent::DoGetListOfBackup", __LINE__,
                      "list of backups refused, status " + StatusText(client->m_response));
            return false;
        }
        std::string reason;
        // The reader's three results are each handled. NotJson and Unusable both fail but log
        // different wording with the reader's reason.
        switch (DorvanNebiBackupListReader::Read(client->m_responseBody, resources, reason))
        {
        case DorvanNebiBackupListReader::Result::Read:
            return true;
        case DorvanNebiBackupListReader::Result::NotJson:
            LogBackup("BackupRestoreComponent::DoGetListOfBackup", __LINE__, "list of backups: " + reason);
            return false;
        case DorvanNebiBackupListReader::Result::Unusable:
            LogBackup("BackupRestoreComponent::DoGetListOfBackup", __LINE__,
                      "list of backups failed, message " + reason);
            return false;
        }
        // Reached only for a result value outside the three cases.
        return false;
    }
    catch (const std::exception& e)
    {
        LogBackup("BackupRestoreComponent::DoGetListOfBackup", __LINE__,
                  "list of backups failed, message " + MessageOf(e));
    }
    return false;
}

void RemoveUploadedFile(const wxString& filePath)
{
    // While noWxMessages lives, wxWidgets' own report of a failed removal is suppressed; the
    // failure goes to the backup log instead.
    wxLogNull noWxMessages; // reported below
    if (!wxRemoveFile(filePath))
    {
        LogBackup("BackupRestoreComponent::DoBackup", __LINE__, "cannot remove the uploaded file " + Utf8(filePath));
    }
}

// ---- Incomplete downloads left by earlier runs --------------------------------

// Whether name is one the download client gives its partial files:
// "<8 hex digits>.zip.part". Anything else in the folder belongs to others.
bool IsPartialDownloadName(const std::string& name)
{
    // With the eight-character name length the comment above gives, "1a2b3c4d.zip.part" passes:
    // the length matches, the suffix sits at offset 8, and all leading characters are hex digits.
    // "1a2b3c4g.zip.part" fails on the 'g'.
    const std::string suffix = std::string(kDownloadFileExtension) + kPartialDownloadExtension;
    // The size test comes first, so the compare and begin() + kDownloadFileNameLength stay within
    // the string.
    if (name.size() != kDownloadFileNameLength + suffix.size() ||
        name.compare(kDownloadFileNameLength, suffix.size(), suffix) != 0)
    {
        return false;
    }
    return std::all_of(name.begin(), name.begin() + kDownloadFileNameLength,
                       [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; });
}

bool IsStale(const std::filesystem::directory_entry& entry)
{
    std::error_code error;
    // A file whose write time cannot be read counts as not stale and is kept.
    const std::filesystem::file_time_type written = entry.last_write_time(error);
    // The age is measured on file_time_type's own clock, the clock the write time comes from.
    return !error && std::filesystem::file_time_type::clock::now() - written >
                         std::chrono::seconds(kStalePartialDownloadAgeSeconds);
}

// The partial downloads of our own naming that are regular files and older
// than a day.
std::vector<std::filesystem::path> FindStalePartialDownloads(const std::filesystem::path& directory)
{
    std::vector<std::filesystem::path> stale;
    std::error_code error;
    // Error codes replace exceptions. An error from opening or advancing the iterator ends the
    // loop and is logged once after it, and the paths found so far are still returned.
    for (std::filesystem::directory_iterator it(directory, error), end; !error && it != end; it.increment(error))
    {
        std::error_code typeError;
        // Symbolic links are excluded even when they point at a regular file, so only real files
        // of this naming are removed. A failed type check counts as false and the entry is
        // skipped.
        if (it->is_regular_file(typeError) && !it->is_symlink(typeError) &&
            IsPartialDownloadName(it->path().filename().u8string()) && IsStale(*it))
        {
            stale.push_back(it->path());
        }
    }
    if (error)
    {
        LogBackup("BackupRestoreComponent::Initialize", __LINE__,
                  "cannot look through the download folder for incomplete downloads: " + error.message());
    }
    return stale;
}

// A process that ended in the middle of a download leaves its partial file;
// nothing else ever removes it.
void RemoveStalePartialDownloads(const std::filesystem::path& directory)
{
    // Paths are collected first and removed afterwards, so the folder is not changed while it is
    // being iterated.
    const std::vector<std::filesystem::path> stale = FindStalePartialDownloads(directory);
    std::size_t removed = 0;
    for (const std::filesystem::path& path : stale)
    {
        std::error_code error;
        // remove returns false without an error when the file is already gone; such a file is
        // neither counted nor logged.
        if (std::filesystem::remove(path, error))
        {
            ++removed;
            LogBackup("BackupRestoreComponent::Initialize", __LINE__,
                      "removed the incomplete download " + path.u8string() + " left by an earlier run");
        }
        else if (error)
        {
            LogBackup("BackupRestoreComponent::Initialize", __LINE__,
                      "cannot remove the incomplete download " + path.u8string() + ": " + error.message());
        }
    }
    // The summary appears only when something was found, for example "2 of 3 incomplete downloads
    // removed".
    if (!stale.empty())
    {
        LogBackup("BackupRestoreComponent::Initialize", __LINE__,
                  "clean-up of the download folder done: " + std::to_string(removed) + " of " +
                      std::to_string(stale.size()) + " incomplete downloads removed");
    }
}
} // namespace

// Stores the pool only; nothing is connected or queued until Initialize.
BackupRestoreComponent::BackupRestoreComponent(boost::asio::thread_pool* pool) : m_pThreadPool(pool)
{
}

BackupRestoreComponent::~BackupRestoreComponent() = default;

// The base part is copied, since other is passed to it as an lvalue. The signals and the login
// connection are moved, while the timestamp and the pool pointer are copied.
BackupRestoreComponent::BackupRestoreComponent(BackupRestoreComponent&& other) noexcept
    : DorvanNebiConnectorComponent(other),
      m_sigBackupStatus(std::move(other.m_sigBackupStatus)),
      m_sigRestoreStatus(std::move(other.m_sigRestoreStatus)),
      m_sigLastPrivateBackupTimestampChanged(std::move(other.m_sigLastPrivateBackupTimestampChanged)),
      m_sigListOfBackup(std::move(other.m_sigListOfBackup)),
      m_sigDeleteResult(std::move(other.m_sigDeleteResult)),
      m_lastPrivateBackupTimestamp(other.m_lastPrivateBackupTimestamp),
      m_pThreadPool(other.m_pThreadPool),
      m_loginStateConnection(std::move(other.m_loginStateConnection))
{
}

BackupRestoreComponent& BackupRestoreComponent::operator=(BackupRestoreComponent&& other) noexcept
{
    // Same split as the move constructor: the base is copied and the signals and connection are
    // moved.
    DorvanNebiConnectorComponent::operator=(other);
    m_sigBackupStatus = std::move(other.m_sigBackupStatus);
    m_sigRestoreStatus = std::move(other.m_sigRestoreStatus);
    m_sigLastPrivateBackupTimestampChanged = std::move(other.m_sigLastPrivateBackupTimestampChanged);
    m_sigListOfBackup = std::move(other.m_sigListOfBackup);
    m_sigDeleteResult = std::move(other.m_sigDeleteResult);
    m_lastPrivateBackupTimestamp = other.m_lastPrivateBackupTimestamp;
    m_pThreadPool = other.m_pThreadPool;
    m_loginStateConnection = std::move(other.m_loginStateConnection);
    return *this;
}

void BackupRestoreComponent::Initialize()
{
    // Requires the connector's login component to exist when Initialize runs.
    std::shared_ptr<DorvanNebiLoginComponent> login = DorvanNebiConnector::GetInstance()->GetLoginComponent();
    // A further Initialize connects once more; only the last connection is kept.
    m_loginStateConnection =
        login->m_sigLoginStateChanged.connect([this](LoginState state) { OnLoginStateChanged(state); });
    // The folder is looked through on a worker: the host's GUI thread does
    // not wait for the file system.
    const std::filesystem::path downloads =
        GlobalUtils::ToFileSystemPath(GlobalUtils::GetUserDataSubDir(kDownloadDirName));
    // The folder path is captured by value for the worker.
    DorvanNebiConnectorUtil::PostJob(m_pThreadPool, [downloads] { RemoveStalePartialDownloads(downloads); });
}

void BackupRestoreComponent::Uninitialize()
{
    // After this, a logout no longer clears the private backup time until Initialize connects
    // again.
    m_loginStateConnection.disconnect();
}

void BackupRestoreComponent::OnLoginStateChanged(LoginState state)
{
    // Only a logout acts; LoggedIn leaves the stored time as it is.
    if (state != LoggedOut)
    {
        return;
    }
    // The cache is cleared first, then the stored text, and only then are listeners told. A
    // listener that calls GetLastPrivateBackupTimestamp therefore finds nothing in either and gets
    // an invalid time.
    m_lastPrivateBackupTimestamp = wxInvalidDateTime;
    WriteLastPrivateBackupTime(wxString());
    m_sigLastPrivateBackupTimestampChanged(m_lastPrivateBackupTimestamp);
}

wxDateTime BackupRestoreComponent::GetLastPrivateBackupTimestamp()
{
    // Once the cache is valid, the configuration is not read again. It is read only while the
    // cache is invalid, as after start-up or a logout.
    if (m_lastPrivateBackupTimestamp.IsValid())
    {
        return m_lastPrivateBackupTimestamp;
    }
    const wxString text = ReadLastPrivateBackupTime();
    wxDateTime stored;
    // Text that is no combined ISO date and time leaves the cache invalid.
    if (!text.empty() && stored.ParseISOCombined(text, 'T'))
    {
        m_lastPrivateBackupTimestamp = stored;
    }
    return m_lastPrivateBackupTimestamp;
}

std::map<std::string, std::string> BackupRestoreComponent::MakeRequestHeaders()
{
    // Asks the agent afresh for every request: key first, secret second.
    const std::pair<std::string, std::string> token =
        DorvanNebiConnector::GetInstance()->GetLoginComponent()->GetLoginToken();
    std::map<std::string, std::string> headers;
    // The secret goes into Authorization after kBearerPrefix, and the key into its own header.
    // When the agent gives empty strings, the headers are still made with empty values.
    headers[Poco::Net::HTTPRequest::AUTHORIZATION] = kBearerPrefix + token.second;
    headers[kHeaderApiKey] = token.first;
    return headers;
}

// ---- Backup ---------------------------------------------------------------

wxString BackupRestoreComponent::BackupToPrivateSpace(const wxString& filePath, bool removeFile)
{
    // Every private backup uses the same fixed resource name and an empty description.
    return Backup(filePath, kAccessPrivate, kPrivateBackupResourceName, wxString(), removeFile);
}

wxString BackupRestoreComponent::BackupToPublicSpace(const wxString& filePath, const wxString& resourceName,
                                                     const wxString& description, bool removeFile)
{
    return Backup(filePath, kAccessPublic, resourceName, description, removeFile);
}

wxString BackupRestoreComponent::Backup(const wxString& filePath, const wxString& access,
                                        const wxString& resourceName, const wxString& description, bool removeFile)
{
    // When any of name, access or path is empty, nothing is queued and the empty id tells the
    // caller it was refused. A public backup with no name is refused this way.
    if (resourceName.empty() || access.empty() || filePath.empty())
    {
        return wxString();
    }
    // The id exists before the job is queued, so it can be returned at once and matches every
    // status the job posts.
    const wxString requestId = GlobalUtils::GetUUID();
    // All arguments are captured by value; the component itself must outlive the job.
    DorvanNebiConnectorUtil::PostJob(m_pThreadPool, [this, requestId, filePath, access, resourceName, description,
                                                     removeFile] {
        DoBackup(requestId, filePath, access, resourceName, description, removeFile);
    });
    return requestId;
}

void BackupRestoreComponent::DoBackup(const wxString& requestId, const wxString& filePath, const wxString& access,
                                      const wxString& resourceName, const wxString& description, bool removeFile)
{
    // Started is posted before any network work. Exactly one Finished status follows, with NoError
    // or Failed.
    PostBackupStatus(this, requestId, Started, NoError);

    const FormFields fields = MakeUploadFields(access, resourceName, description);
    // The header maker is called inside UploadArchive's try, so a failing token lookup becomes a
    // failed upload.
    const bool uploaded = UploadArchive(filePath, fields, [this] { return MakeRequestHeaders(); });
    // Before the final status is queued: a host that writes its next archive
    // to the same path once it sees Finished must not lose it to this removal.
    if (removeFile)
    {
        RemoveUploadedFile(filePath);
    }
    if (uploaded)
    {
        // On the GUI thread a private backup first records its time; then the
        // host learns that the upload has finished.
        DorvanNebiConnectorUtil::PostToGuiThread([this, requestId, access] {
            // Only private access records the time; a public backup leaves it alone.
            if (access == kAccessPrivate)
            {
                m_lastPrivateBackupTimestamp = wxDateTime::Now();
                // Stored with a 'T' separator, the form GetLastPrivateBackupTimestamp parses back.
                WriteLastPrivateBackupTime(m_lastPrivateBackupTimestamp.FormatISOCombined('T'));
                m_sigLastPrivateBackupTimestampChanged(m_lastPrivateBackupTimestamp);
            }
            m_sigBackupStatus(BackupStatusOf(requestId, Finished, NoError));
        });
    }
    else
    {
        // With removeFile set, the file was already removed above, even though the upload failed.
        PostBackupStatus(this, requestId, Finished, Failed);
    }
}

// ---- Restore ----------------------------------------------------------------

wxString BackupRestoreComponent::RestoreFromPrivateSpace()
{
    // The fixed private name serves as the resource id and still passes through
    // IsUsableResourceId.
    return Restore(kAccessPrivate, kPrivateBackupResourceName);
}

wxString BackupRestoreComponent::RestoreFromPublicSpace(const wxString& resourceId)
{
    return Restore(kAccessPublic, resourceId);
}

wxString BackupRestoreComponent::Restore(const DorvanNebiResource& resource)
{
    // The resource keeps its id as UTF-8 bytes; it is turned into a wxString here and back into
    // UTF-8 for the path.
    return Restore(AccessText(resource), wxString::FromUTF8(resource.GetResourceId()));
}

wxString BackupRestoreComponent::Restore(const wxString& access, const wxString& resourceId)
{
    // A refused restore returns an empty id and posts no status at all.
    if (!IsUsableResourceId(resourceId, "BackupRestoreComponent::Restore") || access.empty())
    {
        return wxString();
    }
    const wxString requestId = GlobalUtils::GetUUID();
    DorvanNebiConnectorUtil::PostJob(m_pThreadPool, [this, requestId, access, resourceId] {
        DoRestore(requestId, access, resourceId);
    });
    return requestId;
}

// The access text takes no part in the request: both spaces are fetched alike.
void BackupRestoreComponent::DoRestore(const wxString& requestId, const wxString& /*access*/,
                                       const wxString& resourceId)
{
    // The Started status carries an empty file path.
    PostRestoreStatus(this, requestId, Started, NoError, wxString());

    wxString filePath;
    // filePath is set only on success, so the Finished status carries a path only with NoError.
    if (DownloadArchive(resourceId, [this] { return MakeRequestHeaders(); }, filePath))
    {
        PostRestoreStatus(this, requestId, Finished, NoError, filePath);
    }
    else
    {
        PostRestoreStatus(this, requestId, Finished, Failed, wxString());
    }
}

// ---- List and delete --------------------------------------------------------

wxString BackupRestoreComponent::GetListOfBackup()
{
    const wxString requestId = GlobalUtils::GetUUID();
    // Listing takes no arguments, so it is never refused and always returns an id.
    DorvanNebiConnectorUtil::PostJob(m_pThreadPool, [this, requestId] { DoGetListOfBackup(requestId); });
    return requestId;
}

void BackupRestoreComponent::DoGetListOfBackup(const wxString& requestId)
{
    Resources resources;
    if (!FetchBackupList([this] { return MakeRequestHeaders(); }, resources))
    {
        // The reader may have filled part of the vector before failing. Clearing it means a
        // failure reaches listeners as an empty list, indistinguishable from a successful empty
        // answer.
        resources.clear(); // a failure never delivers part of a list
    }
    DorvanNebiConnectorUtil::PostToGuiThread(
        [this, requestId, resources] { m_sigListOfBackup(requestId, resources); });
}

wxString BackupRestoreComponent::Delete(const DorvanNebiResource& resource)
{
    // Converts the resource the same way Restore does, with the access chosen by AccessText.
    return Delete(AccessText(resource), wxString::FromUTF8(resource.GetResourceId()));
}

wxString BackupRestoreComponent::Delete(const wxString& access, const wxString& resourceId)
{
    // A refused delete returns an empty id and raises no result signal.
    if (!IsUsableResourceId(resourceId, "BackupRestoreComponent::Delete") || access.empty())
    {
        return wxString();
    }
    const wxString requestId = GlobalUtils::GetUUID();
    DorvanNebiConnectorUtil::PostJob(m_pThreadPool, [this, requestId, access, resourceId] {
        DoDelete(requestId, access, resourceId);
    });
    return requestId;
}

// The access text takes no part in the request: both spaces are deleted alike.
void BackupRestoreComponent::DoDelete(const wxString& requestId, const wxString& /*access*/,
                                      const wxString& resourceId)
{
    // A delete posts no Started status. Its one result carries the request id, the resource id and
    // whether the cloud answered 200.
    const bool deleted = DeleteResource(resourceId, [this] { return MakeRequestHeaders(); });
    DorvanNebiConnectorUtil::PostToGuiThread(
        [this, requestId, resourceId, deleted] { m_sigDeleteResult(requestId, resourceId, deleted); });
}
