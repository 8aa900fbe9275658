#pragma once

#include <QByteArray>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QObject>
#include <QPointer>
#include <QString>

class QNetworkAccessManager;
class QTimer;

// One JSON-RPC exchange with the node: the same POST repeated on failure with a growing pause, reported
// once through finished(). The caller deletes it after reading it.
class RpcReply : public QObject
{
    Q_OBJECT

public:
    RpcReply(QNetworkAccessManager* manager, const QNetworkRequest& request, const QByteArray& payload, int timeoutMs,
        int maxRetries, int retryDelayMs, QObject* parent = nullptr);
    ~RpcReply() override;

    void start();

    int errorCode() const { return m_errorCode; }
    QString errorText() const { return m_errorText; }
    const QByteArray& responseBody() const { return m_responseBody; }
    // The HTTP status of the final attempt; 0 when none came.
    int httpStatus() const { return m_httpStatus; }

    static QString describeNetworkError(
        QNetworkReply::NetworkError error, const QString& errorString, int httpStatus, const QString& reasonPhrase);

Q_SIGNALS:
    void finished();

private:
    void issueRequest();
    void handleReplyFinished();
    void finish();

    QPointer<QNetworkAccessManager> m_manager;
    QNetworkRequest m_request;
    QByteArray m_payload;
    int m_timeoutMs = 0;
    int m_maxRetries = 0;
    int m_retryDelayMs = 0;
    QTimer* m_retryTimer = nullptr;
    int m_attempt = 0;
    int m_errorCode = 0;
    QString m_errorText;
    QByteArray m_responseBody;
    int m_httpStatus = 0;
    QString m_reasonPhrase;
    QPointer<QNetworkReply> m_currentReply;
    bool m_finished = false;
};
