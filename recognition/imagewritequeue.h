#pragma once
// Image files written on a thread of their own, so that a recognition worker
// reads its next question while the disk takes the last one's images.

#include <QString>
#include <QStringList>
#include <opencv2/core.hpp>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

// Encodes `image` by the path's suffix and replaces the file through
// SavedFile, so a failed write (a full disk, a folder gone) comes with the
// system's reason and leaves the file as it was, with no temporary file
// beside it. Not synced: the images are made again at every run.
bool writeImageFile(const QString &path, const cv::Mat &image, const std::vector<int> &params, QString *reason);
// The write half of it, for bytes encoded already.
bool writeFileBytes(const QString &path, const std::vector<uchar> &bytes, QString *reason);
// An item image, two to a question, hundreds to a page: encoded the same
// way and written over the file where it stands (SavedFile::rewrite), at a
// fraction of the cost of a replacement. A failure leaves the earlier image
// whole or none, never a cut-off one, and says why.
bool writeItemImage(const QString &path, const cv::Mat &image, const std::vector<int> &params, QString *reason);

// One queue belongs to one worker and writes item images (writeItemImage).
// Files are taken in the order queued (two
// writes of one file never overlap); a failed write is kept, with its file
// and reason, for the worker to tell.
// The thread starts with the first file.
class ImageWriteQueue {
public:
    ImageWriteQueue() = default;
    ~ImageWriteQueue();   // drains, then ends the thread
    ImageWriteQueue(const ImageWriteQueue &) = delete;
    ImageWriteQueue &operator=(const ImageWriteQueue &) = delete;

    // `image` must not share pixels with anything that changes later (clone
    // a view of the page).
    void write(const QString &path, cv::Mat image, std::vector<int> params);
    // Returns once every file queued so far has been written or has failed;
    // the caller writes files of the queue meanwhile.
    void drain();
    // "<file>：<reason>" of each write that failed since the last call.
    QStringList takeFailures();

private:
    struct Job {
        QString path;
        cv::Mat image;
        std::vector<int> params;
        quint64 turn = 0;   // its place in the order queued
    };
    void run();
    bool frontIsFree() const;
    // Takes the first job and writes it with the lock released.
    void writeFront(std::unique_lock<std::mutex> &lock);

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<Job> m_jobs;
    std::vector<std::pair<quint64, QString>> m_failures;   // by turn
    quint64 m_queued = 0;
    std::vector<QString> m_inFlight;   // files being written, by the thread or a drain
    bool m_stop = false;
    std::thread m_thread;
};
