#pragma once

#include <QString>

// Where the node is reached. The wallet only ever uses the fixed record of RpcSettings.
struct RpcEndpointSettings {
    QString scheme = QStringLiteral("https");
    QString host;
    int port = 443;
    QString path = QStringLiteral("/rpc");
    QString username;
    QString password;
};
