#pragma once
// How a second start reaches the program that is running already: the first
// one listens on a local socket beside its lock file (only its own user may
// connect); a second start hands over what it was asked to do (raise the
// window, or open a disk image) and ends, instead of showing a box.

#include <QObject>
#include <QString>

class QLocalServer;

namespace camrescue {

class InstanceChannel : public QObject {
    Q_OBJECT
public:
    explicit InstanceChannel(QObject* parent = nullptr);

    // Starts listening under `name` (a socket path). Call only while holding
    // the instance lock: a socket left by a program that died is removed.
    bool listen(const QString& name);

    // A second start: asks the program listening under `name` to come to the
    // front (and to open `imagePath`, when one is given). True when that
    // program answered; false when none listens or it did not answer.
    static bool handOver(const QString& name, const QString& imagePath);

signals:
    // A second start asked for the window; imagePath is empty for none.
    void raiseRequested(const QString& imagePath);

private:
    QLocalServer* server_ = nullptr;
};

}  // namespace camrescue
