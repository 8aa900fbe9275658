#pragma once

#include <QProcessEnvironment>
#include <QString>

// Where every Python child of the wallet comes from (the wallet bridge, the payment-QR renderer and the
// account manager's key programs): the interpreter, the source tree that holds the bridge and the key
// modules, and the environment they run with. All of them are handed keys or the path of the file that
// holds them, so only code that the user or root could have put in place may run. A source tree is taken
// only when it, every folder above it and every folder from it down to its files are owned by the user or
// root and writable by nobody else; an interpreter only when the same holds for it, every folder above it,
// and all it reads before the program's first line (the files beside it that steer it, its venv's
// site-packages, and the installation it takes its standard library from, lib-dynload, site folders and
// their .pth files included, unless that is the system's). The children get no inherited PYTHONPATH, no
// user site-packages and no variable that points Python elsewhere. A refused candidate is named in a
// warning once, and the next one tried. Nothing is cached; any thread may ask.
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
    // This process's environment, with the tree's "python" and "sdk/python" folders as the whole PYTHONPATH
    // (none without a tree), the current folder and the user site-packages kept off the module search path,
    // and none of the inherited variables that point Python at other code.
    static QProcessEnvironment environment();

    // The upward search for a source tree: `start` and up to seven of its ancestors, ending early at the
    // root or at a folder that others may write to (anybody could have planted a tree there or above).
    static QString searchSourceTree(const QString& start);
    // Both markers of a source tree are in `root`, and nobody but the user or root could have placed them.
    static bool isTrustedTree(const QString& root);
};
