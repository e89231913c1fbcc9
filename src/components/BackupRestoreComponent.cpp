#include <DorvanNebiConnector/BackupRestoreComponent.h>

#include <records/DorvanNebiBackupListReader.h>
#include <DorvanNebiConnector/DorvanNebiConnector.h>
#include <runtime/DorvanNebiConnectorConstants.h>
#include <runtime/DorvanNebiConnectorText.h>
#include <runtime/DorvanNebiConnectorThreads.h>
#include <runtime/DorvanNebiLog.h>
#include <DorvanNebiConnector/DorvanNebiConnectorUtil.h>
#include <transport/DorvanNebiExchangeOutcome.h>
#include <DorvanNebiConnector/DorvanNebiHTTPSDeleteRestClient.h>
#include <DorvanNebiConnector/DorvanNebiHTTPSGetClientForDownload.h>
#include <DorvanNebiConnector/DorvanNebiHTTPSGetRestClient.h>
#include <DorvanNebiConnector/DorvanNebiHTTPSPostRestClient.h>
#include <records/DorvanNebiLoginToken.h>

#include <CoreServices/GlobalUtils.h>
#include <DorvanServices/GenericConfig.h>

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
using namespace DorvanNebi::records;
using namespace DorvanNebi::runtime;

namespace
{
using HeaderFields = std::map<std::string, std::string>;
using FormFields = std::map<std::string, std::string>;
using Resources = std::vector<DorvanNebiResource>;

std::string Utf8(const wxString& text)
{
    return ToUtf8(text);
}

// ---- Resource ids -----------------------------------------------------------

// A resource id names exactly one path segment below "/resource/". The
// request URI keeps its path decoded, so an encoded "/" would reach the wire
// as a separator: ids with one are refused, like "." and "..".
// Runs on the GUI thread with every restore and delete: the id is read as the
// wide characters it holds, without calls into wxWidgets, and the caller's
// name (prettyFunction, its __PRETTY_FUNCTION__) is made only for a log line.
bool IsUsableResourceId(const wxString& resourceId, const char* prettyFunction)
{
    const wxChar* const begin = resourceId.wx_str();
    const wxChar* const end = begin + resourceId.length();
    if (begin == end)
    {
        return false;
    }
    const bool dots = end - begin <= 2 && std::all_of(begin, end, [](wxChar c) { return c == wxS('.'); });
    if (dots || std::find(begin, end, wxS('/')) != end)
    {
        SetLevelAndGetLogger(SeverityError, kLogSourceBackup, CallSiteFunction(prettyFunction), __LINE__)
            << "resource id \"" << Utf8(resourceId) << "\" refused: it names no single resource";
        return false;
    }
    return true;
}

// "/resource/<id>/", the id percent-encoded as one segment.
std::string ResourcePath(const wxString& resourceId)
{
    return std::string(kCloudResourcePathPrefix) + EncodePathSegment(Utf8(resourceId)) +
           kCloudResourcePathSuffix;
}

const wxString& AccessText(const DorvanNebiResource& resource)
{
    return resource.GetAccess() == DorvanNebiResource::Public ? TextConstant<kAccessPublic>()
                                                              : TextConstant<kAccessPrivate>();
}

// ---- Deliveries to the GUI thread -------------------------------------------

BackupRestoreComponent::BackupStatus BackupStatusOf(const wxString& requestId,
                                                    BackupRestoreComponent::OperationState state,
                                                    BackupRestoreComponent::OperationError error)
{
    BackupRestoreComponent::BackupStatus status;
    status.requestId = requestId;
    status.state = state;
    status.error = error;
    return status;
}

BackupRestoreComponent::RestoreStatus RestoreStatusOf(const wxString& requestId,
                                                      BackupRestoreComponent::OperationState state,
                                                      BackupRestoreComponent::OperationError error,
                                                      const wxString& filePath)
{
    BackupRestoreComponent::RestoreStatus status;
    status.requestId = requestId;
    status.state = state;
    status.error = error;
    status.filePath = filePath;
    return status;
}

// The final signal of a request, on the GUI thread. After a failure
// m_sigRequestFailed comes first, in the same closure, so that nothing comes
// between the two.
void PostFinal(BackupRestoreComponent* component, const wxString& requestId, const DorvanNebi::transport::DorvanNebiExchangeOutcome& outcome,
               std::function<void()> raiseFinal)
{
    if (outcome.Succeeded())
    {
        PostToGuiThread(std::move(raiseFinal));
        return;
    }
    const DorvanNebiFailure failure = outcome.Failure();
    PostToGuiThread([component, requestId, failure, raiseFinal] {
        component->m_sigRequestFailed(requestId, failure);
        raiseFinal();
    });
}

// ---- The last private backup time in the connector configuration -----------

wxString ReadLastPrivateBackupTime()
{
    return DorvanNebiConnector::GetInstance()->GetConfig()->GetValue<wxString>(kKeyLastPrivateBackupTime, wxString());
}

void WriteLastPrivateBackupTime(const wxString& text)
{
    DorvanNebiConnector::GetInstance()->GetConfig()->SetValue<wxString>(kKeyLastPrivateBackupTime, text);
}

// ---- The four exchanges ------------------------------------------------------

using Outcome = DorvanNebi::transport::DorvanNebiExchangeOutcome;
using Kind = DorvanNebiFailure::Kind;

HeaderFields HeadersOf(const DorvanNebiLoginToken& token)
{
    HeaderFields headers;
    headers[Poco::Net::HTTPRequest::AUTHORIZATION] = kBearerPrefix + token.secret;
    headers[kHeaderApiKey] = token.key;
    return headers;
}

// A request without credentials still goes out (the cloud's answer decides),
// but if it fails, the missing credentials are the reason a host can act on.
Outcome BlameMissingCredentials(const Outcome& outcome, DorvanNebiLoginToken::Lack lack)
{
    switch (lack)
    {
    case DorvanNebiLoginToken::Lack::None:
        break;
    case DorvanNebiLoginToken::Lack::NotSignedIn:
        return outcome.BlamedOn(Kind::NotSignedIn);
    case DorvanNebiLoginToken::Lack::AgentUnreachable:
        return outcome.BlamedOn(Kind::AgentUnreachable);
    }
    return outcome;
}

// A failure once work has stopped is down to that, whatever broke.
Outcome BlameShutdown(const Outcome& outcome)
{
    const bool stopped = !PauseUnlessExiting(std::chrono::milliseconds(0));
    return stopped ? outcome.BlamedOn(Kind::ShuttingDown) : outcome;
}

// A failure's message names the request: what + " " + the reason. Logged
// in the name of function.
Outcome DescribeFailure(const Outcome& outcome, const char* function, const std::string& what)
{
    const Outcome described = outcome.Naming(what);
    if (!described.Succeeded())
    {
        SetLevelAndGetLogger(SeverityError, kLogSourceBackup, function, __LINE__) << Utf8(described.Failure().message);
    }
    return described;
}

Outcome StatusOutcome(const Poco::Net::HTTPResponse& response)
{
    const Poco::Net::HTTPResponse::HTTPStatus status = response.getStatus();
    return status == Poco::Net::HTTPResponse::HTTP_OK ? Outcome::Success() : Outcome::Refused(static_cast<int>(status));
}

template <typename Client>
using MakeClient = std::function<std::unique_ptr<Client>(const HeaderFields&)>;
template <typename Client>
using ReadAnswer = std::function<Outcome(Client&)>;

// Every exchange of the component: credentials from the agent, then the
// transport's one way of running an exchange, then the failure put down to
// its cause, named after the request (what) and logged in the name of
// function. Whatever goes wrong ends in a failure outcome, also settings from
// which no request can be made or credentials that cannot go into a header,
// rather than ending the job without a word to the host.
template <typename Client>
Outcome RunCloudExchange(const char* function, const std::string& what, const MakeClient<Client>& makeClient,
                         const ReadAnswer<Client>& readAnswer)
{
    DorvanNebiLoginToken::Lack lack = DorvanNebiLoginToken::Lack::None;
    const auto makeWithCredentials = [&] {
        const DorvanNebiLoginToken token = DorvanNebiLoginToken::Fetch();
        lack = token.lack;
        return makeClient(HeadersOf(token));
    };
    const Outcome outcome = DorvanNebi::transport::RunExchange(makeWithCredentials, readAnswer);
    return DescribeFailure(BlameShutdown(BlameMissingCredentials(outcome, lack)), function, what);
}

// A client for the cloud's path with the header fields and the client's
// further arguments. The address is made inside the exchange: a
// configuration from which none can be made is a failed exchange.
template <typename Client, typename... Arguments>
MakeClient<Client> ClientFor(const std::string& path, const Arguments&... arguments)
{
    return [path, arguments...](const HeaderFields& headers) {
        return std::make_unique<Client>(DorvanNebiConnectorUtil::MakeCloudURI(path), headers, arguments...);
    };
}

// The answer of a client that keeps the response: success only with 200.
template <typename Client>
Outcome ReadStatus(Client& client)
{
    return StatusOutcome(client.m_response);
}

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

Outcome UploadArchive(const wxString& filePath, const FormFields& fields)
{
    using Client = DorvanNebiHTTPSPostRestClient;
    return RunCloudExchange<Client>(DORVAN_NEBI_FUNCTION, "upload of " + Utf8(filePath),
                                    ClientFor<Client>(kCloudUploadPath, fields, filePath), ReadStatus<Client>);
}

// The download client checks the status itself.
Outcome DownloadArchive(const wxString& resourceId, wxString& filePath)
{
    using Client = DorvanNebiHTTPSGetClientForDownload;
    return RunCloudExchange<Client>(DORVAN_NEBI_FUNCTION, "restore of resource \"" + Utf8(resourceId) + "\"",
                                    ClientFor<Client>(ResourcePath(resourceId)), [&](Client& client) {
                                        filePath = client.m_downloadedFilePath;
                                        return Outcome::Success();
                                    });
}

Outcome DeleteResource(const wxString& resourceId)
{
    using Client = DorvanNebiHTTPSDeleteRestClient;
    return RunCloudExchange<Client>(DORVAN_NEBI_FUNCTION, "delete of resource \"" + Utf8(resourceId) + "\"",
                                    ClientFor<Client>(ResourcePath(resourceId)), ReadStatus<Client>);
}

Outcome ReadBackupList(const std::string& body, Resources& resources)
{
    std::string reason;
    if (DorvanNebiBackupListReader::Read(body, resources, reason) == DorvanNebiBackupListReader::Result::Read)
    {
        return Outcome::Success();
    }
    resources.clear(); // a failure never delivers part of a list
    return Outcome::Failed(Kind::UnreadableAnswer, "failed, message " + reason);
}

Outcome FetchBackupList(Resources& resources)
{
    using Client = DorvanNebiHTTPSGetRestClient;
    return RunCloudExchange<Client>(DORVAN_NEBI_FUNCTION, "list of backups",
                                    ClientFor<Client>(kCloudResourceListPathPrefix + std::string(kBackupResourceType)),
                                    [&](Client& client) {
                                        const Outcome status = ReadStatus(client);
                                        return status.Succeeded() ? ReadBackupList(client.m_responseBody, resources)
                                                                  : status;
                                    });
}

void RemoveUploadedFile(const wxString& filePath)
{
    wxLogNull noWxMessages; // reported below
    if (!wxRemoveFile(filePath))
    {
        DORVAN_NEBI_LOG(SeverityError, kLogSourceBackup) << "cannot remove the uploaded file " << Utf8(filePath);
    }
}

// ---- Incomplete downloads left by earlier runs --------------------------------

// Whether name is one the download client gives its partial files:
// "<8 hex digits>.zip.part". Anything else in the folder belongs to others.
bool IsPartialDownloadName(const std::string& name)
{
    const std::string suffix = std::string(kDownloadFileExtension) + kPartialDownloadExtension;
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
    const std::filesystem::file_time_type written = entry.last_write_time(error);
    return !error && std::filesystem::file_time_type::clock::now() - written >
                         std::chrono::seconds(kStalePartialDownloadAgeSeconds);
}

// The partial downloads of our own naming that are regular files and older
// than a day.
std::vector<std::filesystem::path> FindStalePartialDownloads(const std::filesystem::path& directory)
{
    std::vector<std::filesystem::path> stale;
    std::error_code error;
    for (std::filesystem::directory_iterator it(directory, error), end; !error && it != end; it.increment(error))
    {
        std::error_code typeError;
        if (it->is_regular_file(typeError) && !it->is_symlink(typeError) &&
            IsPartialDownloadName(it->path().filename().u8string()) && IsStale(*it))
        {
            stale.push_back(it->path());
        }
    }
    if (error)
    {
        DORVAN_NEBI_LOG(SeverityError, kLogSourceBackup)
            << "cannot look through the download folder for incomplete downloads: " << error.message();
    }
    return stale;
}

// A process that ended in the middle of a download leaves its partial file;
// nothing else ever removes it.
void RemoveStalePartialDownloads(const std::filesystem::path& directory)
{
    const std::vector<std::filesystem::path> stale = FindStalePartialDownloads(directory);
    std::size_t removed = 0;
    for (const std::filesystem::path& path : stale)
    {
        std::error_code error;
        if (std::filesystem::remove(path, error))
        {
            ++removed;
            DORVAN_NEBI_LOG(SeverityError, kLogSourceBackup)
                << "removed the incomplete download " << path.u8string() << " left by an earlier run";
        }
        else if (error)
        {
            DORVAN_NEBI_LOG(SeverityError, kLogSourceBackup)
                << "cannot remove the incomplete download " << path.u8string() << ": " << error.message();
        }
    }
    if (!stale.empty())
    {
        DORVAN_NEBI_LOG(SeverityError, kLogSourceBackup)
            << "clean-up of the download folder done: " << std::to_string(removed) << " of "
            << std::to_string(stale.size()) << " incomplete downloads removed";
    }
}
} // namespace

