// Streams seeded mutations of one input for the suite's Python drivers, so that they fuzz with the very
// mutations the C++ drivers use: `robustness_mutate KIND SEED FIRST COUNT BASE_FILE` writes COUNT cases from
// case FIRST, each as an 8-byte big-endian length followed by its bytes. KIND is json, csv or bytes.

#include "Mutator.h"

#include <QByteArray>
#include <QFile>
#include <QtEndian>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv)
{
    if (argc != 6) {
        std::fprintf(stderr, "usage: %s json|csv|bytes SEED FIRST COUNT BASE_FILE\n", argv[0]);
        return 2;
    }
    const Mutator::Kind kind = std::strcmp(argv[1], "csv") == 0 ? Mutator::Kind::Csv
        : std::strcmp(argv[1], "bytes") == 0                    ? Mutator::Kind::Bytes
                                                                : Mutator::Kind::Json;
    const Mutator mutator(QByteArray(argv[2]).toULongLong());
    const quint64 first = QByteArray(argv[3]).toULongLong();
    const quint64 count = QByteArray(argv[4]).toULongLong();
    QFile base(QString::fromLocal8Bit(argv[5]));
    if (!base.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "cannot read %s\n", argv[5]);
        return 2;
    }
    const QByteArray input = base.readAll();
    for (quint64 n = first; n < first + count; ++n) {
        const QByteArray bytes = mutator.mutate(input, kind, n);
        unsigned char length[8];
        qToBigEndian<quint64>(static_cast<quint64>(bytes.size()), length);
        if (std::fwrite(length, 1, sizeof length, stdout) != sizeof length
            || std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout)
                != static_cast<size_t>(bytes.size()))
            return 1;
    }
    return std::fflush(stdout) == 0 ? 0 : 1;
}
