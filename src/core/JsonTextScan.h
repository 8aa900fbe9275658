#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>

// What Qt's JSON reader does not tell about a document: an object that names one member twice (the reader
// keeps one of the two, so a file read and written back through it loses the other without a word), and
// the text of a top-level value as it stands in the file (the reader turns 3.0 into 3, while the wallet
// bridge's reader tells the two apart).
class JsonTextScan
{
public:
    // `json` is a document that Qt's reader has accepted; the scan relies on its syntax being sound.
    explicit JsonTextScan(const QByteArray& json);

    // How many members, in the whole text, repeat the name of an earlier member of the same object, counted in
    // the objects at most `deepestObject` containers deep (0: the top level): the ones a reader takes members
    // from. The text must already have parsed as JSON.
    static int repeatedNameCount(const QByteArray& json, int deepestObject);

    bool hasDuplicate() const { return m_hasDuplicate; }
    // The first member named twice, and where: empty for the top level, else a path such as wallets[2].
    QString duplicateName() const { return m_duplicateName; }
    QString duplicatePath() const { return m_duplicatePath; }
    // The value of a top-level member as written (a string with its quotes); empty for an object, an
    // array or a member that is not there.
    QByteArray topLevelText(const QString& name) const { return m_topLevel.value(name); }

private:
    JsonTextScan() = default;
    // With `deepestObject` -1 the scan stops at the first repeated name; else it counts them all, up to that
    // depth.
    void scan(const QByteArray& json, int deepestObject = -1);

    bool m_hasDuplicate = false;
    int m_repeatedCount = 0;
    QString m_duplicateName;
    QString m_duplicatePath;
    QHash<QString, QByteArray> m_topLevel;
};
