#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <random>

// Seeded mutations of a well-formed input: the same seed and case number always give the same bytes, so a
// failing case is replayed by its two numbers alone. Mutations work on three levels: the parsed JSON tree
// (types, members, elements), the text's tokens (the values readers choke on: deep nesting, endless
// digits, lone surrogates, duplicate keys) and the raw bytes (flips, cuts, splices, invalid UTF-8).
class Mutator
{
public:
    enum class Kind { Json, Csv, Bytes };

    explicit Mutator(quint64 seed);

    QByteArray mutate(const QByteArray& base, Kind kind, quint64 caseNumber) const;

    // A generator for the case alone, for drivers that pick their own variations (which operation, which
    // kill moment) from the same two numbers.
    std::mt19937_64 generatorFor(quint64 caseNumber, quint64 stream = 0) const;

    quint64 seed() const { return m_seed; }

private:
    quint64 m_seed;
};
