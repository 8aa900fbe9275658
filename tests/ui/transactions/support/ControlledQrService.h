#pragma once

#include "ui/transactions/ReceiveQrService.h"

#include <QElapsedTimer>
#include <QList>

#include <condition_variable>
#include <limits>
#include <mutex>
#include <optional>

// A payment QR service for the receive screen's tests: notes every request with the moment it arrived,
// holds each call whose number (from 0) the gate does not let through, and answers with a small image of the request's
// URI (or with the real refusals for a missing address or an invalid amount, or with a scripted result) without running
// any process.
class ControlledQrService : public ReceiveQrService
{
public:
    struct Call {
        ReceiveQrRequest request;
        qint64 startedMs = 0; // on `clock`
        qint64 endedMs = -1;
    };

    ControlledQrService();

    ReceiveQrResult generate(const ReceiveQrRequest& request) const override;

    // Holds every call from the next one on.
    void closeGate();
    // Lets the calls numbered below `count` through; later ones are held.
    void release(int count);
    void openGate();
    void setResult(const ReceiveQrResult& result);

    QList<Call> calls() const;
    int callCount() const;
    bool running() const;

    // Started at construction; tests note their own moments on it.
    QElapsedTimer clock;

private:
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_gateChanged;
    mutable QList<Call> m_calls;
    mutable int m_running = 0;
    int m_passLimit = std::numeric_limits<int>::max();
    std::optional<ReceiveQrResult> m_result;
};
