#include "UploadJob.h"

#include <QFile>
#include <QFileInfo>
#include <QHttpMultiPart>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

namespace {

constexpr int MaxResponseBytes = 64 * 1024;
// A transfer that moves no byte for this long fails.
constexpr int StalledTransferMs = 60 * 1000;

// A name inside a quoted Content-Disposition parameter, escaped the way
// browsers do so that it cannot end the quotes or the header line.
QByteArray quotedName(const QString& name)
{
    QByteArray bytes = name.toUtf8();
    bytes.replace('"', "%22").replace('\r', "%0D").replace('\n', "%0A");
    return '"' + bytes + '"';
}

} // namespace

UploadJob::UploadJob(int id, Kind kind, const Request& request, QObject* parent)
    : TransferJob(id, kind, parent)
    , m_request(request)
{
}

UploadJob::~UploadJob()
{
    if (isRunning())
        discardTransfer();
}

bool UploadJob::start(QNetworkAccessManager* network, QString* error)
{
    auto* file = new QFile(m_request.filePath, this);
    if (!QFileInfo(m_request.filePath).isFile() || !file->open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read %1: %2")
                     .arg(m_request.filePath,
                          QFileInfo(m_request.filePath).isDir() ? QStringLiteral("is a folder") : file->errorString());
        delete file;
        return false;
    }

    QNetworkRequest request(m_request.url);
    // The body goes to the URL the page named and nowhere else: a redirect
    // answer ends the upload (RedirectRefused).
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setTransferTimeout(StalledTransferMs);
    if (kind() == Kind::FormUpload) {
        auto* form = new QHttpMultiPart(QHttpMultiPart::FormDataType, this);
        for (const auto& field : m_request.fields) {
            QHttpPart part;
            part.setRawHeader("Content-Disposition", "form-data; name=" + quotedName(field.first));
            part.setBody(field.second.toUtf8());
            form->append(part);
        }
        QHttpPart filePart;
        filePart.setRawHeader("Content-Disposition",
                              "form-data; name=" + quotedName(m_request.fieldName)
                                  + "; filename=" + quotedName(QFileInfo(m_request.filePath).fileName()));
        filePart.setRawHeader("Content-Type", m_request.contentType.toUtf8());
        filePart.setBodyDevice(file);
        file->setParent(form);
        form->append(filePart);
        m_body = form;
        m_reply = network->sendCustomRequest(request, m_request.method, form);
    } else {
        request.setHeader(QNetworkRequest::ContentTypeHeader, m_request.contentType);
        request.setHeader(QNetworkRequest::ContentLengthHeader, file->size());
        setBytes(0, file->size());
        m_body = file;
        m_reply = network->sendCustomRequest(request, m_request.method, file);
    }
    connect(m_reply, &QNetworkReply::uploadProgress, this, &UploadJob::onUploadProgress);
    connect(m_reply, &QNetworkReply::readyRead, this, &UploadJob::onReadyRead);
    connect(m_reply, &QNetworkReply::finished, this, &UploadJob::onFinished);
    return true;
}

QJsonObject UploadJob::describe() const
{
    QJsonObject o = TransferJob::describe();
    o.insert(QStringLiteral("sentBytes"), bytesDone());
    o.insert(QStringLiteral("totalBytes"), bytesTotal());
    o.insert(QStringLiteral("httpStatus"), m_httpStatus);
    o.insert(QStringLiteral("response"), QString::fromUtf8(m_response));
    o.insert(QStringLiteral("filepath"), m_request.filePath);
    o.insert(QStringLiteral("url"), m_request.url.toString());
    return o;
}

void UploadJob::onUploadProgress(qint64 sent, qint64 total)
{
    // The manager also reports (0, 0) when it has nothing (more) to say.
    if (total > 0)
        setBytes(sent, total);
}

void UploadJob::onReadyRead()
{
    if (!m_reply)
        return;
    m_httpStatus = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QByteArray data = m_reply->readAll();
    m_response.append(data.left(MaxResponseBytes - m_response.size()));
}

void UploadJob::onFinished()
{
    if (!isRunning() || !m_reply)
        return;
    onReadyRead();
    VcResult::Code code = VcResult::Ok;
    const QString failure = replyFailure(m_reply, &code);
    releaseTransfer(false);
    if (failure.isEmpty()) {
        if (bytesTotal() >= 0)
            setBytes(bytesTotal(), bytesTotal());
        finish();
    } else {
        fail(code, failure);
    }
}

void UploadJob::releaseTransfer(bool abort)
{
    if (QNetworkReply* reply = m_reply) {
        m_reply = nullptr;
        reply->disconnect(this);
        if (abort)
            reply->abort();
        reply->deleteLater();
    }
    // After the reply: the manager may still hold the body until the reply goes.
    if (QObject* body = m_body) {
        m_body = nullptr;
        body->deleteLater();
    }
}

void UploadJob::discardTransfer()
{
    releaseTransfer(true);
}
