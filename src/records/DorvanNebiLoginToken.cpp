#include <records/DorvanNebiLoginToken.h>

#include <runtime/DorvanNebiConnectorConstants.h>
#include <runtime/DorvanNebiConnectorText.h>
#include <DorvanNebiConnector/DorvanNebiConnectorUtil.h>
#include <records/DorvanNebiLoginRecord.h>

namespace DorvanNebi::records
{
using namespace DorvanNebiConstants;

DorvanNebiLoginToken DorvanNebiLoginToken::Fetch()
{
    DorvanNebiLoginToken token;
    std::string body;
    DorvanNebiLoginRecord::Members record;
    // An answer with a status other than 200 arrives as an empty body, which
    // is no login record either.
    if (!DorvanNebiConnectorUtil::SendHTTPRequest(DorvanNebiConnectorUtil::MakeLocalhostURI(kAgentLoginPath), body) ||
        !DorvanNebiLoginRecord::Parse(body, record))
    {
        return token;
    }
    token.key = DorvanNebi::runtime::ToUtf8(record[kKeyApiKey]);
    token.secret = DorvanNebi::runtime::ToUtf8(record[kKeyApiSecret]);
    token.lack = token.key.empty() || token.secret.empty() ? Lack::NotSignedIn : Lack::None;
    return token;
}
} // namespace DorvanNebi::records
