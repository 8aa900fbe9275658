#include "HarnessRpc.h"

#include "node/RpcSettings.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslCertificate>
#include <QTimer>
#include <QUrl>

namespace {
const int kRpcWaitMs = 30000;
}

bool HarnessRpc::trustHarnessCa()
{
    const QList<QSslCertificate> ca = QSslCertificate::fromPath(qEnvironmentVariable("SOLVANE_DEVNET_CA"));
    if (ca.isEmpty())
        return false;
    m_ssl.addCaCertificates(ca);
    return true;
}

QJsonValue HarnessRpc::call(const QString& method, const QJsonValue& params, QString* error) const
{
    QNetworkAccessManager manager;
    QNetworkRequest request { QUrl(RpcSettings::canonicalRpcUrl()) };
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    request.setSslConfiguration(m_ssl);
    const QJsonObject body { { "jsonrpc", "2.0" }, { "id", 1 }, { "method", method }, { "params", params } };
    QNetworkReply* reply = manager.post(request, QJsonDocument(body).toJson(QJsonDocument::Compact));
    // Waits by handling events, not in an event loop of its own: the wallet run in this process quits once its
    // close is done, maybe while a call waits, and a quit ends every event loop under way or started until the
    // wallet's own has returned, which would report the node's answer as none.
    QTimer deadline;
    deadline.setSingleShot(true);
    deadline.start(kRpcWaitMs);
    while (!reply->isFinished() && deadline.isActive())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    const QJsonObject answer = QJsonDocument::fromJson(reply->readAll()).object();
    const QString failure = !reply->isFinished()   ? QStringLiteral("no answer to %1").arg(method)
        : reply->error() != QNetworkReply::NoError ? reply->errorString()
        : answer.contains(QStringLiteral("error"))
        ? QString::fromUtf8(QJsonDocument(answer.value(QStringLiteral("error")).toObject()).toJson())
        : QString();
    reply->abort();
    reply->deleteLater();
    if (error)
        *error = failure;
    return failure.isEmpty() ? answer.value(QStringLiteral("result")) : QJsonValue(QJsonValue::Undefined);
}
