#pragma once

// One long-running transfer of the video library (a download or an upload)
// and the state every poll reads: running, finished, failed or stopped, why
// it failed (a code and a text), and the bytes moved so far. Subclasses move
// the bytes; this class keeps the state and makes the one-way moves between
// states.
//
// Lives on the thread of the application's event loop (the GUI thread) with
// the rest of the transfer jobs; not thread-safe.

#include "VcResult.h"

#include <QJsonObject>
#include <QObject>
#include <QString>

class QNetworkReply;
class QUrl;

class TransferJob : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TransferJob)

public:
    // The families a job belongs to; each family's commands see only its own jobs.
    enum class Kind { Download, Upload, FormUpload };
    enum class State { Running, Finished, Failed, Stopped };

    TransferJob(int id, Kind kind, QObject* parent);

    int id() const { return m_id; }
    Kind kind() const { return m_kind; }
    State state() const { return m_state; }
    bool isRunning() const { return m_state == State::Running; }
    QString error() const { return m_error; }
    // Why a failed job failed: FileError, RedirectRefused or TransferFailed;
    // Ok for a job that has not failed.
    VcResult::Code failureCode() const { return m_failureCode; }
    qint64 bytesDone() const { return m_bytesDone; }
    // -1 while the size is unknown.
    qint64 bytesTotal() const { return m_bytesTotal; }
    // 0 to 100 from the bytes moved, 100 once finished, -1 while the size is unknown.
    int progress() const;
    // Milliseconds on the owner's clock when the job ended; meaningless while running.
    qint64 endedAt() const { return m_endedAt; }
    void setEndedAt(qint64 ms) { m_endedAt = ms; }

    // Ends a running job as stopped, discarding whatever it moved; does
    // nothing to a job that has already ended.
    void stop();

    // The state as a poll answers it: the family's id key, "status", "error",
    // "failureCode", "progress" and the subclass's own keys.
    virtual QJsonObject describe() const;

    // Whether a transfer may go to `url`: an absolute http or https URL
    // with a host, the only URLs either family takes.
    static bool isHttpUrl(const QUrl& url);

    // The text a finished network reply failed with: "HTTP <code> <reason>"
    // for an error status or a redirect answer (with ": redirect to
    // <Location> not followed"), the network error otherwise; empty for a
    // 2xx answer. `code` says which: RedirectRefused for a redirect answer,
    // TransferFailed for any other failure, Ok for success.
    static QString replyFailure(QNetworkReply* reply, VcResult::Code* code);

signals:
    // Emitted once, when the job leaves the running state.
    void ended(int id);

protected:
    void setBytes(qint64 done, qint64 total);
    void finish();
    // Ends a running job as failed: discards the transfer, keeps the code and the text.
    void fail(VcResult::Code code, const QString& error);
    // Stops the transfer's sources and removes anything it left behind;
    // called once, when a running job fails or is stopped.
    virtual void discardTransfer() = 0;

private:
    void end(State state);

    const int m_id;
    const Kind m_kind;
    State m_state = State::Running;
    QString m_error;
    VcResult::Code m_failureCode = VcResult::Ok;
    qint64 m_bytesDone = 0;
    qint64 m_bytesTotal = -1;
    qint64 m_endedAt = 0;
};
