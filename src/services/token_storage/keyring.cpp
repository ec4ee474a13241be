/*
 * Runs QtKeychain read, write and delete jobs behind the blocking calls read, write and remove.
 * Each call posts its job to a context object living on one lazily started worker thread. It then
 * blocks on a future until the job's finished signal fills the shared promise or the timeout
 * passes, and classify turns the job's error into an Outcome. The worker is stopped at application
 * shutdown, after which calls report Unavailable.
 */
#include "services/token_storage/keyring.h"

#include <qt6keychain/keychain.h>

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QThread>
#include <future>
#include <memory>
#include <mutex>

namespace zyq::token_storage::keyring {

namespace {

enum class Kind { Read, Write, Remove };

// QtKeychain keeps a process-wide job queue bound to the thread that first used it, so all
// jobs go through this one thread. It lives as long as the application object: its
// destructor stops and joins it.
QThread* g_thread = nullptr;
QObject* g_ctx = nullptr;

// This runs as a post routine when the application object is destroyed. Quitting and waiting first
// means the context object is deleted only after its thread has stopped.
void stop_worker() {
    if (!g_thread) return;
    g_thread->quit();
    g_thread->wait();
    delete g_ctx;
    delete g_thread;
    g_ctx = nullptr;
    g_thread = nullptr;
}

QObject* worker() {
    static std::once_flag once;
    // call_once starts the thread a single time, so once stop_worker has cleared g_ctx this
    // returns null. run then reports the shutdown instead of starting a new thread.
    std::call_once(once, [] {
        g_thread = new QThread();
        g_thread->setObjectName("zyq-keyring");
        g_thread->start();
        g_ctx = new QObject();
        g_ctx->moveToThread(g_thread);
        qAddPostRoutine(stop_worker);
    });
    return g_ctx;
}

Reply classify(QKeychain::Job* job, Kind kind, QByteArray data) {
    Reply r;
    switch (job->error()) {
        case QKeychain::NoError:
            r.outcome = Outcome::Ok;
            r.data = std::move(data);
            return r;
        case QKeychain::EntryNotFound:
            // Deleting an entry that is already gone counts as success; for read and write it is
            // NotFound.
            r.outcome = kind == Kind::Remove ? Outcome::Ok : Outcome::NotFound;
            return r;
        case QKeychain::NoBackendAvailable:
        case QKeychain::OtherError:
            r.outcome = Outcome::Unavailable;
            break;
        default:
            r.outcome = Outcome::Failed;
            break;
    }
    r.error = job->errorString().toStdString();
    return r;
}

Reply run(Kind kind, const std::string& key, const QByteArray& payload,
          std::chrono::milliseconds timeout) {
    // The promise is shared with the posted lambda, so it stays alive even when this call times
    // out and returns before the job finishes.
    auto promise = std::make_shared<std::promise<Reply>>();
    auto future = promise->get_future();
    QString qkey = QString::fromStdString(key);
    QObject* ctx = worker();
    if (!ctx) {
        Reply r;
        r.outcome = Outcome::Unavailable;
        r.error = "the application is shutting down";
        return r;
    }
    QMetaObject::invokeMethod(ctx, [ctx, kind, qkey, payload, promise] {
        QKeychain::Job* job = nullptr;
        QString service = QString::fromLatin1(kService);
        if (kind == Kind::Read) {
            job = new QKeychain::ReadPasswordJob(service, ctx);
        } else if (kind == Kind::Write) {
            auto* w = new QKeychain::WritePasswordJob(service, ctx);
            w->setBinaryData(payload);
            job = w;
        } else {
            job = new QKeychain::DeletePasswordJob(service, ctx);
        }
        job->setAutoDelete(true);
        job->setInsecureFallback(false);
        job->setKey(qkey);
        QObject::connect(job, &QKeychain::Job::finished, ctx, [kind, promise](QKeychain::Job* j) {
            QByteArray data;
            if (kind == Kind::Read && j->error() == QKeychain::NoError)
                data = static_cast<QKeychain::ReadPasswordJob*>(j)->binaryData();
            promise->set_value(classify(j, kind, std::move(data)));
        });
        job->start();
    }, Qt::QueuedConnection);
    // On timeout the job keeps running on the worker thread, and its later result goes unused.
    if (future.wait_for(timeout) != std::future_status::ready) {
        Reply r;
        r.outcome = Outcome::Unavailable;
        r.error = "the Secret Service did not answer in time";
        return r;
    }
    return future.get();
}

}  // namespace

Reply read(const std::string& key, std::chrono::milliseconds timeout) {
    return run(Kind::Read, key, {}, timeout);
}
Reply write(const std::string& key, const QByteArray& data, std::chrono::milliseconds timeout) {
    return run(Kind::Write, key, data, timeout);
}
Reply remove(const std::string& key, std::chrono::milliseconds timeout) {
    return run(Kind::Remove, key, {}, timeout);
}

}  // namespace zyq::token_storage::keyring
