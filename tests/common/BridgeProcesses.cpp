#include "BridgeProcesses.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QString>

#include <csignal>

namespace BridgeProcesses {

QList<qint64> running()
{
    QList<qint64> found;
    const QByteArray self = QByteArray::number(QCoreApplication::applicationPid());
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        // Only the numbered entries are processes; another name would read as pid 0, and kill(0) reaches the
        // whole process group.
        bool numeric = false;
        const qint64 pid = entry.toLongLong(&numeric);
        QFile stat(QStringLiteral("/proc/%1/stat").arg(entry));
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(entry));
        if (!numeric || !stat.open(QIODevice::ReadOnly) || !cmdline.open(QIODevice::ReadOnly))
            continue;
        // "pid (name) state ppid ...": the name may hold spaces, the fields after its ")" do not.
        const QByteArray fields = stat.readAll();
        const QList<QByteArray> rest = fields.mid(fields.lastIndexOf(')') + 2).split(' ');
        if (rest.size() > 1 && rest.at(1) == self && cmdline.readAll().contains("solvane.qt_wallet_bridge"))
            found << pid;
    }
    return found;
}

int signalAll(int signal)
{
    int reached = 0;
    for (const qint64 pid : running()) {
        if (::kill(static_cast<pid_t>(pid), signal) == 0)
            ++reached;
    }
    return reached;
}

} // namespace BridgeProcesses