BackupRestoreComponent::BackupRestoreComponent(boost::asio::thread_pool* pool) : m_pThreadPool(pool)
{
}

BackupRestoreComponent::~BackupRestoreComponent() = default;

BackupRestoreComponent::BackupRestoreComponent(BackupRestoreComponent&& other) noexcept
    : DorvanNebiConnectorComponent(other),
      m_sigBackupStatus(std::move(other.m_sigBackupStatus)),
      m_sigRestoreStatus(std::move(other.m_sigRestoreStatus)),
      m_sigLastPrivateBackupTimestampChanged(std::move(other.m_sigLastPrivateBackupTimestampChanged)),
      m_sigListOfBackup(std::move(other.m_sigListOfBackup)),
      m_sigDeleteResult(std::move(other.m_sigDeleteResult)),
      m_sigRequestFailed(std::move(other.m_sigRequestFailed)),
      m_lastPrivateBackupTimestamp(other.m_lastPrivateBackupTimestamp),
      m_pThreadPool(other.m_pThreadPool),
      m_loginStateConnection(std::move(other.m_loginStateConnection))
{
}

BackupRestoreComponent& BackupRestoreComponent::operator=(BackupRestoreComponent&& other) noexcept
{
    DorvanNebiConnectorComponent::operator=(other);
    m_sigBackupStatus = std::move(other.m_sigBackupStatus);
    m_sigRestoreStatus = std::move(other.m_sigRestoreStatus);
    m_sigLastPrivateBackupTimestampChanged = std::move(other.m_sigLastPrivateBackupTimestampChanged);
    m_sigListOfBackup = std::move(other.m_sigListOfBackup);
    m_sigDeleteResult = std::move(other.m_sigDeleteResult);
    m_sigRequestFailed = std::move(other.m_sigRequestFailed);
    m_lastPrivateBackupTimestamp = other.m_lastPrivateBackupTimestamp;
    m_pThreadPool = other.m_pThreadPool;
    m_loginStateConnection = std::move(other.m_loginStateConnection);
    return *this;
}

