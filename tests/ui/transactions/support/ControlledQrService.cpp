#include "ControlledQrService.h"

#include <QColor>

ControlledQrService::ControlledQrService()
{
    clock.start();
}

ReceiveQrResult ControlledQrService::generate(const ReceiveQrRequest& request) const
{
    std::unique_lock<std::mutex> lock(m_mutex);
    const int index = m_calls.size();
    m_calls.append(Call { request, clock.elapsed(), -1 });
    ++m_running;
    // Call N passes only once the limit exceeds N; e.g. after release(2), calls 0 and 1 proceed
    // while call 2 waits.
    m_gateChanged.wait(lock, [this, index] { return index < m_passLimit; });
    const std::optional<ReceiveQrResult> scripted = m_result;
    lock.unlock();

    ReceiveQrResult result;
    bool amountOk = false;
    const QString amount = normalizeAmount(request.amount, &amountOk);
    if (scripted) {
        result = *scripted;
    } else if (request.address.trimmed().isEmpty() || !amountOk) {
        result = ReceiveQrService::generate(request);
    } else {
        ReceiveQrRequest normalized = request;
        normalized.address = request.address.trimmed();
        normalized.amount = amount;
        normalized.memo = request.memo.trimmed();
        result.status = ReceiveQrResult::Success;
        result.payload = buildPayload(normalized);
        result.image = QImage(64, 64, QImage::Format_RGB32);
        // A different colour per call, so a test can tell which rendering is on screen.
        result.image.fill(QColor::fromHsv((index * 47) % 360, 200, 200));
    }

    // Re-locks before writing the end time and count, since calls() and running() read them from
    // other threads.
    lock.lock();
    m_calls[index].endedMs = clock.elapsed();
    --m_running;
    return result;
}

void ControlledQrService::closeGate()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Limit equals the current call count, so calls already recorded still pass and any new call
    // blocks.
    m_passLimit = m_calls.size();
}

void ControlledQrService::release(int count)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_passLimit = count;
    }
    m_gateChanged.notify_all();
}

void ControlledQrService::openGate()
{
    release(std::numeric_limits<int>::max());
}

void ControlledQrService::setResult(const ReceiveQrResult& result)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_result = result;
}

QList<ControlledQrService::Call> ControlledQrService::calls() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_calls;
}

int ControlledQrService::callCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_calls.size();
}

bool ControlledQrService::running() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_running > 0;
}
