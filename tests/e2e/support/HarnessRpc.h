#pragma once

#include <QJsonValue>
#include <QSslConfiguration>
#include <QString>

// Calls the devnet node behind the TLS harness at the wallet's fixed endpoint, as a test does around the
// wallet it drives: to fund an account, mine, read a balance or inject a fault.
class HarnessRpc
{
public:
    // Trusts the CA the harness made (SOLVANE_DEVNET_CA); false when it cannot be read.
    bool trustHarnessCa();
    // The call's result; undefined, with the reason in *error, when the node did not answer in time, the
    // exchange failed or the node answered with an error.
    QJsonValue call(const QString& method, const QJsonValue& params, QString* error = nullptr) const;

private:
    QSslConfiguration m_ssl = QSslConfiguration::defaultConfiguration();
};
