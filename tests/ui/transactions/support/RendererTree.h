#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

#include <optional>

// A throw-away source tree that the wallet's interpreter and tree discovery find (through SOLVANE_REPO_ROOT
// and SOLVANE_WALLET_PYTHON, both put back when the tree goes), whose QR renderer is whatever the test
// writes, or the project's own when none is given.
class RendererTree
{
public:
    RendererTree();
    ~RendererTree();
    RendererTree(const RendererTree&) = delete;
    RendererTree& operator=(const RendererTree&) = delete;

    bool isValid() const { return m_valid; }
    QString root() const { return m_root; }
    QString filePath(const QString& relative) const { return m_root + QLatin1Char('/') + relative; }

    // Installs `source` as python/solvane/wallet_qr.py of the tree.
    bool setRenderer(const QByteArray& source);
    // Links the project's own renderer into the tree.
    bool useRealRenderer();

private:
    QTemporaryDir m_tmp;
    QString m_root;
    bool m_valid = false;
    std::optional<QByteArray> m_savedRoot;
    std::optional<QByteArray> m_savedPython;
};
