#pragma once

// Every fixed text and number of the connector, in one place. Internal: not
// installed with the public headers.

#include <cstddef>

namespace DorvanNebiConstants
{
// Worker pool: a fixed size, whatever the machine. Two jobs run at once;
// the rest wait in the queue.
inline constexpr std::size_t kWorkerThreadCount = 2;

// Configuration files and directories.
inline constexpr char kConnectorConfigDirName[] = "dorvannebiconnector";
inline constexpr char kConnectorConfigFileName[] = "dorvannebiconnector.json";
inline constexpr char kCloudConfigFileName[] = "quarlconfig.json";
inline constexpr char kDownloadDirName[] = "Backup";

// Configuration keys (all top-level) and their defaults.
inline constexpr char kKeyQuarlPort[] = "quarlport";
inline constexpr unsigned short kDefaultQuarlPort = 7285;
inline constexpr char kKeyNebiProtocol[] = "nebiprotocol";
inline constexpr char kDefaultNebiProtocol[] = "https";
inline constexpr char kKeyNebiDomain[] = "nebidomain";
inline constexpr char kDefaultNebiDomain[] = "api.nebi.dorvan.com";
inline constexpr char kKeyNebiPort[] = "nebiport";
inline constexpr unsigned short kDefaultNebiPort = 443;
// The longest host name the cloud may have (a DNS name's limit).
inline constexpr std::size_t kMaxHostNameLength = 253;
inline constexpr char kKeyNebiApiVersion[] = "nebiclientappapiversion";
inline constexpr char kDefaultNebiApiVersion[] = "/api/clientapp/v1";
inline constexpr char kKeyLastPrivateBackupTime[] = "dorvannebilastprivatebackuptime";

// Names in the cloud: the one private backup of the user, and the resource
// type of every backup.
inline constexpr char kPrivateBackupResourceName[] = "dorvannebiuserpersonalsetting";
inline constexpr char kBackupResourceType[] = "dorvannebiusersettingresource";

// Access texts of a resource, on the wire and in the host's calls.
inline constexpr char kAccessPublic[] = "public";
inline constexpr char kAccessPrivate[] = "private";

// User role texts.
inline constexpr char kRoleAdmin[] = "admin";
inline constexpr char kRoleOperator[] = "operator";
inline constexpr char kRoleUnknown[] = "unknown";

// The local agent: plain HTTP on the loopback address.
inline constexpr char kAgentScheme[] = "http";
inline constexpr char kAgentHost[] = "127.0.0.1";
inline constexpr char kAgentApiBase[] = "/api/v1";
inline constexpr char kAgentLoginPath[] = "/nebilogin";
inline constexpr char kAgentLoginUiPath[] = "/nebiloginui";
inline constexpr char kAgentSignUpUiPath[] = "/nebisignupui";
inline constexpr char kAgentInviteUserUiPath[] = "/nebiinviteuserui";
inline constexpr char kAgentLogoutPath[] = "/nebilogout";
inline constexpr char kAgentServicesPath[] = "/nebiservices";
// The interactive pages (login, sign-up, invite user) answer only when the
// person in front of them has finished, which may take very long: their agent
// session therefore waits up to ten days for connecting, sending and receiving.
inline constexpr long kAgentSessionTimeoutSeconds = 864000;
// Every other agent request (the login record, the token before each cloud
// job, the services, logout) is answered by the agent itself at once. A
// stuck agent must not hold one of the two workers, and with it every later
// job of every component, for days: 30 s is ample for a busy local process.
inline constexpr long kAgentQuickTimeoutSeconds = 30;

// Members of the agent's login data record and logout answer.
inline constexpr char kKeyIsLoginSuccess[] = "isLoginSuccess";
inline constexpr char kKeyIsLogoutSuccess[] = "isLogoutSuccess";
inline constexpr char kKeySigninTime[] = "signintime";
inline constexpr char kKeySessionId[] = "sessionid";
inline constexpr char kKeyUserName[] = "name";
inline constexpr char kKeyEmail[] = "email";
inline constexpr char kKeyUserRole[] = "userrole";
inline constexpr char kKeyApiKey[] = "apiKey";
inline constexpr char kKeyApiSecret[] = "apiSceret"; // sic: the agent's own spelling
inline constexpr char kYes[] = "yes";

// Members of the agent's services catalogue.
inline constexpr char kKeyServiceId[] = "serviceid";
inline constexpr char kKeyServiceName[] = "servicename";
inline constexpr char kKeyServiceDescription[] = "description";
inline constexpr char kKeyServiceUrl[] = "url";

// The cloud's REST paths, below the configured base path.
inline constexpr char kCloudUploadPath[] = "/resource";
inline constexpr char kCloudResourcePathPrefix[] = "/resource/";
inline constexpr char kCloudResourcePathSuffix[] = "/";
inline constexpr char kCloudResourceListPathPrefix[] = "/resources/";

// Request header fields of every cloud request (besides Authorization).
inline constexpr char kHeaderApiKey[] = "apikey";
inline constexpr char kBearerPrefix[] = "Bearer ";

// Form fields of an upload, and the fixed values among them.
inline constexpr char kFieldAccessibility[] = "accessibility";
inline constexpr char kFieldType[] = "type";
inline constexpr char kFieldAppName[] = "appname";
inline constexpr char kFieldDescription[] = "description";
inline constexpr char kFieldKeywords[] = "keywords";
inline constexpr char kFieldResourceName[] = "resourcename";
inline constexpr char kFilePartName[] = "file";
inline constexpr char kFilePartMediaType[] = "application/octet-stream";
inline constexpr char kAppName[] = "dorvan";
inline constexpr char kKeywords[] = "dorvan";

// Members of the cloud's list answer.
inline constexpr char kKeyListResponse[] = "response";
inline constexpr char kKeyResourceId[] = "resourceid";
inline constexpr char kKeyResourceName[] = "resourcename";
inline constexpr char kKeyResourceDescription[] = "description";
inline constexpr char kKeyAccessibility[] = "accessibility";

// Transfers.
inline constexpr std::size_t kBodyCopyBufferSize = 8192;
// A download is written to disk in blocks of this size: filled from several
// TLS records (16 KiB each at most) before each write, so that a large
// archive costs few system calls.
inline constexpr std::size_t kDownloadBlockSize = 256 * 1024;
// An upload's chunked body goes out in chunks of this many bytes, each
// framed (size line, data, line end) in one buffer and handed to the TLS
// socket in one write: four full-size TLS records (16 KiB each) per chunk, no
// small record trailing them, instead of three records for every 4 KiB. The low-speed limit is checked
// between writes, so the chunk also bounds how much a peer that reads below
// the limit can hold up before it is given up; 64 KiB keeps that short.
inline constexpr std::size_t kUploadChunkSize = 64 * 1024;
// The last bytes of a form are held back until the whole file is known to
// have been read as it was when opened: the form's closing delimiter (about
// 40 bytes) then never reaches the cloud ahead of that check, so a file that
// changed while it was sent is never delivered as a complete form.
inline constexpr std::size_t kUploadHeldBackBytes = 1024;
inline constexpr std::size_t kDownloadFileNameLength = 8;
inline constexpr char kDownloadFileExtension[] = ".zip";
// A download is written under a name of its own beside the final one and
// renamed only once it is complete.
inline constexpr char kPartialDownloadExtension[] = ".part";
// Fresh names tried before a download gives up for want of a free file name.
inline constexpr int kDownloadNameAttempts = 16;
// Limits on the framing lines of a chunked body (chunk sizes and trailer
// fields), so that a broken answer cannot make the reader collect without end.
inline constexpr std::size_t kChunkLineMaxLength = 4096;
inline constexpr std::size_t kChunkTrailerMaxLength = 65536;

// Bodies kept in memory (agent answers, the list, the answers of upload and
// delete) stop here: a settings list of thousands of entries is far below it,
// and a hostile or broken peer cannot make the host's process eat its memory.
// A declared Content-Length above it fails before any of the body is read.
inline constexpr std::size_t kMaxBodyInMemory = 4u << 20;
// A JSON body of the list is parsed into a tree only with at most this many
// values (counted as separators and brackets), so that a body of tiny values
// (",0,0,0...") cannot make the tree dozens of times larger than the body.
inline constexpr std::size_t kMaxJsonValues = 200000;
// The success trace of an agent answer shows at most this much of it.
inline constexpr std::size_t kMaxLoggedAnswerLength = 512;
// The response header of the cloud is read by the connector; past this size
// it is no header a REST service sends.
inline constexpr std::size_t kMaxResponseHeaderLength = 65536;
// A download larger than this is no settings archive: it stops and fails, so
// that a hostile cloud cannot fill the disk.
inline constexpr unsigned long long kMaxDownloadBytes = 4ull << 30;
// Low-speed limit of every cloud exchange, as curl's --speed-limit and
// --speed-time: fewer than kCloudSpeedFloorBytes moved (either way) within
// kCloudSpeedFloorSeconds fails the exchange. The per-read time-out alone
// lets a peer that sends one byte a second hold a worker for ever; this floor
// is far below any usable connection.
inline constexpr std::size_t kCloudSpeedFloorBytes = 1024;
inline constexpr long kCloudSpeedFloorSeconds = 20;

// Cloud sessions wait as long as the HTTP library does by default; with POCO
// 1.11 that is 30 s for the connection and 60 s for each send and each
// receive. They are set explicitly so that they stay so with any library
// version.
inline constexpr long kCloudConnectTimeoutSeconds = 30;
inline constexpr long kCloudSendReceiveTimeoutSeconds = 60;

// Source paths named in log lines.
inline constexpr char kLogSourceConnector[] = "DorvanNebiConnector/DorvanNebiConnector";
inline constexpr char kLogSourceUtil[] = "DorvanNebiConnector/DorvanNebiConnectorUtil";
inline constexpr char kLogSourceRestClient[] = "DorvanNebiConnector/DorvanNebiHTTPSRestClient";
inline constexpr char kLogSourceLogin[] = "DorvanNebiConnector/DorvanNebiLoginComponent";
inline constexpr char kLogSourceServices[] = "DorvanNebiConnector/DorvanNebiServicesComponent";
inline constexpr char kLogSourceBackup[] = "DorvanNebiConnector/BackupRestoreComponent";

// Incomplete downloads ("<8 hex digits>.zip.part" in the download directory)
// that a process ended before it could finish or remove are removed at
// start-up once they are older than this. A download still being written by
// another running host touches its file far more often than once a day.
inline constexpr long kStalePartialDownloadAgeSeconds = 24 * 60 * 60;
} // namespace DorvanNebiConstants
