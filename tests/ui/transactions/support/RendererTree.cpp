/*
 * Builds a throw-away tree with empty package files in a temporary directory, points
 * SOLVANE_REPO_ROOT and SOLVANE_WALLET_PYTHON at it, and on destruction gives both variables back
 * their earlier value, or unsets them if they had none.
 */
#include "RendererTree.h"

#include <QDir>
#include <QFile>

namespace {
// Removing first means a link left by useRealRenderer is replaced by a plain file instead of being
// written through to the project's own renderer.
bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile::remove(path);
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// nullopt stands for an unset variable, so restore can tell it apart from one that was set to an
// empty value.
std::optional<QByteArray> saved(const char* name)
{
    if (!qEnvironmentVariableIsSet(name))
        return std::nullopt;
    return qgetenv(name);
}

void restore(const char* name, const std::optional<QByteArray>& value)
{
    if (value)
        qputenv(name, *value);
    else
        qunsetenv(name);
}
} // namespace

RendererTree::RendererTree()
    : m_savedRoot(saved("SOLVANE_REPO_ROOT"))
    , m_savedPython(saved("SOLVANE_WALLET_PYTHON"))
{
    // With no temporary directory, m_valid stays false and the environment is left as it was.
    if (!m_tmp.isValid())
        return;
    m_root = m_tmp.filePath(QStringLiteral("tree"));
    // The && chain stops at the first failed step, so m_valid is true only when both folders and
    // both files were made.
    m_valid = QDir().mkpath(filePath(QStringLiteral("python/solvane")))
        && QDir().mkpath(filePath(QStringLiteral("sdk/python")))
        && writeFile(filePath(QStringLiteral("python/solvane/__init__.py")), QByteArray())
        && writeFile(filePath(QStringLiteral("python/solvane/qt_wallet_bridge.py")), QByteArray());
    // Set even when building the tree failed, so callers have to check isValid() before relying on
    // it.
    qputenv("SOLVANE_REPO_ROOT", QFile::encodeName(m_root));
    qputenv("SOLVANE_WALLET_PYTHON", QByteArrayLiteral(SOLVANE_PYTHON));
}

RendererTree::~RendererTree()
{
    restore("SOLVANE_REPO_ROOT", m_savedRoot);
    restore("SOLVANE_WALLET_PYTHON", m_savedPython);
}

bool RendererTree::setRenderer(const QByteArray& source)
{
    return writeFile(filePath(QStringLiteral("python/solvane/wallet_qr.py")), source);
}

bool RendererTree::useRealRenderer()
{
    const QString target = filePath(QStringLiteral("python/solvane/wallet_qr.py"));
    // QFile::link does not overwrite an existing file, so whatever is at the target is removed
    // first.
    QFile::remove(target);
    return QFile::link(QStringLiteral(SOLVANE_SOURCE_DIR "/python/solvane/wallet_qr.py"), target);
}
