#pragma once

// How a healthy local agent and a healthy cloud answer: the paths the
// connector asks and the proper answer at each, in one table that every suite
// routes its stand-ins from (and derives its faulty answers from).

#include "LoopbackServer.h"

#include <functional>
#include <string>
#include <vector>

namespace TestSupport
{
/// The paths the connector asks, as they arrive at the stand-ins.
namespace Paths
{
inline constexpr char kLogin[] = "/api/v1/nebilogin";
inline constexpr char kLoginPage[] = "/api/v1/nebiloginui";
inline constexpr char kSignUpPage[] = "/api/v1/nebisignupui";
inline constexpr char kInvitePage[] = "/api/v1/nebiinviteuserui";
inline constexpr char kLogout[] = "/api/v1/nebilogout";
inline constexpr char kServices[] = "/api/v1/nebiservices";
/// Uploads (POST).
inline constexpr char kUpload[] = "/api/clientapp/v1/resource";
/// The list of stored backups (GET).
inline constexpr char kList[] = "/api/clientapp/v1/resources/dorvannebiusersettingresource";
/// The user's private backup, restored (GET).
inline constexpr char kPrivateBackup[] = "/api/clientapp/v1/resource/dorvannebiuserpersonalsetting/";
/// The healthy list's one resource, restored (GET) and deleted (DELETE).
inline constexpr char kResource[] = "/api/clientapp/v1/resource/r-1/";
/// The path of the resource id (one segment, sent as it is).
std::string Resource(const std::string& id);
} // namespace Paths

/// The healthy agent's credentials for its signed-in user.
inline constexpr char kHealthyApiKey[] = "KEY-1234";
inline constexpr char kHealthyApiSecret[] = "SECRET-5678";

/// The archive the healthy cloud stores (5000 bytes of every value).
const std::string& HealthyArchive();

/// Which stand-in answers: the local agent (plain HTTP) or the cloud (HTTPS).
enum class StandIn
{
    Agent,
    Cloud
};

/// One healthy exchange: who answers, the request's method and path, and the answer.
struct HealthyExchange
{
    StandIn peer;
    std::string method;
    std::string path;
    Reply answer;
};

/// Every healthy exchange. The agent's signed-in user is Ada Lovelace
/// (ada@example.com, admin) with kHealthyApiKey and kHealthyApiSecret; the
/// login and sign-up pages sign her in; the logout succeeds; the catalogue
/// holds one service ("s-1", "Backup"). The cloud accepts uploads
/// ({"resourceid":"r-1"}), lists one public resource "r-1" ("Mine"), serves
/// HealthyArchive() for r-1 and for the private backup, and deletes r-1.
const std::vector<HealthyExchange>& HealthyExchanges();

/// The healthy answer to method and path; throws when the table has none.
const Reply& HealthyAnswer(const std::string& method, const std::string& path);

/// Lets a test change an answer before it goes out: called with each request
/// and its healthy answer, returns what is sent instead.
using AnswerFilter = std::function<Reply(const RecordedRequest& request, const Reply& healthy)>;

/// Routes every path of peer on server to its healthy answer (passed through
/// filter when there is one). Requests with another method than the table's
/// get 405.
void RouteHealthy(LoopbackServer& server, StandIn peer, const AnswerFilter& filter = AnswerFilter());
} // namespace TestSupport
