#pragma once

// The video library's process-wide transfer jobs: downloads from http(s)
// URLs into the user's download folder and uploads of local files to http(s)
// URLs, started, stopped and polled by the transfer commands (request and
// result keys in docs/VIDEO_LIBRARY_JOBS.md). Jobs belong to no player
// widget and no page connection; they end by themselves or when stopped, and
// an ended job is remembered for a while so that the page can read how it
// ended.
//
// At most MaxRunningJobs run at a time; at most MaxEndedJobs ended jobs are
// kept, none longer than EndedJobLifetimeMs.
//
// One instance, created on first use as a child of the application object,
// on the application's main (GUI) thread, where every call must come from:
// its network manager and jobs run on that thread's event loop.

#include "TransferJob.h"
#include "VcResult.h"

#include <QElapsedTimer>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QObject>

class LocalConfigStore;
class QNetworkAccessManager;

class TransferJobs final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TransferJobs)

public:
    // The "errorCode" of a call that could not be carried out (VcResult's table).
    enum ErrorCode {
        BadArgument = VcResult::BadArgument,   // a key missing or of the wrong kind
        BadUrl = VcResult::BadUrl,             // not an absolute http or https URL with a host
        UnknownJob = VcResult::UnknownJob,     // no job of this family with that id (any more)
        TooManyJobs = VcResult::TooManyJobs,   // MaxRunningJobs are running
        FileError = VcResult::FileError,       // a local file or the download folder cannot be used
        NotAvailable = VcResult::NotAvailable, // no application event loop, or called from another thread
    };

    static constexpr int MaxRunningJobs = 16;
    static constexpr int MaxEndedJobs = 64;
    static constexpr qint64 EndedJobLifetimeMs = 10 * 60 * 1000;

    // An operation of the transfer commands: the family of jobs it acts on
    // and the function that carries it out. The library's table names an
    // operation by its row's address.
    struct OperationRow {
        TransferJob::Kind kind;
        QJsonObject (TransferJobs::*handler)(TransferJob::Kind kind, const QJsonObject& args);
    };
    using Operation = const OperationRow*;

    static const OperationRow startDownload, stopDownload, downloadState;
    static const OperationRow startUpload, stopUpload, uploadState;
    static const OperationRow startFormUpload, stopFormUpload, formUploadState;

    // Runs one operation with the request object as its arguments; the result
    // carries "errorCode" (0 when the call was carried out).
    static QJsonObject run(Operation operation, const QJsonObject& args, const LocalConfigStore& config);

private:
    TransferJobs(const LocalConfigStore& config, QObject* parent);
    ~TransferJobs() override;

    QJsonObject startDownloadOf(TransferJob::Kind kind, const QJsonObject& args);
    QJsonObject startUploadOf(TransferJob::Kind kind, const QJsonObject& args);
    QJsonObject stopJob(TransferJob::Kind kind, const QJsonObject& args);
    QJsonObject describeJob(TransferJob::Kind kind, const QJsonObject& args);
    // The job named by the family's id key; null with `failure` filled otherwise.
    TransferJob* find(TransferJob::Kind kind, const QJsonObject& args, QJsonObject* failure) const;
    int runningCount() const;
    // Takes a started job into the table and answers with its state.
    QJsonObject track(TransferJob* job);
    void onJobEnded(int id);
    // Forgets ended jobs past their lifetime or past the count.
    void prune();

    const LocalConfigStore& m_config;
    QNetworkAccessManager* m_network = nullptr;
    QMap<int, TransferJob*> m_jobs;
    // Ids of ended jobs, oldest end first.
    QList<int> m_ended;
    QElapsedTimer m_clock;
    int m_nextId = 1;
};
