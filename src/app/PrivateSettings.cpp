#include "app/PrivateSettings.h"

#include "core/PrivateFile.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QSettings>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
constexpr mode_t kPrivateDirMode = 0700;
constexpr mode_t kPermissionBits = 07777;

// A real folder of ours, not a link, narrowed to its owner.
bool restrictFolder(const QString& path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st {
    };
    const bool ours = ::fstat(fd, &st) == 0 && st.st_uid == ::geteuid();
    const bool narrowed
        = ours && ((st.st_mode & kPermissionBits) == kPrivateDirMode || ::fchmod(fd, kPrivateDirMode) == 0);
    ::close(fd);
    return narrowed;
}
} // namespace

bool PrivateSettings::prepare()
{
    const QString file = QSettings().fileName();
    const QString folder = QFileInfo(file).absolutePath();
    const bool folderPrivate
        = QFileInfo(folder).isDir() ? restrictFolder(folder) : PrivateFile::createPrivateDir(folder);
    // QSettings writes the file anew on every save, giving the new one the mode of the old: a file that
    // exists owner-only before the first save stays so.
    bool filePrivate = false;
    if (QFileInfo::exists(file) || QFileInfo(file).isSymLink())
        filePrivate = PrivateFile::restrictToOwner(file);
    else
        filePrivate = PrivateFile::writeNew(file, QByteArray(), nullptr);
    if (!folderPrivate || !filePrivate)
        qWarning().noquote() << "The settings file" << file << "could not be made readable by its owner only";
    return folderPrivate && filePrivate;
}
