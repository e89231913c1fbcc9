#pragma once

// How a healthy local agent and a healthy cloud answer, path by path.

#include "LoopbackServer.h"

#include <functional>
#include <string>

namespace TestSupport
{
namespace Paths
{
inline constexpr char kLogin[] = "/api/v1/nebilogin";
inline constexpr char kLoginPage[] = "/api/v1/nebiloginui";
inline constexpr char kSignUpPage[] = "/api/v1/nebisignupui";
inline constexpr char kInvitePage[] = "/api/v1/nebiinviteuserui";
inline constexpr char kLogout[] = "/api/v1/nebilogout";
inline constexpr char kServices[] = "/api/v1/nebiservices";
inline constexpr char kUpload[] = "/api/clientapp/v1/resource";
inline constexpr char kList[] = "/api/clientapp/v1/resources/dorvannebiusersettingresource";
inline constexpr char kPrivateBackup[] = "/api/clientapp/v1/resource/dorvannebiuserpersonalsetting/";
/// The healthy list's one resource "r-1", restored (GET) and deleted (DELETE).
inline constexpr char kResource[] = "/api/clientapp/v1/resource/r-1/";
std::string Resource(const std::string& id);
} // namespace Paths

inline constexpr char kHealthyApiKey[] = "KEY-1234";
inline constexpr char kHealthyApiSecret[] = "SECRET-5678";

/// The archive the healthy cloud stores (5000 bytes).
const std::string& HealthyArchive();

/// The local agent (plain HTTP) or the cloud (HTTPS).
enum class StandIn
{
    Agent,
    Cloud
};

/// The healthy answer to method and path; throws when there is none. The
/// agent's user is Ada Lovelace (admin) with kHealthyApiKey and
/// kHealthyApiSecret, the catalogue holds one service; the cloud accepts
/// uploads, lists one public resource "r-1", serves HealthyArchive() for it
/// and for the private backup, and deletes it.
const Reply& HealthyAnswer(const std::string& method, const std::string& path);

/// Changes an answer before it goes out: returns what is sent instead of healthy.
using AnswerFilter = std::function<Reply(const RecordedRequest& request, const Reply& healthy)>;

/// Routes every path of peer on server to its healthy answer, through filter
/// when there is one; another method gets 405.
void RouteHealthy(LoopbackServer& server, StandIn peer, const AnswerFilter& filter = AnswerFilter());
} // namespace TestSupport
