/*
 * Provides the one fixed hosted-node endpoint and turns endpoint records into URLs. defaults and
 * load both return the built-in record, and isDefault compares a record with it field by field,
 * requiring empty credentials. toUrl builds the URL, toDisplayUrl and canonicalRpcUrl render it as
 * text, and redactedUrl drops user name and password.
 */
#include "node/RpcSettings.h"

namespace {
const char kHostedNodeHost[] = "rpc.solvane.network";
const int kHttpsPort = 443;
const int kHttpPort = 80;
const int kMainnetChainId = 1;
} // namespace

RpcEndpointSettings RpcSettings::defaultSettings()
{
    RpcEndpointSettings settings;
    settings.host = QString::fromLatin1(kHostedNodeHost);
    return settings;
}

RpcEndpointSettings RpcSettings::defaults() const
{
    return defaultSettings();
}

RpcEndpointSettings RpcSettings::load() const
{
    return defaultSettings();
}

bool RpcSettings::isDefault(const RpcEndpointSettings& settings)
{
    const RpcEndpointSettings d = defaultSettings();
    return settings.scheme == d.scheme && settings.host == d.host && settings.port == d.port && settings.path == d.path
        && settings.username.isEmpty() && settings.password.isEmpty();
}

QString RpcSettings::canonicalNetwork()
{
    return QStringLiteral("mainnet");
}

int RpcSettings::canonicalChainId()
{
    return kMainnetChainId;
}

QUrl RpcSettings::toUrl(const RpcEndpointSettings& settings)
{
    QUrl url;
    url.setScheme(settings.scheme);
    url.setHost(settings.host, QUrl::DecodedMode);

    // The port is left out when it is the scheme's standard one (https 443, http 80) or not
    // positive.
    const bool defaultHttps
        = settings.scheme.compare(QLatin1String("https"), Qt::CaseInsensitive) == 0 && settings.port == kHttpsPort;
    const bool defaultHttp
        = settings.scheme.compare(QLatin1String("http"), Qt::CaseInsensitive) == 0 && settings.port == kHttpPort;
    if (settings.port > 0 && !defaultHttps && !defaultHttp)
        url.setPort(settings.port);

    // A blank or "/" path leaves the URL without one, and a missing leading slash is added: "rpc"
    // → "/rpc".
    if (!settings.path.trimmed().isEmpty() && settings.path != QLatin1String("/")) {
        if (settings.path.startsWith(QLatin1Char('/')))
            url.setPath(settings.path);
        else
            url.setPath(QLatin1Char('/') + settings.path);
    }

    // A password is only set together with a user name.
    if (!settings.username.isEmpty()) {
        url.setUserName(settings.username);
        url.setPassword(settings.password);
    }
    return url;
}

QString RpcSettings::toDisplayUrl(const RpcEndpointSettings& settings)
{
    return toUrl(settings).toString();
}

QString RpcSettings::canonicalRpcUrl()
{
    return toDisplayUrl(defaultSettings());
}

QString RpcSettings::redactedUrl(const QUrl& url)
{
    return url.toString(QUrl::RemoveUserInfo);
}
