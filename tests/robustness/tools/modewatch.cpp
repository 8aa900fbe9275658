// Loaded with LD_PRELOAD into a process and its children, this notes the mode every new file and folder is
// created with, before anything can chmod it: one line "file MODE PATH" or "dir MODE PATH" per creation in
// the file named by $SOLVANE_MODEWATCH_LOG (MODE in octal, after the umask). A chmod right after creation
// leaves a moment in which another user can open the file, so only the creation mode counts. A file made
// without a name (O_TMPFILE, as QSaveFile does) cannot be opened by anyone until it is linked into a
// folder, so for those the mode it has when it gets its name is the one noted.

#ifndef _GNU_SOURCE
#define _GNU_SOURCE
#endif

#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
mode_t currentUmask()
{
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

// The absolute form of a path given relative to a folder descriptor, without resolving links.
void absolutePath(int dirfd, const char* path, char* out, size_t size)
{
    if (path[0] == '/') {
        snprintf(out, size, "%s", path);
        return;
    }
    char base[PATH_MAX] = {};
    if (dirfd == AT_FDCWD) {
        if (!::getcwd(base, sizeof base))
            base[0] = '\0';
    } else {
        char link[64];
        snprintf(link, sizeof link, "/proc/self/fd/%d", dirfd);
        const ssize_t length = ::readlink(link, base, sizeof base - 1);
        base[length > 0 ? length : 0] = '\0';
    }
    snprintf(out, size, "%s/%s", base, path);
}

void note(const char* kind, int dirfd, const char* path, mode_t mode, bool applyUmask = true)
{
    const char* log = ::getenv("SOLVANE_MODEWATCH_LOG");
    if (!log || !*log)
        return;
    char absolute[PATH_MAX * 2];
    absolutePath(dirfd, path, absolute, sizeof absolute);
    char line[PATH_MAX * 2 + 32];
    const int length = snprintf(line, sizeof line, "%s %04o %s\n", kind,
        static_cast<unsigned>(mode & (applyUmask ? ~currentUmask() : 07777) & 07777), absolute);
    // The log is opened through the real call, so that it does not note itself.
    using OpenFn = int (*)(const char*, int, ...);
    static OpenFn realOpen = reinterpret_cast<OpenFn>(::dlsym(RTLD_NEXT, "open"));
    const int fd = realOpen(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    if (length > 0)
        (void)!::write(fd, line, static_cast<size_t>(length) < sizeof line ? static_cast<size_t>(length) : sizeof line);
    ::close(fd);
}

bool exists(int dirfd, const char* path)
{
    struct stat info;
    return ::fstatat(dirfd, path, &info, AT_SYMLINK_NOFOLLOW) == 0;
}

template<typename Fn> Fn real(const char* name)
{
    return reinterpret_cast<Fn>(::dlsym(RTLD_NEXT, name));
}

int openCommon(const char* name, int dirfd, const char* path, int flags, mode_t mode)
{
    using OpenAtFn = int (*)(int, const char*, int, ...);
    using OpenFn = int (*)(const char*, int, ...);
    const bool creating = (flags & O_CREAT) != 0 && !((flags & O_TMPFILE) == O_TMPFILE);
    const bool isNew = creating && !exists(dirfd, path);
    int fd;
    if (strncmp(name, "openat", 6) == 0)
        fd = real<OpenAtFn>(name)(dirfd, path, flags, mode);
    else
        fd = real<OpenFn>(name)(path, flags, mode);
    if (fd >= 0 && isNew)
        note("file", dirfd, path, mode);
    return fd;
}

mode_t modeArgument(int flags, va_list args)
{
    return (flags & O_CREAT) || ((flags & O_TMPFILE) == O_TMPFILE) ? static_cast<mode_t>(va_arg(args, int)) : 0;
}
} // namespace

extern "C" {
int open(const char* path, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    const mode_t mode = modeArgument(flags, args);
    va_end(args);
    return openCommon("open", AT_FDCWD, path, flags, mode);
}

int open64(const char* path, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    const mode_t mode = modeArgument(flags, args);
    va_end(args);
    return openCommon("open64", AT_FDCWD, path, flags, mode);
}

int openat(int dirfd, const char* path, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    const mode_t mode = modeArgument(flags, args);
    va_end(args);
    return openCommon("openat", dirfd, path, flags, mode);
}

int openat64(int dirfd, const char* path, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    const mode_t mode = modeArgument(flags, args);
    va_end(args);
    return openCommon("openat64", dirfd, path, flags, mode);
}

int creat(const char* path, mode_t mode)
{
    return open(path, O_CREAT | O_WRONLY | O_TRUNC, mode);
}

int creat64(const char* path, mode_t mode)
{
    return open64(path, O_CREAT | O_WRONLY | O_TRUNC, mode);
}

int linkat(int olddirfd, const char* oldpath, int newdirfd, const char* newpath, int flags)
{
    const int result
        = real<int (*)(int, const char*, int, const char*, int)>("linkat")(olddirfd, oldpath, newdirfd, newpath, flags);
    struct stat info;
    if (result == 0 && ::fstatat(newdirfd, newpath, &info, AT_SYMLINK_NOFOLLOW) == 0 && info.st_nlink == 1)
        note("file", newdirfd, newpath, info.st_mode, false);
    return result;
}

int mkdir(const char* path, mode_t mode)
{
    const int result = real<int (*)(const char*, mode_t)>("mkdir")(path, mode);
    if (result == 0)
        note("dir", AT_FDCWD, path, mode);
    return result;
}

int mkdirat(int dirfd, const char* path, mode_t mode)
{
    const int result = real<int (*)(int, const char*, mode_t)>("mkdirat")(dirfd, path, mode);
    if (result == 0)
        note("dir", dirfd, path, mode);
    return result;
}
}
