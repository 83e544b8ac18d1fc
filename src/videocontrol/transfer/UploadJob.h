#pragma once

// An upload of a local file to an http(s) URL: either the file itself as the
// request body, or a multipart/form-data body with the page's text fields
// followed by the file. The network manager reads the file as it sends, so
// the GUI thread never waits for it. The first 64 KiB of the server's answer
// are kept for the page. Lives on the GUI thread.

#include "TransferJob.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QPointer>
#include <QUrl>

class QNetworkAccessManager;
class QNetworkReply;

class UploadJob final : public TransferJob
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(UploadJob)

public:
    struct Request {
        QUrl url;
        QString filePath;
        QByteArray method = "POST";
        // Plain upload: the body's type. Form upload: the file part's type.
        QString contentType = QStringLiteral("application/octet-stream");
        // Form upload only: the file part's name and the text parts before it.
        QString fieldName = QStringLiteral("file");
        QList<QPair<QString, QString>> fields;
    };

    // `kind` is Kind::Upload (the file as the body) or Kind::FormUpload.
    UploadJob(int id, Kind kind, const Request& request, QObject* parent);
    ~UploadJob() override;

    // Opens the file and sends the request. Returns false with a text when the
    // file cannot be read; the job is then unusable.
    bool start(QNetworkAccessManager* network, QString* error);

    // Adds "sentBytes", "totalBytes", "httpStatus" (0 before an answer),
    // "response" (the answer's first 64 KiB as text), "filepath" and "url".
    QJsonObject describe() const override;

private:
    void onUploadProgress(qint64 sent, qint64 total);
    void onReadyRead();
    void onFinished();
    // Releases the reply and the open file once the job has ended.
    void releaseTransfer(bool abort);
    void discardTransfer() override;

    const Request m_request;
    QPointer<QNetworkReply> m_reply;
    // The file, or the multipart body holding it.
    QPointer<QObject> m_body;
    QByteArray m_response;
    int m_httpStatus = 0;
};
