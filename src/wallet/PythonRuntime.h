#pragma once

#include <QProcessEnvironment>
#include <QString>

// Where every Python child of the wallet comes from (the wallet bridge, the payment-QR renderer and the
// account manager's key programs): the interpreter, the source tree that holds the bridge and the key
// modules, and the environment they run with. All of them are handed keys or the path of the file that
// holds them, so only code that the user or root could have put in place may run: a source tree is taken
// only when it and every folder from it down to its files are owned by the user or root and writable by
// nobody else, and an interpreter only when the same holds for it, every folder above it, and what it reads
// at start (its venv's site-packages and the installation the venv was made from, unless that is the
// system's). A refused interpreter is named in a warning once, and the next one tried. Nothing is cached;
// any thread may ask.
class PythonRuntime
{
public:
    // The first of SOLVANE_WALLET_PYTHON, an interpreter bundled beside the program, the source tree's .venv,
    // then python3 or python from the absolute PATH entries that may run; empty when there is none.
    static QString interpreter();
    // interpreter() for a program that lies in `applicationDir`.
    static QString findInterpreter(const QString& applicationDir);
    // SOLVANE_REPO_ROOT, else the first tree found upwards from the program's folder; empty when none.
    static QString sourceTree();
    // This process's environment, with the tree's "python" and "sdk/python" folders first on PYTHONPATH,
    // only absolute entries after them, and the current folder kept off the module search path.
    static QProcessEnvironment environment();

    // The upward search for a source tree: `start` and up to seven of its ancestors, ending early at the
    // root or at a folder that others may write to (anybody could have planted a tree there or above).
    static QString searchSourceTree(const QString& start);
    // Both markers of a source tree are in `root`, and nobody but the user or root could have placed them.
    static bool isTrustedTree(const QString& root);
};
