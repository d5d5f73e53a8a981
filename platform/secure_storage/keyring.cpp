/*
 * Turns QtKeychain's read, write and delete jobs into coroutines. Each function makes a job,
 * awaits it through run, then maps its error. Entry-not-found means none for read and success for
 * remove; every other error throws keyringUnavailable. JobPtr frees the job with deleteLater when
 * the coroutine ends.
 */
#include "platform/secure_storage/keyring.h"

#include "platform/secure_storage/secure_storage.h"

#include <QTimer>

#include <QCoroSignal>
#include <qt6keychain/keychain.h>

#include <memory>

namespace zorvik::keyring {

namespace {

struct JobDeleter {
    void operator()(QKeychain::Job* job) const { job->deleteLater(); }
};

template <typename J>
using JobPtr = std::unique_ptr<J, JobDeleter>;

// Starts the job from the event loop, after the coroutine has begun waiting for it.
QCoro::Task<void> run(QKeychain::Job* job) {
    // Auto-delete is turned off so the job survives finished and its error and data can still be
    // read. JobPtr owns it instead.
    job->setAutoDelete(false);
    // Starting on a later turn of the event loop means finished cannot be emitted before qCoro is
    // connected and awaiting. The job is the timer's context, so a deleted job is never started.
    QTimer::singleShot(0, job, [job] { job->start(); });
    auto finished = qCoro(job, &QKeychain::Job::finished);
    co_await finished;
}

[[noreturn]] void fail(const QKeychain::Job& job) {
    throw SecureStorageException(
        SecureStorageException::Kind::keyringUnavailable,
        QStringLiteral("Der Schlüsselbund des Systems ist nicht erreichbar: %1").arg(job.errorString()));
}

}  // namespace

QCoro::Task<std::optional<QByteArray>> read(QString service, QString name) {
    JobPtr<QKeychain::ReadPasswordJob> job(new QKeychain::ReadPasswordJob(service));
    job->setKey(name);
    QCoro::Task<void> running = run(job.get());
    co_await running;
    // A missing entry is a normal answer, not a failure.
    if (job->error() == QKeychain::EntryNotFound) co_return std::nullopt;
    if (job->error() != QKeychain::NoError) fail(*job);
    co_return job->binaryData();
}

QCoro::Task<void> write(QString service, QString name, QByteArray secret) {
    JobPtr<QKeychain::WritePasswordJob> job(new QKeychain::WritePasswordJob(service));
    job->setKey(name);
    job->setBinaryData(secret);
    QCoro::Task<void> running = run(job.get());
    co_await running;
    if (job->error() != QKeychain::NoError) fail(*job);
}

QCoro::Task<void> remove(QString service, QString name) {
    JobPtr<QKeychain::DeletePasswordJob> job(new QKeychain::DeletePasswordJob(service));
    job->setKey(name);
    QCoro::Task<void> running = run(job.get());
    co_await running;
    // Deleting an entry that is already gone counts as success.
    if (job->error() != QKeychain::NoError && job->error() != QKeychain::EntryNotFound) fail(*job);
}

}  // namespace zorvik::keyring
