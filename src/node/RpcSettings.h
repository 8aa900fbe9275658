#pragma once

#include "node/RpcEndpointSettings.h"

#include <QString>
#include <QUrl>

// The one hosted mainnet endpoint and the network it must serve. Nothing configures it: every part that
// needs the endpoint asks canonicalRpcUrl().
class RpcSettings
{
public:
    RpcSettings() = default;

    static RpcEndpointSettings defaultSettings();
    RpcEndpointSettings defaults() const;
    RpcEndpointSettings load() const;
    static bool isDefault(const RpcEndpointSettings& settings);

    static QString canonicalNetwork();
    static int canonicalChainId();

    static QUrl toUrl(const RpcEndpointSettings& settings);
    static QString toDisplayUrl(const RpcEndpointSettings& settings);
    static QString canonicalRpcUrl();

    // The URL without user name and password, for texts and log lines.
    static QString redactedUrl(const QUrl& url);
};
