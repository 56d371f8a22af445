#include "camrescue/shell/qt/InstanceChannel.h"

#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QMetaObject>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace camrescue {

namespace {

// One line each way: "raise\t<image path>\n", answered by "ok\n".
constexpr char kRequest[] = "raise\t";
constexpr char kAnswer[] = "ok\n";
// A running program answers at once; one that does not within this time is
// taken as hung, and the second start says that a copy is running.
constexpr int kAnswerMillis = 3000;
constexpr qint64 kLongestRequest = 8192;

}  // namespace

InstanceChannel::InstanceChannel(QObject* parent) : QObject(parent) {}

bool InstanceChannel::listen(const QString& name) {
    if (server_) return true;
    server_ = new QLocalServer(this);
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    QLocalServer::removeServer(name);
    if (!server_->listen(name)) {
        delete server_;
        server_ = nullptr;
        return false;
    }
    connect(server_, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* socket = server_->nextPendingConnection()) {
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
                if (!socket->canReadLine()) {
                    if (socket->bytesAvailable() > kLongestRequest) socket->abort();
                    return;
                }
                const QByteArray line = socket->readLine(kLongestRequest).chopped(1);
                if (!line.startsWith(kRequest)) {
                    socket->abort();
                    return;
                }
                socket->write(kAnswer);
                socket->flush();
                // Handled once this socket's handler is over: opening an image may show a box.
                const QString image = QString::fromUtf8(line.mid(static_cast<qsizetype>(sizeof kRequest - 1)));
                QMetaObject::invokeMethod(this, [this, image] { emit raiseRequested(image); }, Qt::QueuedConnection);
            });
        }
    });
    return true;
}

bool InstanceChannel::handOver(const QString& name, const QString& imagePath) {
    // Only a socket of this user's own: in a shared folder (/tmp, without a
    // runtime folder) another user could have made one under this name.
    struct stat st {};
    const QByteArray path = QFile::encodeName(name);
    if (::lstat(path.constData(), &st) != 0 || !S_ISSOCK(st.st_mode) || st.st_uid != ::getuid()) return false;
    QLocalSocket socket;
    socket.connectToServer(name);
    if (!socket.waitForConnected(kAnswerMillis)) return false;
    // And the program that answers is this user's too.
    struct ucred peer {};
    socklen_t length = sizeof peer;
    if (::getsockopt(static_cast<int>(socket.socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 ||
        peer.uid != ::getuid())
        return false;
    QByteArray request(kRequest);
    request += imagePath.toUtf8().replace('\n', ' ') + '\n';
    socket.write(request);
    if (!socket.waitForBytesWritten(kAnswerMillis)) return false;
    while (!socket.canReadLine())
        if (!socket.waitForReadyRead(kAnswerMillis)) return false;
    return socket.readLine(16) == kAnswer;
}

}  // namespace camrescue
