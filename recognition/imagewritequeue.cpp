#include "imagewritequeue.h"

#include "pngencoder.h"
#include "savedfile.h"

#include <opencv2/imgcodecs.hpp>

#include <algorithm>
#include <exception>

ImageWriteQueue::~ImageWriteQueue()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
    }
    m_changed.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

void ImageWriteQueue::write(const QString &path, cv::Mat image, std::vector<int> params)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_jobs.push_back({path, std::move(image), std::move(params), m_queued++});
        if (!m_thread.joinable())
            m_thread = std::thread(&ImageWriteQueue::run, this);
    }
    m_changed.notify_all();
}

void ImageWriteQueue::drain()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // The caller writes what is still queued instead of waiting for the
    // thread to get to it: a worker at the end of its sheet would otherwise
    // sit idle while its answer images go out one by one.
    for (;;) {
        if (m_jobs.empty() && m_inFlight.empty())
            return;
        if (frontIsFree())
            writeFront(lock);
        else
            m_changed.wait(lock);
    }
}

bool ImageWriteQueue::frontIsFree() const
{
    // Two writes of one file go in the order queued, never side by side.
    return !m_jobs.empty()
           && std::find(m_inFlight.begin(), m_inFlight.end(), m_jobs.front().path) == m_inFlight.end();
}

void ImageWriteQueue::writeFront(std::unique_lock<std::mutex> &lock)
{
    Job job = std::move(m_jobs.front());
    m_jobs.pop_front();
    m_inFlight.push_back(job.path);
    lock.unlock();
    QString reason;
    const bool written = writeItemImage(job.path, job.image, job.params, &reason);
    const QString failed = written ? QString() : job.path + QStringLiteral("：") + reason;
    const QString path = job.path;
    const quint64 turn = job.turn;
    job = Job();   // the pixels go before the drain can return
    lock.lock();
    if (!written)
        m_failures.emplace_back(turn, failed);
    m_inFlight.erase(std::find(m_inFlight.begin(), m_inFlight.end(), path));
    m_changed.notify_all();
}

QStringList ImageWriteQueue::takeFailures()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Two writers may end out of turn: told in the order queued.
    std::sort(m_failures.begin(), m_failures.end());
    QStringList failures;
    for (const auto &failure : m_failures)
        failures << failure.second;
    m_failures.clear();
    return failures;
}

namespace {

// `image` encoded by the path's suffix; false, with the reason, when it cannot be.
bool encodeFor(const QString &path, const cv::Mat &image, const std::vector<int> &params,
               std::vector<uchar> &encoded, QString *reason)
{
    try {
        const int dot = path.lastIndexOf(QLatin1Char('.'));
        if (dot < 0 || !encodeImage(path.mid(dot).toStdString(), image, encoded, params)) {
            *reason = QStringLiteral("图片无法编码");
            return false;
        }
    } catch (const std::exception &e) {
        *reason = QStringLiteral("图片无法编码（%1）").arg(QString::fromLocal8Bit(e.what()));
        return false;
    }
    return true;
}

} // namespace

bool writeImageFile(const QString &path, const cv::Mat &image, const std::vector<int> &params, QString *reason)
{
    std::vector<uchar> encoded;
    return encodeFor(path, image, params, encoded, reason) && writeFileBytes(path, encoded, reason);
}

bool writeItemImage(const QString &path, const cv::Mat &image, const std::vector<int> &params, QString *reason)
{
    std::vector<uchar> encoded;
    return encodeFor(path, image, params, encoded, reason)
           && SavedFile::rewrite(path, reinterpret_cast<const char *>(encoded.data()), qint64(encoded.size()),
                                 reason);
}

bool writeFileBytes(const QString &path, const std::vector<uchar> &bytes, QString *reason)
{
    return SavedFile::replaceUnsynced(path, reinterpret_cast<const char *>(bytes.data()), qint64(bytes.size()), reason);
}

void ImageWriteQueue::run()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        // The queue is emptied before the thread ends, so nothing queued is lost.
        m_changed.wait(lock, [this] { return frontIsFree() || (m_stop && m_jobs.empty()); });
        if (m_jobs.empty())
            return;
        writeFront(lock);
    }
}