void BackupRestoreComponent::Initialize()
{
    std::shared_ptr<DorvanNebiLoginComponent> login = DorvanNebiConnector::GetInstance()->GetLoginComponent();
    // A further Initialize connects once more; only the last connection is kept.
    m_loginStateConnection =
        login->m_sigLoginStateChanged.connect([this](LoginState state) { OnLoginStateChanged(state); });
    // The folder is looked through on a worker: the host's GUI thread does
    // not wait for the file system.
    const std::filesystem::path downloads =
        GlobalUtils::ToFileSystemPath(GlobalUtils::GetUserDataSubDir(kDownloadDirName));
    PostJob(m_pThreadPool, [downloads] { RemoveStalePartialDownloads(downloads); });
}

void BackupRestoreComponent::Uninitialize()
{
    m_loginStateConnection.disconnect();
}

void BackupRestoreComponent::OnLoginStateChanged(LoginState state)
{
    if (state != LoggedOut)
    {
        return;
    }
    m_lastPrivateBackupTimestamp = wxInvalidDateTime;
    WriteLastPrivateBackupTime(wxString());
    m_sigLastPrivateBackupTimestampChanged(m_lastPrivateBackupTimestamp);
}

wxDateTime BackupRestoreComponent::GetLastPrivateBackupTimestamp()
{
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

// ---- Backup ---------------------------------------------------------------

wxString BackupRestoreComponent::BackupToPrivateSpace(const wxString& filePath, bool removeFile)
{
    return Backup(filePath, TextConstant<kAccessPrivate>(), TextConstant<kPrivateBackupResourceName>(), wxString(),
                  removeFile);
}

wxString BackupRestoreComponent::BackupToPublicSpace(const wxString& filePath, const wxString& resourceName,
                                                     const wxString& description, bool removeFile)
{
    return Backup(filePath, TextConstant<kAccessPublic>(), resourceName, description, removeFile);
}

wxString BackupRestoreComponent::Backup(const wxString& filePath, const wxString& access,
                                        const wxString& resourceName, const wxString& description, bool removeFile)
{
    if (resourceName.empty() || access.empty() || filePath.empty())
    {
        return wxString();
    }
    const wxString requestId = GlobalUtils::GetUUID();
    PostJob(m_pThreadPool, [this, requestId = JobText(requestId), filePath = JobText(filePath), access = JobText(access),
                            resourceName = JobText(resourceName), description = JobText(description), removeFile] {
        DoBackup(requestId, filePath, access, resourceName, description, removeFile);
    });
    return requestId;
}

void BackupRestoreComponent::DoBackup(const wxString& requestId, const wxString& filePath, const wxString& access,
                                      const wxString& resourceName, const wxString& description, bool removeFile)
{
    const BackupStatus started = BackupStatusOf(requestId, Started, NoError);
    PostToGuiThread([this, started] { m_sigBackupStatus(started); });

    const Outcome outcome = UploadArchive(filePath, MakeUploadFields(access, resourceName, description));
    // Before the final status is queued: a host that writes its next archive
    // to the same path once it sees Finished must not lose it to this removal.
    if (removeFile)
    {
        RemoveUploadedFile(filePath);
    }
    const bool uploaded = outcome.Succeeded();
    // On the GUI thread a private backup first records its time; then the
    // host learns that the upload has finished.
    PostFinal(this, requestId, outcome, [this, requestId, access, uploaded] {
        if (uploaded && access == TextConstant<kAccessPrivate>())
        {
            m_lastPrivateBackupTimestamp = wxDateTime::Now();
            WriteLastPrivateBackupTime(m_lastPrivateBackupTimestamp.FormatISOCombined('T'));
            m_sigLastPrivateBackupTimestampChanged(m_lastPrivateBackupTimestamp);
        }
        m_sigBackupStatus(BackupStatusOf(requestId, Finished, uploaded ? NoError : Failed));
    });
}

// ---- Restore ----------------------------------------------------------------

wxString BackupRestoreComponent::RestoreFromPrivateSpace()
{
    return Restore(TextConstant<kAccessPrivate>(), TextConstant<kPrivateBackupResourceName>());
}

wxString BackupRestoreComponent::RestoreFromPublicSpace(const wxString& resourceId)
{
    return Restore(TextConstant<kAccessPublic>(), resourceId);
}

wxString BackupRestoreComponent::Restore(const DorvanNebiResource& resource)
{
    return Restore(AccessText(resource), FromUtf8(resource.GetResourceId()));
}

wxString BackupRestoreComponent::Restore(const wxString& access, const wxString& resourceId)
{
    if (!IsUsableResourceId(resourceId, __PRETTY_FUNCTION__) || access.empty())
    {
        return wxString();
    }
    const wxString requestId = GlobalUtils::GetUUID();
    PostJob(m_pThreadPool,
            [this, requestId = JobText(requestId), access = JobText(access), resourceId = JobText(resourceId)] {
                DoRestore(requestId, access, resourceId);
            });
    return requestId;
}

// The access text takes no part in the request: both spaces are fetched alike.
void BackupRestoreComponent::DoRestore(const wxString& requestId, const wxString& /*access*/,
                                       const wxString& resourceId)
{
    const RestoreStatus started = RestoreStatusOf(requestId, Started, NoError, wxString());
    PostToGuiThread([this, started] { m_sigRestoreStatus(started); });

    wxString filePath;
    const Outcome outcome = DownloadArchive(resourceId, filePath);
    const RestoreStatus finished = outcome.Succeeded() ? RestoreStatusOf(requestId, Finished, NoError, filePath) :
                                                         RestoreStatusOf(requestId, Finished, Failed, wxString());
    PostFinal(this, requestId, outcome, [this, finished] { m_sigRestoreStatus(finished); });
}

// ---- List and delete --------------------------------------------------------

wxString BackupRestoreComponent::GetListOfBackup()
{
    const wxString requestId = GlobalUtils::GetUUID();
    PostJob(m_pThreadPool, [this, requestId = JobText(requestId)] { DoGetListOfBackup(requestId); });
    return requestId;
}

void BackupRestoreComponent::DoGetListOfBackup(const wxString& requestId)
{
    Resources resources;
    const Outcome outcome = FetchBackupList(resources);
    if (!outcome.Succeeded())
    {
        resources.clear(); // a failure never delivers part of a list
    }
    PostFinal(this, requestId, outcome, [this, requestId, resources] { m_sigListOfBackup(requestId, resources); });
}

wxString BackupRestoreComponent::Delete(const DorvanNebiResource& resource)
{
    return Delete(AccessText(resource), FromUtf8(resource.GetResourceId()));
}

wxString BackupRestoreComponent::Delete(const wxString& access, const wxString& resourceId)
{
    if (!IsUsableResourceId(resourceId, __PRETTY_FUNCTION__) || access.empty())
    {
        return wxString();
    }
    const wxString requestId = GlobalUtils::GetUUID();
    PostJob(m_pThreadPool,
            [this, requestId = JobText(requestId), access = JobText(access), resourceId = JobText(resourceId)] {
                DoDelete(requestId, access, resourceId);
            });
    return requestId;
}

// The access text takes no part in the request: both spaces are deleted alike.
void BackupRestoreComponent::DoDelete(const wxString& requestId, const wxString& /*access*/,
                                      const wxString& resourceId)
{
    const Outcome outcome = DeleteResource(resourceId);
    const bool deleted = outcome.Succeeded();
    PostFinal(this, requestId, outcome,
              [this, requestId, resourceId, deleted] { m_sigDeleteResult(requestId, resourceId, deleted); });
}
